// The drive operations as the front end calls them: by name through the
// bound-operation table, with JSON argument texts, against the loopback
// chat service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/drive/drive_area.h"
#include "app/tests/chat_app_fixture.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/call_lanes.h"
#include "tests/support/test_clients.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app {
namespace {

using tv::testing::reply;
using tv::testing::ScriptedResponse;

// Expired in 2001: asking for the bearer token with it starts a refresh,
// which the loopback server records.
constexpr std::string_view kExpiredToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjEwMDAwMDAwMDAsInN1YiI6InUifQ.c2ln";

// A text as one JSON argument.
std::string jsonText(const std::string& s) {
  std::string out;
  // encode reports failure by returning true, so this expectation fails the test if the text
  // cannot be written. The result keeps its JSON quotes, so a/b becomes "a/b".
  EXPECT_FALSE(json::encode(json::Value(s), out));
  return out;
}

// Adds two things to the chat-app fixture: the loopback server's base URL and a session whose next
// bearer use has to refresh first.
class DriveOperations : public testing::ChatAppFixture {
 protected:
  std::string base() const {
    std::string b = server.url("/");
    while (b.back() == '/') b.pop_back();
    return b;
  }
  // A session whose token must be refreshed before use.
  void setExpiredSession() {
    // After this, any request that asks for the bearer token first sends a refresh, and the server
    // counts that refresh as a request.
    SessionTestAccess::setTokens(app->session(), std::string(kExpiredToken), std::string(testing::kChatToken));
  }
};

// What each operation sends, called by its name as the page calls it. An
// argument that would re-target the request (a guild ID "" or ".." in a
// path, an account ID that is not one) is refused before anything is sent
// and before the token is asked for; where the guild ID is no part of the
// path it is ignored.
TEST_F(DriveOperations, EveryOperationSendsItsRequest) {
  // A sentinel bearer: the request must carry no Authorization header at all, as for the
  // public-drive reads.
  constexpr std::string_view kNoBearer = "-";
  struct Case {
    const char* op;
    std::vector<std::string> args;
    std::string method;  // "" when the call is refused locally
    std::string target;  // or the refusal's envelope
    // The expected body defaults to empty, for requests that send none.
    std::string body = "";
    // Most requests expect the chat token as bearer; only the public-drive cases override it.
    std::string_view bearer = testing::kChatToken;
  } cases[] = {
      // --- personal drive ---
      {"DriveListItems", {R"({"parent_id":"","limit":"100"})"}, "GET", "/api/v1/drive/items?limit=100"},
      {"DriveQuota", {}, "GET", "/api/v1/drive/quota"},
      {"DriveMoveFile", {R"("a/b?c")", R"({"to":"d"})"}, "PATCH", "/api/v1/drive/files/a%2Fb%3Fc/move",
       R"({"to":"d"})"},
      {"DriveDeleteFileMode", {R"("f1")", R"("")"}, "DELETE", "/api/v1/drive/files/f1?mode=hard"},
      {"DriveDeleteFileMode", {R"("f1")", R"("  ")"}, "DELETE", "/api/v1/drive/files/f1?mode=++"},
      {"DriveDeleteFileMode", {R"("f1")", R"("trash")"}, "DELETE", "/api/v1/drive/files/f1?mode=trash"},
      {"DriveTrash", {"null"}, "GET", "/api/v1/drive/trash"},
      {"DriveRestoreFile", {R"("f1")"}, "POST", "/api/v1/drive/files/f1/restore"},
      {"DriveHardDeleteFile", {R"("f1")"}, "DELETE", "/api/v1/drive/files/f1/hard"},
      {"DriveCreateFilePublicLink", {R"("f1")", "{}"}, "POST", "/api/v1/drive/files/f1/public-link", "{}"},
      {"DriveDeleteFilePublicLink", {R"("f1")"}, "DELETE", "/api/v1/drive/files/f1/public-link"},
      {"DriveCreateFolder", {"null"}, "POST", "/api/v1/drive/folders", "null"},
      {"DriveListFolders", {R"({"parent_id":"d"})"}, "GET", "/api/v1/drive/folders?parent_id=d"},
      {"DriveUpdateFolder", {R"("d1")", R"({"name":"x"})"}, "PATCH", "/api/v1/drive/folders/d1", R"({"name":"x"})"},
      {"DriveDeleteFolder", {R"("d1")"}, "DELETE", "/api/v1/drive/folders/d1"},
      {"DriveDeleteFolderMode", {R"("d1")", R"("")"}, "DELETE", "/api/v1/drive/folders/d1?mode=hard"},
      {"DriveRestoreFolder", {R"("d1")"}, "POST", "/api/v1/drive/folders/d1/restore"},
      {"DriveHardDeleteFolder", {R"("d1")"}, "DELETE", "/api/v1/drive/folders/d1/hard"},
      {"DriveCreateFolderPublicLink", {R"("d1")", "{}"}, "POST", "/api/v1/drive/folders/d1/public-link", "{}"},
      {"DriveDeleteFolderPublicLink", {R"("d1")"}, "DELETE", "/api/v1/drive/folders/d1/public-link"},
      {"DriveDownloadPublicItem", {R"("T k")"}, "GET", "/api/v1/public/drive/T%20k/download", "", kNoBearer},
      {"DriveDownloadPublicFolderFile", {R"("T")", R"("f1")"}, "GET", "/api/v1/public/drive/T/files/f1/download", "",
       kNoBearer},
      {"DriveGetPublicItem", {R"("T")"}, "GET", "/api/v1/public/drive/T", "", kNoBearer},
      {"DriveShareFolder", {R"("d1")", R"({"grantee_id":"12"})"}, "POST", "/api/v1/drive/folders/d1/share",
       R"({"grantee_id":"12"})"},
      {"DriveListFolderShares", {R"("d1")"}, "GET", "/api/v1/drive/folders/d1/shares"},
      {"DriveRevokeFolderShare", {R"("d1")", R"("12")"}, "DELETE", "/api/v1/drive/folders/d1/share/12"},
      {"DrivePresignFile", {R"({"size":1})"}, "POST", "/api/v1/drive/files/presign", R"({"size":1})"},
      {"DriveCompleteFile", {"{}"}, "POST", "/api/v1/drive/files/complete", "{}"},
      {"DriveListFiles", {R"({"q":"a b"})"}, "GET", "/api/v1/drive/files?q=a+b"},
      {"DriveGetFile", {R"("f1")"}, "GET", "/api/v1/drive/files/f1"},
      {"DriveDownloadFile", {R"("f1")"}, "GET", "/api/v1/drive/files/f1/download"},
      {"DriveUpdateFile", {R"("f1")", "{}"}, "PATCH", "/api/v1/drive/files/f1", "{}"},
      {"DriveDeleteFile", {R"("f1")"}, "DELETE", "/api/v1/drive/files/f1"},
      {"DriveShareFile", {R"("f1")", "{}"}, "POST", "/api/v1/drive/files/f1/share", "{}"},
      {"DriveListFileShares", {R"("f1")"}, "GET", "/api/v1/drive/files/f1/shares"},
      {"DriveRevokeFileShare", {R"("f1")", R"("12")"}, "DELETE", "/api/v1/drive/files/f1/share/12"},
      {"DriveSharedWithMe", {"null"}, "GET", "/api/v1/drive/shared-with-me"},
      // Share revocations take a canonical account ID only.
      {"DriveRevokeFileShare", {R"("f1")", R"("0")"}, "", R"({"error":"invalid user ID","response":false,"status_code":400})"},
      {"DriveRevokeFileShare", {R"("f1")", R"("007")"}, "", R"({"error":"invalid user ID","response":false,"status_code":400})"},
      {"DriveRevokeFileShare", {R"("f1")", R"("12a")"}, "", R"({"error":"invalid user ID","response":false,"status_code":400})"},
      {"DriveRevokeFileShare", {R"("f1")", R"(" 12")"}, "", R"({"error":"invalid user ID","response":false,"status_code":400})"},
      {"DriveRevokeFolderShare", {R"("d1")", R"("12345678901234567890")"}, "",
       R"({"error":"invalid user ID","response":false,"status_code":400})"},
      // --- scope and item type ---
      {"DriveBulkAction", {R"(" GUILD ")", R"("g1")", R"({"action":"delete"})"}, "POST", "/api/v1/guilds/g1/drive/bulk",
       R"({"action":"delete"})"},
      {"DriveBulkAction", {R"("")", R"("..")", "null"}, "POST", "/api/v1/drive/bulk", "null"},
      {"DriveBulkAction", {R"("guild")", R"("..")", "{}"}, "",
       R"({"error":"path segment \"..\" not allowed","response":{},"status_code":400})"},
      {"DriveBulkAction", {R"("guild")", R"("")", "{}"}, "",
       R"({"error":"empty path segment","response":{},"status_code":400})"},
      {"DriveCreatePublicLink", {R"("guild")", R"("g1")", R"("Folder")", R"("d9")", "{}"}, "POST",
       "/api/v1/guilds/g1/drive/folders/d9/public-link", "{}"},
      {"DriveCreatePublicLink", {R"("guild")", R"("g1")", R"("")", R"("f1")", "{}"}, "POST",
       "/api/v1/guilds/g1/drive/files/f1/public-link", "{}"},
      {"DriveCreatePublicLink", {R"("")", R"("..")", R"(" folder ")", R"("d9")", "{}"}, "POST",
       "/api/v1/drive/folders/d9/public-link", "{}"},
      {"DriveCreatePublicLink", {R"("personal")", R"("")", R"("file")", R"("f1")", "null"}, "POST",
       "/api/v1/drive/files/f1/public-link", "null"},
      {"DriveDeletePublicLink", {R"(" Guild ")", R"("g1")", R"("FOLDER")", R"("d9")"}, "DELETE",
       "/api/v1/guilds/g1/drive/folders/d9/public-link"},
      {"DriveDeletePublicLink", {R"("")", R"("")", R"("file")", R"("f1")"}, "DELETE",
       "/api/v1/drive/files/f1/public-link"},
      {"DriveDeletePublicLink", {R"("guild")", R"("..")", R"("file")", R"("f1")"}, "",
       R"({"error":"path segment \"..\" not allowed","response":{},"status_code":400})"},
      // --- guild drive ---
      {"GuildDriveQuota", {R"("g1")"}, "GET", "/api/v1/guilds/g1/drive/quota"},
      {"GuildDriveQuota", {R"("")"}, "", R"({"error":"empty path segment","response":{},"status_code":400})"},
      {"GuildDriveQuota", {R"("..")"}, "", R"({"error":"path segment \"..\" not allowed","response":{},"status_code":400})"},
      {"GuildDriveListItems", {R"("g1")", R"({"parent_id":"p","limit":"5"})"}, "GET",
       "/api/v1/guilds/g1/drive/items?limit=5&parent_id=p"},
      {"GuildDriveCreateFolder", {R"("g1")", R"({"name":"n"})"}, "POST", "/api/v1/guilds/g1/drive/folders",
       R"({"name":"n"})"},
      {"GuildDriveUpdateFolder", {R"("g1")", R"("d1")", "{}"}, "PATCH", "/api/v1/guilds/g1/drive/folders/d1", "{}"},
      {"GuildDriveDeleteFolder", {R"("g1")", R"("d1")"}, "DELETE", "/api/v1/guilds/g1/drive/folders/d1"},
      {"GuildDriveDeleteFolderMode", {R"("g1")", R"("d1")", R"("")"}, "DELETE",
       "/api/v1/guilds/g1/drive/folders/d1?mode=hard"},
      {"GuildDriveRestoreFolder", {R"("g1")", R"("d1")"}, "POST", "/api/v1/guilds/g1/drive/folders/d1/restore"},
      {"GuildDriveHardDeleteFolder", {R"("g1")", R"("d1")"}, "DELETE", "/api/v1/guilds/g1/drive/folders/d1/hard"},
      {"GuildDrivePresignFile", {R"("g1")", "{}"}, "POST", "/api/v1/guilds/g1/drive/files/presign", "{}"},
      {"GuildDriveCompleteFile", {R"("g1")", "{}"}, "POST", "/api/v1/guilds/g1/drive/files/complete", "{}"},
      {"GuildDriveDeleteFile", {R"("g1")", R"("f1")"}, "DELETE", "/api/v1/guilds/g1/drive/files/f1"},
      {"GuildDriveDeleteFileMode", {R"("g1")", R"("f1")", R"("")"}, "DELETE",
       "/api/v1/guilds/g1/drive/files/f1?mode=hard"},
      {"GuildDriveTrash", {R"("g1")", "null"}, "GET", "/api/v1/guilds/g1/drive/trash"},
      {"GuildDriveRestoreFile", {R"("g1")", R"("f1")"}, "POST", "/api/v1/guilds/g1/drive/files/f1/restore"},
      {"GuildDriveHardDeleteFile", {R"("g1")", R"("f1")"}, "DELETE", "/api/v1/guilds/g1/drive/files/f1/hard"},
      {"GuildDriveCreateFilePublicLink", {R"("g1")", R"("f1")", "{}"}, "POST",
       "/api/v1/guilds/g1/drive/files/f1/public-link", "{}"},
      {"GuildDriveDeleteFilePublicLink", {R"("g1")", R"("f1")"}, "DELETE",
       "/api/v1/guilds/g1/drive/files/f1/public-link"},
      {"GuildDriveCreateFolderPublicLink", {R"("g1")", R"("d1")", "{}"}, "POST",
       "/api/v1/guilds/g1/drive/folders/d1/public-link", "{}"},
      {"GuildDriveDeleteFolderPublicLink", {R"("g1")", R"("d1")"}, "DELETE",
       "/api/v1/guilds/g1/drive/folders/d1/public-link"},
      {"GuildDriveDownloadFile", {R"("g1")", R"("f1")"}, "GET", "/api/v1/guilds/g1/drive/files/f1/download"},
      {"GuildDriveGrantACL", {R"("g1")", R"({"role_id":7})"}, "POST", "/api/v1/guilds/g1/drive/acl", R"({"role_id":7})"},
      {"GuildDriveListACL", {R"("g1")", R"("folder")", R"("d9")"}, "GET", "/api/v1/guilds/g1/drive/acl/folder/d9"},
      {"GuildDriveRevokeACL", {R"("g1")", R"("folder")", R"("d9")", "7"}, "DELETE",
       "/api/v1/guilds/g1/drive/acl/folder/d9/7"},
      {"GuildDriveRevokeACL", {R"("g1")", R"("file")", R"("d9")", "-1"}, "DELETE",
       "/api/v1/guilds/g1/drive/acl/file/d9/-1"},
  };
  // All cases share one app and one server, so each case compares against the request count taken
  // just before its own call.
  for (const Case& c : cases) {
    // Several cases call the same operation, so the trace adds the last argument to tell them
    // apart.
    SCOPED_TRACE(std::string(c.op) + " " + (c.args.empty() ? "" : c.args.back()));
    const bool refused = c.method.empty();
    // A refusal must not even ask for the token: with an expired one that
    // would send a refresh.
    if (refused) {
      setExpiredSession();
    } else {
      // A valid token means no refresh is needed, so a correct request raises the count by exactly
      // one.
      setToken(std::string(testing::kChatToken));
    }
    const std::size_t before = server.request_count();
    platform::CallResult r = call(c.op, c.args);
    // A refusal still counts as a successful call: it is carried in the envelope's error and
    // status_code, not in r.ok.
    ASSERT_TRUE(r.ok) << r.value;
    if (refused) {
      EXPECT_EQ(r.value, c.target);
      // An unchanged count shows more than "nothing was sent". Even the refresh that the expired
      // token would start did not happen, so the argument was checked before the token was asked
      // for.
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    // Exactly one request means the operation itself went out, with no refresh or retry before it.
    ASSERT_EQ(server.request_count(), before + 1);
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body);
    if (c.bearer == kNoBearer) {
      // Public reads must not leak the signed-in user's token.
      EXPECT_FALSE(sent.header("Authorization"));
    } else {
      EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer " + std::string(c.bearer));
    }
  }
}

