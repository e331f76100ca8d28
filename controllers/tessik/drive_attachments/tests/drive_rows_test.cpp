// The drive and attachment rows against the loopback HTTPS service: what
// each call sends, which statuses it accepts, how its truth values are made
// and what a local refusal answers.
#include <gtest/gtest.h>

#include <set>

#include "controllers/tessik/drive_attachments/attachment_operations.h"
#include "controllers/tessik/drive_attachments/drive_operations.h"
#include "controllers/tessik/drive_attachments/guild_drive_operations.h"
#include "controllers/tessik/testing/row_calls.h"
#include "internal/json/parse.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::tessik {
namespace {

using namespace row_testing;

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::ScriptedResponse;
using tv::testing::trustingClient;

// Each test gets its own loopback HTTPS server, a client that trustingClient builds for it and a
// background context; base() is the server's root URL, and every row appends its path to it.
class DriveRows : public ::testing::Test {
 protected:
  HttpsServer server;
  net::Client client = trustingClient(server);
  Context ctx = Context::background();
  std::string base() const { return server.url("/"); }

  // The envelope as the front end receives it.
  json::Value envelope(const rows::Outcome& r) {
    // If the text does not decode, the test is marked failed and a null value is returned, so
    // later get() calls on it are not reliable.
    json::Value env;
    // rows::write turns an outcome into the JSON text handed to the front end; `unwritable` must
    // stay false for every outcome these tests produce.
    auto form = rows::write(r);
    EXPECT_FALSE(form.unwritable);
    // json::decode returns a falsy error on success, hence EXPECT_FALSE; the JSON text is printed
    // when it fails.
    EXPECT_FALSE(json::decode(form.json, env)) << form.json;
    return env;
  }
};

// Parses test JSON into a Body argument. The expected bodies show the JSON being written out again
// rather than copied: GrantGuildDriveACL's keys come out sorted ("perm" before "role_id"), while
// number text such as 1.50 and 9007199254740993 (above 2^53) is kept exactly as written.
Body body(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v));
  return Body{std::move(v)};
}

// A negative ID for the int64 path arguments; the table expects it in the path as the segment
// "-1".
const std::int64_t kMinusOne = -1;