// The page's numbers are read as the page's own: one million is "1e+06"
// and 0 is false; nothing is sent and no token is needed.
TEST_F(DriveOperations, PublicLinkFromItemSummary) {
  struct Case {
    const char* summary;
    std::string response;
  } cases[] = {
      {"null", R"({"enabled":false,"is_public":false})"},
      {R"({"is_public":0,"file_id":"f1"})", R"({"enabled":false,"is_public":false})"},
      {R"({"is_public":1,"file_id":1000000,"public_link_allow_download":0,"public_link_token":"T k"})",
       R"({"allow_download":false,"created_at":"","download_url":")" + base() +
           R"(/api/v1/public/drive/T k/download","enabled":true,"expires_at":"","is_public":true,"item_id":"1e+06",)"
           R"("item_type":"","permission":"viewer","token":"T k","updated_at":"","url":")" +
           base() + R"(/api/v1/public/drive/T k"})"},
  };
  // Signed out: any request would still go out unauthenticated, so the zero-count check below is
  // what proves nothing is sent.
  setToken("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    // For "null", every member reads as absent, so the result is the disabled record. In the third
    // case: is_public 1 is true; file_id 1000000 becomes "1e+06"; allow_download 0 is false; token
    // "T k" builds both URLs on base() unescaped; permission "viewer" comes from the summary path.
    platform::CallResult r = call("DrivePublicLinkFromItemSummary", {c.summary});
    ASSERT_TRUE(r.ok) << r.value;
    // The expected records list keys alphabetically, because the envelope text is compared as a
    // whole.
    EXPECT_EQ(r.value, R"({"error":"","response":)" + c.response + R"(,"status_code":200})");
  }
  // Zero requests across all three cases, including the one that produced a full link.
  EXPECT_EQ(server.request_count(), 0u);
  // A summary that is not an object is the wrong shape.
  EXPECT_FALSE(call("DrivePublicLinkFromItemSummary", {"[1]"}).ok);
  // It waits on nothing: the local lane.
  EXPECT_EQ(bindings.find_name("App.DrivePublicLinkFromItemSummary")->lane, platform::kLocalLane);
}