// Every row: method, path and query, bearer token or none, the statuses it
// accepts and the body it sends.
TEST_F(DriveRows, EveryRowSendsItsRequestAndAcceptsOnlyItsStatuses) {
  // One expected exchange per row call. Rows that take arguments may appear more than once, as
  // DeleteDriveFileWithMode does with and without a mode.
  struct Case {
    const OperationRow* row;
    // Arguments in the row's order: path IDs as strings or int64, QueryValues, Body, or a bool.
    std::vector<ArgValue> args;
    std::string method;
    // The path and query as received. Query keys come out sorted ({b,a} gives a=1&b=2), and a
    // query whose value is empty (parent_id "", mode "") is left out. A blank becomes "+" in a
    // query but %20 in a path, and "/" and "?" inside an ID become %2F and %3F.
    std::string target;
    // Every status outside this set must fail with "request failed: status N".
    std::set<int> accepted;
    // An empty string means the request has no body; Body{} holding a null value sends the text
    // "null" (CreateDriveFolder).
    std::string body = "";
    // False for the three public drive rows, which must send no Authorization header at all.
    bool bearer = true;
  } cases[] = {
      // personal drive
      {&ListDriveItems, {QueryValues{{"parent_id", ""}, {"limit", "100"}}}, "GET", "/api/v1/drive/items?limit=100",
       {200}},
      {&GetDriveQuota, {}, "GET", "/api/v1/drive/quota", {200}},
      {&DriveBulkAction, {body(R"({"ids":["a"]})")}, "POST", "/api/v1/drive/bulk", {200}, R"({"ids":["a"]})"},
      {&MoveDriveFile, {"a/b?c", body("{}")}, "PATCH", "/api/v1/drive/files/a%2Fb%3Fc/move", {200}, "{}"},
      {&DeleteDriveFileWithMode, {"f1", "hard"}, "DELETE", "/api/v1/drive/files/f1?mode=hard", {200}},
      {&DeleteDriveFileWithMode, {"f1", ""}, "DELETE", "/api/v1/drive/files/f1", {200}},
      {&ListDriveTrash, {QueryValues{{"b", "2"}, {"a", "1"}}}, "GET", "/api/v1/drive/trash?a=1&b=2", {200}},
      {&RestoreDriveFile, {"f1"}, "POST", "/api/v1/drive/files/f1/restore", {200}},
      {&HardDeleteDriveFile, {"f1"}, "DELETE", "/api/v1/drive/files/f1/hard", {200, 204}},
      {&CreateDriveFilePublicLink, {"f1", body("{}")}, "POST", "/api/v1/drive/files/f1/public-link", {200, 201}, "{}"},
      {&DeleteDriveFilePublicLink, {"f1"}, "DELETE", "/api/v1/drive/files/f1/public-link", {200, 204}},
      {&CreateDriveFolder, {Body{}}, "POST", "/api/v1/drive/folders", {200, 201}, "null"},
      {&ListDriveFolders, {}, "GET", "/api/v1/drive/folders", {200}},
      {&UpdateDriveFolder, {" ", body(R"({"name":"x"})")}, "PATCH", "/api/v1/drive/folders/%20", {200},
       R"({"name":"x"})"},
      {&DeleteDriveFolder, {"d1"}, "DELETE", "/api/v1/drive/folders/d1", {204}},
      {&DeleteDriveFolderWithMode, {"d1", "soft"}, "DELETE", "/api/v1/drive/folders/d1?mode=soft", {200, 204}},
      {&RestoreDriveFolder, {"d1"}, "POST", "/api/v1/drive/folders/d1/restore", {200}},
      {&HardDeleteDriveFolder, {"d1"}, "DELETE", "/api/v1/drive/folders/d1/hard", {200, 204}},
      {&CreateDriveFolderPublicLink, {"d1", body("{}")}, "POST", "/api/v1/drive/folders/d1/public-link", {200, 201},
       "{}"},
      {&DeleteDriveFolderPublicLink, {"d1"}, "DELETE", "/api/v1/drive/folders/d1/public-link", {200, 204}},
      {&DownloadPublicDriveItem, {"T k"}, "GET", "/api/v1/public/drive/T%20k/download", {200}, "", false},
      {&DownloadPublicDriveFolderFile, {"T", "f/1"}, "GET", "/api/v1/public/drive/T/files/f%2F1/download", {200}, "",
       false},
      {&GetPublicDriveItem, {"T"}, "GET", "/api/v1/public/drive/T", {200}, "", false},
      {&ShareDriveFolder, {"d1", body(R"({"grantee_id":42,"role":"viewer"})")}, "POST",
       "/api/v1/drive/folders/d1/share", {200, 201}, R"({"grantee_id":42,"role":"viewer"})"},
      {&ListDriveFolderShares, {"d1"}, "GET", "/api/v1/drive/folders/d1/shares", {200}},
      {&RevokeDriveFolderShare, {"d1", kMinusOne}, "DELETE", "/api/v1/drive/folders/d1/share/-1", {204}},
      {&PresignDriveFile, {body("{}")}, "POST", "/api/v1/drive/files/presign", {200}, "{}"},
      {&CompleteDriveFile, {body("{}")}, "POST", "/api/v1/drive/files/complete", {200}, "{}"},
      {&ListDriveFiles, {QueryValues{{"q", "a b"}}}, "GET", "/api/v1/drive/files?q=a+b", {200}},
      {&GetDriveFile, {"f1"}, "GET", "/api/v1/drive/files/f1", {200}},
      {&DownloadDriveFile, {"f1"}, "GET", "/api/v1/drive/files/f1/download", {200}},
      {&UpdateDriveFile, {"f1", body(R"({"n":1.50})")}, "PATCH", "/api/v1/drive/files/f1", {200}, R"({"n":1.50})"},
      {&DeleteDriveFile, {"f1"}, "DELETE", "/api/v1/drive/files/f1", {200, 204}},
      {&ShareDriveFile, {"f1", body("{}")}, "POST", "/api/v1/drive/files/f1/share", {200, 201}, "{}"},
      {&ListDriveFileShares, {"f1"}, "GET", "/api/v1/drive/files/f1/shares", {200}},
      {&RevokeDriveFileShare, {"f1", std::int64_t{42}}, "DELETE", "/api/v1/drive/files/f1/share/42", {204}},
      {&ListDriveSharedWithMe, {QueryValues{}}, "GET", "/api/v1/drive/shared-with-me", {200}},
      {&AttachDriveToChat, {body(R"({"dm_id":"1"})")}, "POST", "/api/v1/chat/attach-drive", {200, 201},
       R"({"dm_id":"1"})"},
      {&DownloadChatDriveRef, {"r1", QueryValues{{"item_type", "file"}, {"scope", "dm"}}}, "GET",
       "/api/v1/chat/drive-ref/r1/download?item_type=file&scope=dm", {200}},
      {&SendDriveItemToUser, {body("{}")}, "POST", "/api/v1/drive/send-to-user", {200, 201}, "{}"},
      // guild drive
      {&GetGuildDriveQuota, {"g 1"}, "GET", "/api/v1/guilds/g%201/drive/quota", {200}},
      {&ListGuildDriveItems, {"g1", QueryValues{{"limit", "5"}}}, "GET", "/api/v1/guilds/g1/drive/items?limit=5",
       {200}},
      {&GuildDriveBulkAction, {"g1", body("{}")}, "POST", "/api/v1/guilds/g1/drive/bulk", {200}, "{}"},
      {&CreateGuildDriveFolder, {"g1", body("{}")}, "POST", "/api/v1/guilds/g1/drive/folders", {200, 201}, "{}"},
      {&UpdateGuildDriveFolder, {"g1", "d1", body("{}")}, "PATCH", "/api/v1/guilds/g1/drive/folders/d1", {200}, "{}"},
      {&DeleteGuildDriveFolder, {"g1", "d1"}, "DELETE", "/api/v1/guilds/g1/drive/folders/d1", {200, 204}},
      {&DeleteGuildDriveFolderWithMode, {"g1", "d1", "hard"}, "DELETE",
       "/api/v1/guilds/g1/drive/folders/d1?mode=hard", {200, 204}},
      {&RestoreGuildDriveFolder, {"g1", "d1"}, "POST", "/api/v1/guilds/g1/drive/folders/d1/restore", {200}},
      {&HardDeleteGuildDriveFolder, {"g1", "d1"}, "DELETE", "/api/v1/guilds/g1/drive/folders/d1/hard", {200, 204}},
      {&CreateGuildDriveFilePublicLink, {"g1", "f1", body("{}")}, "POST",
       "/api/v1/guilds/g1/drive/files/f1/public-link", {200, 201}, "{}"},
      {&DeleteGuildDriveFilePublicLink, {"g1", "f1"}, "DELETE", "/api/v1/guilds/g1/drive/files/f1/public-link",
       {200, 204}},
      {&CreateGuildDriveFolderPublicLink, {"g1", "d1", body("{}")}, "POST",
       "/api/v1/guilds/g1/drive/folders/d1/public-link", {200, 201}, "{}"},
      {&DeleteGuildDriveFolderPublicLink, {"g1", "d1"}, "DELETE", "/api/v1/guilds/g1/drive/folders/d1/public-link",
       {200, 204}},
      {&PresignGuildDriveFile, {"g1", body("{}")}, "POST", "/api/v1/guilds/g1/drive/files/presign", {200, 201}, "{}"},
      {&CompleteGuildDriveFile, {"g1", body("{}")}, "POST", "/api/v1/guilds/g1/drive/files/complete", {200}, "{}"},
      {&DeleteGuildDriveFile, {"g1", "f1"}, "DELETE", "/api/v1/guilds/g1/drive/files/f1", {200, 204}},
      {&DeleteGuildDriveFileWithMode, {"g1", "f1", ""}, "DELETE", "/api/v1/guilds/g1/drive/files/f1", {200, 204}},
      {&ListGuildDriveTrash, {"g1"}, "GET", "/api/v1/guilds/g1/drive/trash", {200}},
      {&RestoreGuildDriveFile, {"g1", "f1"}, "POST", "/api/v1/guilds/g1/drive/files/f1/restore", {200}},
      {&HardDeleteGuildDriveFile, {"g1", "f1"}, "DELETE", "/api/v1/guilds/g1/drive/files/f1/hard", {200, 204}},
      {&DownloadGuildDriveFile, {"g1", "f1"}, "GET", "/api/v1/guilds/g1/drive/files/f1/download", {200}},
      {&GrantGuildDriveACL, {"g1", body(R"({"item_type":"file","role_id":7,"perm":"viewer"})")}, "POST",
       "/api/v1/guilds/g1/drive/acl", {200, 201}, R"({"item_type":"file","perm":"viewer","role_id":7})"},
      {&ListGuildDriveACL, {"g1", "folder", "f1"}, "GET", "/api/v1/guilds/g1/drive/acl/folder/f1", {200}},
      {&RevokeGuildDriveACL, {"g1", "file", "f2", kMinusOne}, "DELETE", "/api/v1/guilds/g1/drive/acl/file/f2/-1",
       {200, 204}},
      // attachments
      {&PresignAttachment, {body(R"({"size":1})")}, "POST", "/api/v1/attachments/presign", {200}, R"({"size":1})"},
      {&CompleteAttachment, {body(R"({"attachment_id":9007199254740993})")}, "POST", "/api/v1/attachments/complete",
       {200}, R"({"attachment_id":9007199254740993})"},
      {&GetAttachment, {"a/b?c"}, "GET", "/api/v1/attachments/a%2Fb%3Fc", {200}},
      {&ListAttachments, {"42", QueryValues{{"kind", "image"}}}, "GET", "/api/v1/users/42/attachments?kind=image",
       {200}},
      {&AttachmentCounts, {"42"}, "GET", "/api/v1/users/42/attachments/counts", {200}},
      {&DeleteAttachment, {"a1"}, "DELETE", "/api/v1/attachments/a1", {204}},
      {&SetAttachmentStarred, {"a1", true}, "PATCH", "/api/v1/attachments/a1/star", {200}, R"({"is_starred":true})"},
      {&UpdateAttachmentRetention, {"a1", std::int64_t{-1}}, "PATCH", "/api/v1/attachments/a1/retention", {200},
       R"({"retention_seconds":-1})"},
      {&GetAttachmentPreferences, {}, "GET", "/api/v1/attachments/preferences", {200}},
      {&UpdateAttachmentPreferences, {body(R"({"k":"v"})")}, "PATCH", "/api/v1/attachments/preferences", {200},
       R"({"k":"v"})"},
  };

  // Every row of the three lists is in the table.
  std::set<std::string_view> listed;
  // `listed` is a set, so a row tested twice counts once.
  for (const auto& c : cases) listed.insert(c.row->name);
  std::size_t rows = 0;
  // Each of the three row arrays is walked through an OperationList view.
  for (OperationList list : {OperationList(kDriveOperations), OperationList(kGuildDriveOperations),
                             OperationList(kAttachmentOperations)}) {
    for (const OperationRow* row : list) {
      // Each row of the lists must have at least one case.
      EXPECT_TRUE(listed.count(row->name)) << row->name;
      ++rows;
    }
  }
  // Together with the check above, equal counts mean the table names no row outside the three
  // lists, given that names within the lists are distinct.
  EXPECT_EQ(listed.size(), rows);

  // A success body that fits the row's shape. A 204 always gets an empty body. Object replies
  // carry owner_id 12, so the user-ID conversion can be checked. Bool rows get {"ok":true} only
  // under BoolRule::kObjectBody and an empty body otherwise; kAny also gets an empty body.
  auto okBody = [](const OperationRow& row, int status) -> std::string {
    if (status == 204) return "";
    switch (row.shape) {
      case Shape::kObjectList: return R"([{"id":"x"}])";
      case Shape::kObject: return R"({"id":"x","owner_id":12})";
      case Shape::kBool: return row.boolRule == BoolRule::kObjectBody ? R"({"ok":true})" : "";
      case Shape::kAny: break;
    }
    return "";
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row->name) + " " + c.target);
    // The accepted statuses come first, then each of 200, 201, 204 and 403 that the row does not
    // accept. No row accepts 403, so every row is tried with at least one refused status. For
    // example, a {204} row runs 204, 200, 201, 403.
    std::vector<int> statuses(c.accepted.begin(), c.accepted.end());
    for (int s : {200, 201, 204, 403}) {
      if (!c.accepted.count(s)) statuses.push_back(s);
    }
    for (int status : statuses) {
      SCOPED_TRACE(status);
      const bool ok = c.accepted.count(status) > 0;
      // Refused replies carry a body that must not reach the envelope; a refused 204 is sent
      // without a body.
      server.enqueue(reply(status, ok ? okBody(*c.row, status) : status == 204 ? "" : R"({"secret":"unread"})"));
      const std::size_t before = server.request_count();
      rows::Outcome r = runOperation(*c.row, ctx, client, base(), "tok-1", c.args);
      // Exactly one request per call: no row retries, not even on 403.
      ASSERT_EQ(server.request_count(), before + 1);
      auto sent = server.requests().back();
      EXPECT_EQ(sent.method, c.method);
      EXPECT_EQ(sent.target, c.target);
      EXPECT_EQ(sent.body, c.body);
      // Content-Type and Accept are sent on every request, including bodiless GETs and DELETEs.
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
      EXPECT_EQ(sent.header("Accept"), "application/json");
      if (c.bearer) {
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
      } else {
        EXPECT_FALSE(sent.header("Authorization").has_value());
      }
      // `answered` means the server replied, whether the status was accepted or not.
      ASSERT_TRUE(r.answered);
      json::Value env = envelope(r);
      // status_code carries the HTTP status on failures too.
      EXPECT_EQ(env.get("status_code")->as_int64(), status);
      if (ok) {
        EXPECT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(env.get("error")->as_string(), "");
        // Bool rows answer true on every accepted status, whatever the body held.
        if (c.row->shape == Shape::kBool) {
          EXPECT_EQ(*env.get("response"), json::Value(true));
        } else if (status != 204) {
          ASSERT_FALSE(env.get("response")->is_null());
        }
        // Checked only for object rows, the only shape whose okBody has owner_id.
        if (c.row->shape == Shape::kObject && status != 204) {
          // User IDs of the payload reach the front end as decimal texts.
          EXPECT_EQ(*env.get("response")->get("owner_id"), json::Value("12"));
        }
      } else {
        // The refusal text does not depend on the reply body. For example, 403 gives "request
        // failed: status 403".
        EXPECT_EQ(r.err.message(), "request failed: status " + std::to_string(status));
        EXPECT_EQ(env.get("error")->as_string(), r.err.message());
        // On failure the payload is false for bool rows and null for the others, never the reply's
        // body.
        EXPECT_EQ(*env.get("response"), c.row->shape == Shape::kBool ? json::Value(false) : json::Value());
      }
    }
  }
}

// Identifiers fill exactly one segment; "", "." and ".." are refused before
// anything is sent, with the empty value of the call's payload.
TEST_F(DriveRows, IdentifiersAreOneSegmentAndDotSegmentsAreRefusedLocally) {
  // Any request that got through would be answered and counted, so the final count of zero shows
  // that nothing was sent.
  server.set_handler([](const testing::RecordedRequest&) { return reply(200, "{}"); });
  struct Case {
    const OperationRow* row;
    std::vector<ArgValue> args;
    // The exact refusal text, which also becomes the envelope's `error`.
    std::string refusal;
    // The empty payload that this row answers with on a refusal: an object, false or null, as each
    // case gives it.
    json::Value response;
  } refused[] = {
      {&GetDriveFile, {""}, "empty path segment", json::Value::object()},
      {&GetDriveFile, {"."}, R"(path segment "." not allowed)", json::Value::object()},
      // ".." as a guild ID would make this a delete in the personal drive.
      {&DeleteGuildDriveFileWithMode, {"..", "f1", "hard"}, R"(path segment ".." not allowed)",
       json::Value::object()},
      {&DeleteGuildDriveFile, {"..", "f1"}, R"(path segment ".." not allowed)", json::Value(false)},
      {&DeleteDriveFolder, {".."}, R"(path segment ".." not allowed)", json::Value(false)},
      {&RevokeGuildDriveACL, {"g1", "..", "f", std::int64_t{1}}, R"(path segment ".." not allowed)",
       json::Value(false)},
      {&ListDriveFolderShares, {""}, "empty path segment", json::Value()},
      {&ListGuildDriveACL, {"g1", "file", ".."}, R"(path segment ".." not allowed)", json::Value()},
      {&DownloadPublicDriveItem, {".."}, R"(path segment ".." not allowed)", json::Value::object()},
      {&DownloadChatDriveRef, {"", QueryValues{{"scope", "dm"}}}, "empty path segment", json::Value::object()},
      {&DeleteAttachment, {"."}, R"(path segment "." not allowed)", json::Value(false)},
      {&SetAttachmentStarred, {"", true}, "empty path segment", json::Value::object()},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.row->name);
    // The token is irrelevant here, since refusal happens before any header is built.
    rows::Outcome r = runOperation(*c.row, ctx, client, base(), "tok", c.args);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.err.message(), c.refusal);
    json::Value env = envelope(r);
    // A local refusal is reported as status 400, although no HTTP exchange took place.
    EXPECT_EQ(env.get("status_code")->as_int64(), 400);
    EXPECT_EQ(env.get("error")->as_string(), c.refusal);
    EXPECT_EQ(*env.get("response"), c.response);
  }
  EXPECT_EQ(server.request_count(), 0u);

  // The typed call gives the same refusal.
  auto typed = call(GetAttachment, ctx, client, base(), "tok", {std::string("..")});
  ASSERT_TRUE(typed.answered);
  EXPECT_EQ(typed.status, 400);
  // A refused object row gives an empty object, not null.
  EXPECT_EQ(typed.response, json::Value::object());
  EXPECT_EQ(server.request_count(), 0u);

  // Anything else is escaped into its one segment: "/" "?" "#" "%" and blanks
  // cannot leave it, and a dot inside a longer ID is kept.
  struct Sent {
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string target;
  } sent[] = {
      {&GetDriveFile, {"a/b?c"}, "/api/v1/drive/files/a%2Fb%3Fc"},
      {&GetDriveFile, {"../x"}, "/api/v1/drive/files/..%2Fx"},
      {&GetDriveFile, {"50%#"}, "/api/v1/drive/files/50%25%23"},
      {&GetDriveFile, {"a.b"}, "/api/v1/drive/files/a.b"},
      {&GetGuildDriveQuota, {"g 1"}, "/api/v1/guilds/g%201/drive/quota"},
      {&DeleteGuildDriveFile, {"g", "..."}, "/api/v1/guilds/g/drive/files/..."},
  };
  for (auto& c : sent) {
    (void)runOperation(*c.row, ctx, client, base(), "tok", c.args);
    EXPECT_EQ(server.requests().back().target, c.target);
  }
}