// A successful creation answers the public-link record, also for an empty
// reply; a download's relative URL becomes absolute; a failure is left as
// it came.
TEST_F(DriveOperations, PublicLinksAndDownloadsAreRewrittenOnlyOnSuccess) {
  // permission is "" here, unlike the summary case's "viewer", since only the summary path sets
  // it; the two URLs come from token T alone.
  const std::string linkRecord =
      R"({"allow_download":true,"created_at":"","download_url":")" + base() +
      R"(/api/v1/public/drive/T/download","enabled":true,"expires_at":"","is_public":true,"item_id":"",)"
      R"("item_type":"","permission":"","token":"T","updated_at":"","url":")" + base() + R"(/api/v1/public/drive/T"})";
  // An empty reply carries no token or URL, so every text is empty and only the three flags keep
  // their default true.
  const std::string emptyRecord =
      R"({"allow_download":true,"created_at":"","download_url":"","enabled":true,"expires_at":"","is_public":true,)"
      R"("item_id":"","item_type":"","permission":"","token":"","updated_at":"","url":""})";
  struct Case {
    const char* op;
    std::vector<std::string> args;
    ScriptedResponse answer;
    std::string result;
  } cases[] = {
      {"DriveCreateFilePublicLink", {R"("f1")", "{}"}, reply(201, R"({"public_link":{"token":"T"},"token":"X"})"),
       R"({"error":"","response":)" + linkRecord + R"(,"status_code":201})"},
      {"GuildDriveCreateFolderPublicLink", {R"("g1")", R"("d1")", "{}"}, reply(200, ""),
       R"({"error":"","response":)" + emptyRecord + R"(,"status_code":200})"},
      {"DriveCreatePublicLink", {R"("guild")", R"("g1")", R"("folder")", R"("d1")", "{}"},
       reply(201, R"({"token":"T"})"), R"({"error":"","response":)" + linkRecord + R"(,"status_code":201})"},
      {"GuildDriveCreateFolderPublicLink", {R"("g1")", R"("d1")", "{}"}, reply(403, R"({"token":"T"})"),
       R"({"error":"request failed: status 403","response":null,"status_code":403})"},
      {"DriveCreatePublicLink", {R"("")", R"("")", R"("file")", R"("f1")", "{}"}, reply(500),
       R"({"error":"request failed: status 500","response":null,"status_code":500})"},
      {"DriveDownloadFile", {R"("f1")"}, reply(200, R"({"url":" /api/v1/blob/1 ","size":3})"),
       R"({"error":"","response":{"size":3,"url":")" + base() + R"(/api/v1/blob/1"},"status_code":200})"},
      {"GuildDriveDownloadFile", {R"("g1")", R"("f1")"}, reply(200, R"({"url":"https://cdn.example/x"})"),
       R"({"error":"","response":{"url":"https://cdn.example/x"},"status_code":200})"},
      {"DriveDownloadPublicFolderFile", {R"("T")", R"("f1")"}, reply(200, R"({"url":"files/2"})"),
       R"({"error":"","response":{"url":")" + base() + R"(/files/2"},"status_code":200})"},
      {"DriveDownloadPublicItem", {R"("T")"}, reply(404, R"({"url":"files/2"})"),
       R"({"error":"request failed: status 404","response":null,"status_code":404})"},
  };
  // In order: the nested token T wins over the top-level X; a 403 or 500 gives a null response
  // with the status text. " /api/v1/blob/1 " is trimmed and joined onto base(); a URL with a
  // scheme passes unchanged; "files/2" gains one slash; a 404 is not rewritten.
  for (auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Each case uses up one scripted answer, in the same order as the calls.
    server.enqueue(c.answer);
    platform::CallResult r = call(c.op, c.args);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.result);
  }
}

// The public link's removal answers the revoked-link record whatever the
// service's body held, and an envelope even when no reply came.
TEST_F(DriveOperations, DeletePublicLinkAnswersTheRevokedRecord) {
  // Scope and guild are empty, so this is the personal drive; " FOLDER " is trimmed and
  // case-folded, as item_type "folder" in the record shows.
  const std::vector<std::string> args = {R"("")", R"("")", R"(" FOLDER ")", R"("d9")"};
  // The record is fixed by the arguments alone: item_id and item_type come from them, the three
  // flags are false and ok is true.
  const std::string record =
      R"({"allow_download":false,"enabled":false,"is_public":false,"item_id":"d9","item_type":"folder","ok":true})";
  server.enqueue(reply(204));
  EXPECT_EQ(call("DriveDeletePublicLink", args).value,
            R"({"error":"","response":)" + record + R"(,"status_code":204})");
  // The service's body here, with enabled true and an owner_id, leaves the record unchanged.
  server.enqueue(reply(200, R"({"enabled":true,"owner_id":5})"));
  EXPECT_EQ(call("DriveDeletePublicLink", args).value,
            R"({"error":"","response":)" + record + R"(,"status_code":200})");
  // A failure is not replaced by the record: the response is null and carries the status text.
  server.enqueue(reply(404, "{}"));
  EXPECT_EQ(call("DriveDeletePublicLink", args).value,
            R"({"error":"request failed: status 404","response":null,"status_code":404})");

  // Twice: a connection that dies unanswered may be tried once more.
  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  server.enqueue(dropped);
  server.enqueue(dropped);
  platform::CallResult r = call("DriveDeletePublicLink", args);
  ASSERT_TRUE(r.ok);
  json::Value env;
  ASSERT_FALSE(json::decode(r.value, env)) << r.value;
  ASSERT_TRUE(env.is_object()) << r.value;
  // With both attempts dropped there is no status, so the envelope reports 0, a non-empty error
  // and a null response.
  EXPECT_EQ(env.get("status_code")->as_int64(), 0);
  EXPECT_FALSE(env.get("error")->as_string()->empty());
  EXPECT_TRUE(env.get("response")->is_null());
}

// Statuses where the two drives differ: the personal folder delete, share
// revocation, presign and file delete with a mode accept fewer.
TEST_F(DriveOperations, PersonalAndGuildDrivesAcceptTheirOwnStatuses) {
  // Each case pairs a service answer with the exact envelope expected, or "" for a case that is
  // only partly checked.
  struct Case {
    const char* op;
    std::vector<std::string> args;
    ScriptedResponse answer;
    std::string result;
  } cases[] = {
      {"DriveDeleteFolder", {R"("d1")"}, reply(200, "true"),
       R"({"error":"request failed: status 200","response":false,"status_code":200})"},
      {"GuildDriveDeleteFolder", {R"("g1")", R"("d1")"}, reply(200, "true"),
       R"({"error":"","response":true,"status_code":200})"},
      {"GuildDriveDeleteFolder", {R"("g1")", R"("d1")"}, reply(200, "{}"), ""},
      {"DriveRevokeFileShare", {R"("f1")", R"("12")"}, reply(200),
       R"({"error":"request failed: status 200","response":false,"status_code":200})"},
      {"DriveRevokeFolderShare", {R"("d1")", R"("12")"}, reply(204), R"({"error":"","response":true,"status_code":204})"},
      {"GuildDriveRevokeACL", {R"("g1")", R"("file")", R"("f1")", "7"}, reply(200),
       R"({"error":"","response":true,"status_code":200})"},
      {"DrivePresignFile", {"{}"}, reply(201, "{}"),
       R"({"error":"request failed: status 201","response":null,"status_code":201})"},
      {"GuildDrivePresignFile", {R"("g1")", "{}"}, reply(201, R"({"id":"p"})"),
       R"({"error":"","response":{"id":"p"},"status_code":201})"},
      {"DriveDeleteFileMode", {R"("f1")", R"("")"}, reply(204),
       R"({"error":"request failed: status 204","response":null,"status_code":204})"},
      {"GuildDriveDeleteFileMode", {R"("g1")", R"("f1")", R"("")"}, reply(204),
       R"({"error":"","response":null,"status_code":204})"},
      {"DriveDeleteFile", {R"("f1")"}, reply(200, "{}", {{"Retry-After", "30"}}),
       R"({"error":"","response":true,"status_code":200})"},
  };
  // Personal delete-folder rejects 200 "true" while the guild version accepts it. File share
  // revocation rejects 200 while folder revocation accepts 204. Personal presign rejects 201 and
  // personal delete-with-mode rejects 204, while the guild versions accept both. A Retry-After
  // header does not stop a 200 delete from succeeding.
  for (auto& c : cases) {
    // The same operation repeats, so the status and body identify the case.
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.answer.status) + " " + c.answer.body);
    server.enqueue(c.answer);
    platform::CallResult r = call(c.op, c.args);
    ASSERT_TRUE(r.ok) << r.value;
    if (c.result.empty()) {
      // A body that is no truth value: the decoder's message and false.
      EXPECT_NE(r.value.find(R"("response":false,"status_code":200)"), std::string::npos) << r.value;
      EXPECT_EQ(r.value.find(R"("error":"")"), std::string::npos) << r.value;
    } else {
      EXPECT_EQ(r.value, c.result);
    }
  }
}

// The guild listing logs the query's keys (never their values) before it
// asks for anything, then one line for its outcome.
TEST_F(DriveOperations, GuildListingLogsItsKeysAndOutcome) {
  // Captures log lines for the rest of the test, so the operation's own lines can be read back.
  text::LogCapture log;
  server.enqueue(reply(200, R"({"items":[]})"));
  // The parent ID value is passed so the test can show it never appears in the log; only key names
  // do.
  ASSERT_TRUE(call("GuildDriveListItems", {R"("g1")", R"({"parent_id":"secret-parent","limit":"5"})"}).ok);
  server.enqueue(reply(403));
  ASSERT_TRUE(call("GuildDriveListItems", {R"("g2")", "null"}).ok);
  std::vector<std::string> ours;
  // Only this operation's lines are kept, since other parts of the app may log during the calls.
  for (const std::string& line : log.lines()) {
    if (line.find("GuildDriveListItems") != std::string::npos) ours.push_back(line);
  }
  // The keys are sorted (limit before parent_id) even though the argument listed parent_id first.
  // A null query logs an empty key list.
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "[drive-share] GuildDriveListItems start guildID=g1 query_keys=[limit parent_id]",
                      "[drive-share] GuildDriveListItems success status=200",
                      "[drive-share] GuildDriveListItems start guildID=g2 query_keys=[]",
                      "[drive-share] GuildDriveListItems failed: request failed: status 403",
                  }));
  // A null query adds no query string to the target.
  EXPECT_EQ(server.requests().back().target, "/api/v1/guilds/g2/drive/items");
}