// Truth values: body-read rows take an empty body or a JSON boolean (even
// false) as success and fail on any other value; DeleteDriveFile and its
// guild twin read an object and answer only whether the call succeeded.
// Retry-After reaches the envelope of body-read rows, never that of the two
// object-read ones.
TEST_F(DriveRows, TruthValueRules) {
  // `answer` is the scripted reply, and status, error and response are what the outcome must hold.
  // The cases show that DeleteDriveFolder and DeleteAttachment fail a 200, while the guild folder
  // delete takes an empty, "true" or " false " body as true. RevokeGuildDriveACL fails on an
  // object body with the decoder's text, and DeleteDriveFile fails on "true" because it expects an
  // object.
  struct Case {
    const char* name;
    const OperationRow* row;
    std::vector<ArgValue> args;
    ScriptedResponse answer;
    std::int64_t status;
    std::string error;
    bool response;
    // Seconds from Retry-After; 0 where the header is absent or not passed on.
    std::int64_t retry_after = 0;
  } cases[] = {
      {"folder 204", &DeleteDriveFolder, {"d"}, reply(204), 204, "", true},
      {"folder 200 refused", &DeleteDriveFolder, {"d"}, reply(200, "true"), 200, "request failed: status 200", false},
      {"guild folder 204", &DeleteGuildDriveFolder, {"g", "d"}, reply(204), 204, "", true},
      {"guild folder empty 200", &DeleteGuildDriveFolder, {"g", "d"}, reply(200), 200, "", true},
      {"guild folder 200 true", &DeleteGuildDriveFolder, {"g", "d"}, reply(200, "true"), 200, "", true},
      {"guild folder 200 false", &DeleteGuildDriveFolder, {"g", "d"}, reply(200, " false "), 200, "", true},
      {"acl 200 object", &RevokeGuildDriveACL, {"g", "file", "f2", std::int64_t{7}}, reply(200, R"({"ok":true})"),
       200, "json: cannot decode object into a truth value", false},
      {"acl 429 keeps Retry-After", &RevokeGuildDriveACL, {"g", "file", "f2", std::int64_t{7}},
       reply(429, "", {{"Retry-After", "30"}}), 429, "request failed: status 429", false, 30},
      {"share 204", &RevokeDriveFileShare, {"f", std::int64_t{42}}, reply(204), 204, "", true},
      {"attachment 200 refused", &DeleteAttachment, {"a"}, reply(200, "{}"), 200, "request failed: status 200",
       false},
      {"file 200 object", &DeleteDriveFile, {"f"}, reply(200, "{}"), 200, "", true},
      {"file 204", &DeleteDriveFile, {"f"}, reply(204), 204, "", true},
      {"file 200 empty", &DeleteDriveFile, {"f"}, reply(200), 200, "", true},
      {"file 200 true is no object", &DeleteDriveFile, {"f"}, reply(200, "true"), 200,
       "json: cannot decode bool into an object", false},
      {"file 404", &DeleteDriveFile, {"f"}, reply(404, R"({"error":"gone"})"), 404, "request failed: status 404",
       false},
      {"file 429 drops Retry-After", &DeleteDriveFile, {"f"}, reply(429, "", {{"Retry-After", "30"}}), 429,
       "request failed: status 429", false, 0},
      {"file 200 drops Retry-After", &DeleteDriveFile, {"f"}, reply(200, "{}", {{"Retry-After", "5"}}), 200, "",
       true, 0},
      {"guild file 429 drops Retry-After", &DeleteGuildDriveFile, {"g", "f"}, reply(429, "", {{"Retry-After", "9"}}),
       429, "request failed: status 429", false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    // An empty bearer token is used; these cases check only reply handling.
    auto r = runOperation(*c.row, ctx, client, base(), "", c.args);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.message(), c.error);
    // These rows answer only a boolean, true on success.
    EXPECT_EQ(r.response, json::Value(c.response));
    // The two object-read deletes give 0 even when the reply had Retry-After, on success (5) and
    // on 429 (30, 9) alike.
    EXPECT_EQ(retryAfterOf(r), c.retry_after);
    // The front end gets the error's text in `error`.
    json::Value env = envelope(r);
    // On success the error text is the empty string, not missing.
    EXPECT_EQ(env.get("error")->as_string(), c.error);
  }
}