// Signed out, the request goes without a token and the service's refusal
// comes back; with no reply at all the page gets null.
TEST_F(DriveOperations, SignedOutAndUnreachable) {
  // No token: the request is still sent, just without an Authorization header.
  setToken("");
  server.enqueue(reply(401));
  EXPECT_EQ(call("DriveQuota", {}).value,
            R"({"error":"request failed: status 401","response":null,"status_code":401})");
  EXPECT_FALSE(server.requests().back().header("Authorization"));

  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  // Two drops are enough to use up the one retry of an unanswered connection.
  server.enqueue(dropped);
  server.enqueue(dropped);
  // This operation gives the page a bare null, not the status-0 envelope that
  // DriveDeletePublicLink returns.
  EXPECT_EQ(call("DriveListFiles", {"null"}).value, "null");
}

// A successful delete reaches the direct-message images: an image loaded
// from a drive reference is loaded again (its load in flight is replaced by
// a new one), while a failed delete leaves it alone.
TEST_F(DriveOperations, DeletesReloadTheDriveImagesOfDirectMessages) {
  // Atomic because the handler runs on the server's thread while the test thread polls the count.
  std::atomic<int> driveRefLoads{0};
  server.set_handler([&](const tv::testing::RecordedRequest& r) {
    // Every drive-ref image load hangs, so a load stays in flight and only the number of loads
    // started matters.
    if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) {
      ++driveRefLoads;
      ScriptedResponse hang;
      hang.hang = true;
      return hang;
    }
    // The hard delete of f2 fails with 404; every other path succeeds with 204.
    return r.path == "/api/v1/drive/files/f2/hard" ? reply(404) : reply(204);
  });
  // The signed-in user ID, 7, matches the reference's account_id.
  SessionTestAccess::setUserID(app->session(), 7);
  const std::string ref =
      R"({"kind":"drive-ref","id":"5b0c2d4e-7f80-4a1b-9c2d-3e4f5a6b7c8d","dm_id":"9","scope":"user","account_id":"7"})";
  // Retaining the image starts its first drive-ref load.
  ASSERT_TRUE(call("RetainDMImage", {ref, R"("11111111-1111-4111-8111-111111111111")"}).ok);
  auto waitForLoads = [&](int n) {
    // Polls every 5 ms for up to 2000 rounds, about ten seconds, and returns as soon as the count
    // reaches n.
    for (int i = 0; i < 2000 && driveRefLoads.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return driveRefLoads.load();
  };
  ASSERT_EQ(waitForLoads(1), 1);
  // The failed delete must not start a reload; the count stays at 1 until the successful delete.
  EXPECT_EQ(call("DriveHardDeleteFile", {R"("f2")"}).value,
            R"({"error":"request failed: status 404","response":null,"status_code":404})");
  EXPECT_EQ(call("DriveDeleteFile", {R"("f1")"}).value, R"({"error":"","response":true,"status_code":204})");
  // The successful delete replaces the in-flight load with a second one.
  EXPECT_EQ(waitForLoads(2), 2);
  // The app is shut down while the hung loads are still pending.
  app->shutdown();
}

// What the page learns of a local file before it uploads it: the status
// and the extension table only, nothing read, nothing sent.
TEST_F(DriveOperations, LocalFileInfo) {
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory.
  char tmpl[] = "/tmp/tv-drive-info-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is stat'ed.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  // The upper-case ".PDF" is lower-cased to ".pdf" for the table lookup; the five bytes give size
  // 5.
  const std::string pdf = write("report.PDF", "12345");
  // No extension means application/octet-stream whatever the contents; the eight bytes give size
  // 8.
  const std::string png = write("data", "\x89PNG\r\n\x1a\n");
  // In C++ this name is a\b.txt; the backslash stays in the name and appears doubled only in the
  // expected JSON text.
  const std::string text = write("a\\b.txt", "hi");
  struct Case {
    std::string path;
    std::string result;
  } cases[] = {
      {"   ", R"({"error":"file path is required","response":{},"status_code":400})"},
      {dir + "/missing", R"({"error":"stat )" + dir + R"(/missing: no such file or directory","response":{},"status_code":400})"},
      {dir, R"({"error":"selected path is a directory","response":{},"status_code":400})"},
      {pdf, R"({"error":"","response":{"content_type":"application/pdf","name":"report.PDF","path":")" + pdf +
                R"(","size":5},"status_code":200})"},
      // No sniffing here: a PNG without an extension is only bytes.
      {png, R"({"error":"","response":{"content_type":"application/octet-stream","name":"data","path":")" + png +
                R"(","size":8},"status_code":200})"},
      // A backslash is part of a Linux file name.
      {text, R"({"error":"","response":{"content_type":"text/plain; charset=utf-8","name":"a\\b.txt","path":")" +
                 dir + R"(/a\\b.txt","size":2},"status_code":200})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The path travels as one JSON string argument, as the page sends it; "   " trims to empty and
    // is refused.
    platform::CallResult r = call("DriveLocalFileInfo", {jsonText(c.path)});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.result);
  }
  // A FIFO is not opened, so nothing waits for a writer.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Only a stat is done, so a FIFO returns 200 at once; opening it would block until a writer
  // came.
  EXPECT_NE(call("DriveLocalFileInfo", {jsonText(fifo)}).value.find(R"("status_code":200)"), std::string::npos);
  // Neither the file checks nor the FIFO sent anything to the server.
  EXPECT_EQ(server.request_count(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::app