// Object and list rows keep Retry-After (a number or a date), decode only
// the first JSON value, leave an empty reply's payload null and fail on a
// reply of the wrong kind with the decoder's message in `error`.
TEST_F(DriveRows, RepliesOfObjectAndListRows) {
  server.enqueue(reply(429, "", {{"Retry-After", "30"}}));
  auto limited = call(GetDriveQuota, ctx, client, base(), "t");
  ASSERT_TRUE(limited.answered);
  // The header's 30 seconds are kept on a failed object row.
  EXPECT_EQ(retryAfterOf(limited), 30);
  EXPECT_EQ(limited.err.message(), "request failed: status 429");

  server.enqueue(reply(200, ""));
  auto empty = call(GetDriveQuota, ctx, client, base(), "t");
  ASSERT_TRUE(empty.answered);
  EXPECT_FALSE(empty.err);
  // An empty 200 body is a success with a null payload, not a decode error.
  EXPECT_TRUE(empty.response.is_null());

  server.enqueue(reply(200, "[]"));
  auto wrongKind = call(GetDriveQuota, ctx, client, base(), "t");
  ASSERT_TRUE(wrongKind.answered);
  EXPECT_EQ(wrongKind.err.message(), "json: cannot decode array into an object");
  // The outcome's `error` string mirrors err.message().
  EXPECT_EQ(wrongKind.error, wrongKind.err.message());

  server.enqueue(reply(200, R"([{"id":1}] trailing)"));
  auto list = call(ListDriveTrash, ctx, client, base(), "t");
  ASSERT_TRUE(list.answered);
  EXPECT_FALSE(list.err);
  // Only the first JSON value is decoded, and the text after it is ignored without error.
  EXPECT_EQ(list.response.size(), 1u);

  // A 204 to a row that accepts only 200 is a failure.
  server.enqueue(reply(204));
  auto mode = call(DeleteDriveFileWithMode, ctx, client, base(), "t", {std::string("f1"), std::string("hard")});
  ASSERT_TRUE(mode.answered);
  // DeleteDriveFileWithMode accepts only 200 (see the table).
  EXPECT_EQ(mode.err.message(), "request failed: status 204");
  // ... while the guild twin takes it with a null payload.
  server.enqueue(reply(204));
  auto guildMode =
      call(DeleteGuildDriveFileWithMode, ctx, client, base(), "t", {std::string("g"), std::string("f1"), std::string()});
  ASSERT_TRUE(guildMode.answered);
  // The guild mode delete accepts 200 and 204.
  EXPECT_FALSE(guildMode.err);
  EXPECT_TRUE(guildMode.response.is_null());

  // The personal presign refuses 201, the guild one takes it.
  server.enqueue(reply(201, "{}"));
  // The personal presign accepts only 200, the guild presign 200 and 201.
  EXPECT_TRUE(call(PresignDriveFile, ctx, client, base(), "t", {Body{json::Value::object()}}).err);
  server.enqueue(reply(201, "{}"));
  EXPECT_FALSE(call(PresignGuildDriveFile, ctx, client, base(), "t", {std::string("g"), Body{json::Value::object()}}).err);

  // A lost connection gives no envelope (a client of its own: curl sends a
  // request again once when a reused connection turns out to be closed).
  ScriptedResponse drop;
  drop.drop_without_answer = true;
  server.enqueue(drop);
  net::Client fresh = trustingClient(server);
  auto lost = call(GetDriveFile, ctx, fresh, base(), "t", {std::string("f")});
  // Not answered, so there is no status or envelope, but err is still set.
  EXPECT_FALSE(lost.answered);
  EXPECT_TRUE(lost.err);
}

}  // namespace
}  // namespace tv::tessik
