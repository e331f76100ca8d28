// The chat-service operations as the front end calls them: by name through
// the bound-operation table, with JSON argument texts, against a loopback
// HTTPS chat service, through the shared API client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/app.h"
#include "app/tests/chat_app_fixture.h"
#include "app/app_bindings.h"
#include "app/http/desktop_cookies.h"
#include "app/http/desktop_http.h"
#include "internal/encoding/base64.h"
#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// A bearer token valid until 2100 (the client never checks its signature).
constexpr std::string_view kToken = testing::kChatToken;

// Uses the shared chat fixture unchanged, with its loopback server, token and bound operations.
class ChatOperations : public testing::ChatAppFixture {};

// The guild operations of the table, from the front end.
TEST_F(ChatOperations, GuildRowsFromTheFrontEnd) {
  // The expected ban error is whatever identity::Int reports for "0", so the row follows that
  // parser instead of a fixed text.
  const std::string banError = identity::Int("0").err.message();
  // Each row scripts one answer and checks the request and the JSON envelope. In the rows, a large
  // owner_id comes back as a string and 1.50 keeps its written form. A 404's body is replaced by
  // null, and ".." is refused before sending. DeleteGuild counts 204 as success but reports a 200
  // as a failure. Retry-After becomes retry_after_seconds, empty query values are dropped, and
  // invite codes are escaped untrimmed.
  struct Case {
    const char* name;
    platform::CallArgs args;
    ScriptedResponse answer;
    std::string method;  // "" when nothing may be sent
    std::string target;
    std::string body;
    std::string result;
  } cases[] = {
      {"GetGuild", {R"("g1")"}, reply(200, R"({"id":"g1","owner_id":123456789012345678,"n":1.50})"), "GET",
       "/api/v1/guilds/g1", "",
       R"({"error":"","response":{"id":"g1","n":1.50,"owner_id":"123456789012345678"},"status_code":200})"},
      {"GetGuild", {R"("g1")"}, reply(404, R"({"secret":"x"})"), "GET", "/api/v1/guilds/g1", "",
       R"({"error":"request failed: status 404","response":null,"status_code":404})"},
      {"GetGuild", {R"("a/b#c")"}, reply(200, "{}"), "GET", "/api/v1/guilds/a%2Fb%23c", "",
       R"({"error":"","response":{},"status_code":200})"},
      {"GetGuild", {R"("..")"}, reply(200, "{}"), "", "", "",
       R"({"error":"path segment \"..\" not allowed","response":null,"status_code":400})"},
      {"UpdateGuild", {R"("g1")", R"({"name":"New","position":12345678901234567890})"},
       reply(200, R"({"id":"g1"})"), "PATCH", "/api/v1/guilds/g1", R"({"name":"New","position":12345678901234567890})",
       R"({"error":"","response":{"id":"g1"},"status_code":200})"},
      {"UpdateGuild", {R"("g1")", "null"}, reply(200, "{}"), "PATCH", "/api/v1/guilds/g1", "null",
       R"({"error":"","response":{},"status_code":200})"},
      {"DeleteGuild", {R"("g1")"}, reply(204), "DELETE", "/api/v1/guilds/g1", "",
       R"({"error":"","response":true,"status_code":204})"},
      {"DeleteGuild", {R"("g1")"}, reply(200, "true"), "DELETE", "/api/v1/guilds/g1", "",
       R"({"error":"request failed: status 200","response":false,"status_code":200})"},
      {"LeaveGuild", {R"("g1")"}, reply(204), "DELETE", "/api/v1/guilds/g1/leave", "",
       R"({"error":"","response":true,"status_code":204})"},
      {"LeaveGuild", {R"("abc#")"}, reply(204), "DELETE", "/api/v1/guilds/abc%23/leave", "",
       R"({"error":"","response":true,"status_code":204})"},
      {"LeaveGuild", {R"("g1")"}, reply(429, "", {{"Retry-After", "30"}}), "DELETE", "/api/v1/guilds/g1/leave", "",
       R"({"error":"request failed: status 429","response":false,"retry_after_seconds":30,"status_code":429})"},
      {"BanGuildMember", {R"("g1")", R"("42")"}, reply(204), "POST", "/api/v1/guilds/g1/ban/42", "",
       R"({"error":"","response":true,"status_code":204})"},
      {"BanGuildMember", {R"("g1")", R"("0")"}, reply(204), "", "", "",
       R"({"error":")" + banError + R"(","response":false,"status_code":400})"},
      {"BanGuildMember", {R"("g1")", R"("4a")"}, reply(204), "", "", "",
       R"({"error":")" + identity::Int("4a").err.message() + R"(","response":false,"status_code":400})"},
      // Rows of other guild areas take the same path: role IDs as JSON numbers,
      // query objects, codes as one segment, role membership never a false success.
      {"GetGuildRole", {R"("g1")", "-1"}, reply(200, R"({"id":-1})"), "GET", "/api/v1/guilds/g1/roles/-1", "",
       R"({"error":"","response":{"id":-1},"status_code":200})"},
      {"AddGuildRoleMember", {R"("g1")", "5", R"("7")"}, reply(403, R"({"error":"no"})"), "POST",
       "/api/v1/guilds/g1/roles/5/members/7", "",
       R"({"error":"request failed: status 403","response":false,"status_code":403})"},
      {"AddGuildRoleMember", {R"("g1")", "5", R"("7")"}, reply(201, R"({"ok":1})"), "POST",
       "/api/v1/guilds/g1/roles/5/members/7", "", R"({"error":"","response":true,"status_code":201})"},
      {"ListGuildUsersWithQuery", {R"("g1")", R"({"include_inactive":"true","x":""})"}, reply(200, "[]"), "GET",
       "/api/v1/guilds/g1/users?include_inactive=true", "", R"({"error":"","response":[],"status_code":200})"},
      {"JoinGuildInvitationLink", {R"(" c/d ")"}, reply(200, "{}"), "POST", "/api/v1/invite-links/%20c%2Fd%20/join",
       "", R"({"error":"","response":{},"status_code":200})"},
      {"CreateGuildInvite", {R"("g1")", R"("012")", "{}"}, reply(201), "", "", "",
       R"({"error":")" + identity::Int("012").err.message() + R"(","response":null,"status_code":400})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // A reply is queued only for rows that should reach the server.
    if (!c.method.empty()) server.enqueue(c.answer);
    std::size_t before = server.request_count();
    auto r = call(c.name, c.args);
    // The call itself succeeds even for HTTP failures; those are carried inside the envelope text.
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.result);
    if (c.method.empty()) {
      // Rows refused locally must not reach the server.
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    ASSERT_EQ(server.request_count(), before + 1);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body);
    // Each sent request carries the fixture's bearer token and the identity-version header.
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(sent.header("X-Tromvale-Identity-Version"), "2");
  }
}

TEST_F(ChatOperations, SignedOutSendsNoAuthorizationAndNoAnswerIsNull) {
  // With an empty token, requests go out without any Authorization header.
  setToken("");
  server.enqueue(reply(200, "{}"));
  auto r = call("GetGuild", {R"("g1")"});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(server.requests()[0].header("Authorization").has_value());

  // Every connection dropped without an answer (a reused connection that
  // dies is retried once by the transport).
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse drop;
    drop.drop_without_answer = true;
    return drop;
  });
  // When no answer ever arrives, LeaveGuild's result is the JSON text null, not an envelope.
  auto n = call("LeaveGuild", {R"("g1")"});
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value, "null");
}

// Arguments that are not valid JSON, or not the JSON type an operation expects, fail the call
// itself, before any request. For example, a guild ID as a number, a body that is an array or a
// string, a role ID as a string or a fraction, or a member query that is an object or an array.
TEST_F(ChatOperations, ArgumentsOfTheWrongShapeRejectTheCall) {
  struct Case {
    const char* name;
    platform::CallArgs args;
  } cases[] = {
      {"GetGuild", {"5"}},
      {"GetGuild", {"{"}},
      {"UpdateGuild", {R"("g")", "[1]"}},
      {"UpdateGuild", {R"("g")", R"("text")"}},
      {"BanGuildMember", {R"("g")", "42"}},
      {"GetGuildRole", {R"("g")", R"("5")"}},
      {"GetGuildRole", {R"("g")", "5.5"}},
      {"ListGuildMembers", {R"("g")", R"({"limit":50})"}},
      {"ListGuildMembers", {R"("g")", R"(["a"])"}},
  };
  for (auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args.back();
  }
  EXPECT_EQ(server.request_count(), 0u);

  // Absent arguments read as empty: an empty guild ID is refused locally.
  auto r = call("GetGuild", {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, R"({"error":"empty path segment","response":null,"status_code":400})");
}

TEST_F(ChatOperations, GuildListAndOrder) {
  text::LogCapture log;
  server.set_handler([](const RecordedRequest&) { return reply(200, R"([{"id":"g1"},{"id":"g2"}])"); });
  auto plain = call("GetMyGuilds", {});
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.value, R"({"error":"","response":[{"id":"g1"},{"id":"g2"}],"status_code":200})");
  // Passing true adds include_notification_settings=true to the query. The plain list sends no
  // query.
  auto withSettings = call("GetMyGuildsWithSettings", {"true"});
  ASSERT_TRUE(withSettings.ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/guild/mine");
  EXPECT_EQ(reqs[1].target, "/api/v1/guild/mine?include_notification_settings=true");
  // Each list response is logged with its status, entry count and settings flag.
  EXPECT_TRUE(log.contains("[guilds] list response status=200 count=2 include_notification_settings=false"));
  EXPECT_TRUE(log.contains("[guilds] list response status=200 count=2 include_notification_settings=true"));

  // The order: trimmed, blanks skipped, duplicates refused, letter case kept.
  struct Case {
    const char* arg;
    std::string result;  // "" when sent
    std::string body;
  } cases[] = {
      {R"([" a ","a"])", R"({"error":"guild_ids contains duplicate guilds","response":[],"status_code":400})", ""},
      {R"(["x"," x","y","y"])", R"({"error":"guild_ids contains duplicate guilds","response":[],"status_code":400})",
       ""},
      {"[]", R"({"error":"guild_ids is required","response":[],"status_code":400})", ""},
      {R"([" ","",null])", R"({"error":"guild_ids is required","response":[],"status_code":400})", ""},
      {"null", R"({"error":"guild_ids is required","response":[],"status_code":400})", ""},
      {R"(["b"," a ","A"])", "", R"({"guild_ids":["b","a","A"]})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.arg);
    std::size_t before = server.request_count();
    auto r = call("SaveMyGuildPositions", {c.arg});
    ASSERT_TRUE(r.ok) << r.value;
    if (!c.result.empty()) {
      EXPECT_EQ(r.value, c.result);
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    ASSERT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(server.requests().back().method, "PATCH");
    EXPECT_EQ(server.requests().back().target, "/api/v1/guild/mine/positions");
    EXPECT_EQ(server.requests().back().body, c.body);
  }
  // A non-string entry fails the call itself, unlike null entries, which are skipped.
  EXPECT_FALSE(call("SaveMyGuildPositions", {"[1]"}).ok);

  // A refused order keeps the error; no answer at all is a 500 with an empty list.
  server.set_handler([](const RecordedRequest&) { return reply(409, "{}"); });
  EXPECT_EQ(call("SaveMyGuildPositions", {R"(["a"])"}).value,
            R"({"error":"request failed: status 409","response":null,"status_code":409})");
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse drop;
    drop.drop_without_answer = true;
    return drop;
  });
  // When no answer arrives, these two operations return an envelope with status 500, an error text
  // and an empty list, unlike GetGuild-style rows, which return null.
  for (const char* op : {"GetMyGuilds", "SaveMyGuildPositions"}) {
    auto r = call(op, {R"(["a"])"});
    ASSERT_TRUE(r.ok);
    json::Value env;
    // decode's result tests false when parsing succeeded.
    ASSERT_FALSE(json::decode(r.value, env));
    EXPECT_EQ(env.get("status_code")->as_int64(), 500) << op;
    EXPECT_FALSE(env.get("error")->as_string().value_or("").empty()) << op;
    EXPECT_EQ(*env.get("response"), json::Value::array()) << op;
  }
}

// A folder of files made for one test, removed afterwards.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX of the template in place, so tmpl then names the created folder.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-guild-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  // Removes the folder together with every file a test wrote into it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Writes the bytes unchanged in binary mode and returns the file's full path.
  std::string file(std::string_view name, std::string_view bytes) const {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // path("") names the folder itself, which the folder case uses as a file argument.
  std::string path(std::string_view name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

struct Part {
  std::string headers;
  std::string content;
};

// Splits a multipart body on the boundary taken from Content-Type. Each part's headers run through
// the CRLF before the blank line, and its content runs up to the CRLF that precedes the next
// delimiter. For example, "--B\r\nH: v\r\n\r\nxy\r\n--B--" gives headers "H: v\r\n" and content
// "xy". The closing "--B--" ends the walk.
std::vector<Part> partsOf(const RecordedRequest& r) {
  std::string ct = r.header("Content-Type").value_or("");
  // 9 is the length of "boundary=".
  std::string boundary = ct.substr(ct.find("boundary=") + 9);
  std::vector<Part> out;
  std::string sep = "--" + boundary;
  std::size_t pos = r.body.find(sep);
  while (pos != std::string::npos) {
    pos += sep.size();
    if (r.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    std::size_t next = r.body.find("\r\n" + sep, pos);
    if (next == std::string::npos) break;
    std::string part = r.body.substr(pos, next - pos);
    std::size_t blank = part.find("\r\n\r\n");
    out.push_back({part.substr(0, blank + 2), part.substr(blank + 4)});
    // Skips the CRLF so pos lands on the next delimiter.
    pos = next + 2;
  }
  return out;
}

// The explicit length 8 keeps the embedded NUL bytes that a plain C-string constructor would stop
// at. The test expects these bytes to be accepted as an image and sent unchanged.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);

// Quotes a path as JSON string text, so paths with special characters are escaped in field texts
// and in expected errors.
std::string jsonText(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

TEST_F(ChatOperations, CreateGuildChecksItsAssetsBeforeSending) {
  TempDir dir;
  std::string textFile = dir.file("notes.txt", "just some words");
  std::string pngFile = dir.file("banner.png", kPNG);
  std::string emptyFile = dir.file("empty.png", "");
  std::string bigFile = dir.path("huge.png");
  {
    // Sparse: a size far beyond the limit without writing it.
    int fd = ::open(bigFile.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Makes an 8 GiB sparse file, so the size check can be tested without writing the data.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{8} << 30), 0);
    ::close(fd);
  }
  std::string fifo = dir.path("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 2097152 bytes is exactly 2 MiB: b64Limit must be accepted, and one byte more must be refused.
  std::string limit(2097152, 'a');
  std::string b64Limit = encoding::base64_encode(limit);
  std::string b64Over = encoding::base64_encode(limit + "a");

  // Every case is refused with a 400 before sending. Both snake_case and camelCase keys are read,
  // and a blank or null name counts as missing. The file is judged by its content, not its
  // extension, and a FIFO or folder is refused as not a regular file. The huge file is refused on
  // size alone.
  struct Case {
    const char* name;
    std::string fields;
    std::string error;  // the 400 text
  } cases[] = {
      {"no name", R"({"name":"  "})", "name is required"},
      {"name null", R"({"name":null,"spacesRegion":"fra1"})", "name is required"},
      {"image over the limit", R"({"name":"g","image_data_b64":")" + b64Over + R"("})", "image exceeds 2MB limit"},
      {"data URL ending in its comma", R"({"name":"g","imageDataB64":"data:image/png;base64,"})",
       "invalid image image data"},
      {"not Base64", R"({"name":"g","banner_data_b64":"***"})", "invalid banner image data"},
      {"given type is no image", R"({"name":"g","image_data_b64":"aGk=","image_mime":"text/plain"})",
       "image must be an image"},
      {"text file", R"({"name":"g","image_path":)" + jsonText(textFile) + "}", "image must be an image"},
      {"missing file", R"({"name":"g","imagePath":)" + jsonText(dir.path("nope.png")) + "}",
       "open " + dir.path("nope.png") + ": no such file or directory"},
      {"empty file", R"({"name":"g","banner_path":)" + jsonText(emptyFile) + "}", "banner file is empty"},
      {"huge file", R"({"name":"g","image_file_path":)" + jsonText(bigFile) + "}", "image exceeds 2MB limit"},
      {"FIFO", R"({"name":"g","image_path":)" + jsonText(fifo) + "}", "read " + fifo + ": not a regular file"},
      {"folder", R"({"name":"g","bannerPath":)" + jsonText(dir.path("")) + "}",
       "read " + dir.path("") + ": is a directory"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("CreateGuild", {c.fields});
    ASSERT_TRUE(r.ok) << r.value;
    // Asset refusals answer with an empty object as the response, not null.
    EXPECT_EQ(r.value, R"({"error":)" + jsonText(c.error) + R"(,"response":{},"status_code":400})");
  }
  EXPECT_EQ(server.request_count(), 0u);

  // Accepted forms, and what goes over the wire.
  struct Sent {
    const char* name;
    std::string fields;
    std::vector<std::string> headers;  // of every part, in order
    std::vector<std::string> contents;
  } sent[] = {
      {"name as a number, region", R"({"name":42,"spaces_region":" fra1 ","other":"x"})",
       {"Content-Disposition: form-data; name=\"name\"\r\n",
        "Content-Disposition: form-data; name=\"spaces_region\"\r\n"},
       {"42", "fra1"}},
      {"image at the limit, default name and type",
       R"({"name":"g","image_data_b64":")" + b64Limit + R"(","image_path":"/no/such/file"})",
       {"Content-Disposition: form-data; name=\"name\"\r\n",
        "Content-Disposition: form-data; name=\"image\"; filename=\"guild-image.png\"\r\n"
        "Content-Type: image/png\r\n"},
       {"g", limit}},
      {"data URL banner and a file image",
       R"({"name":"g","bannerDataB64":"  data:image/png;base64, aGk= ","imagePath":)" + jsonText(pngFile) + "}",
       {"Content-Disposition: form-data; name=\"name\"\r\n",
        "Content-Disposition: form-data; name=\"image\"; filename=\"banner.png\"\r\nContent-Type: image/png\r\n",
        "Content-Disposition: form-data; name=\"banner\"; filename=\"guild-banner.png\"\r\n"
        "Content-Type: image/png\r\n"},
       {"g", kPNG, "hi"}},
      {"given name and type", R"({"name":"g","image_data_b64":"aGk=","imageName":"a.gif","imageContentType":"IMAGE/GIF"})",
       {"Content-Disposition: form-data; name=\"name\"\r\n",
        "Content-Disposition: form-data; name=\"image\"; filename=\"a.gif\"\r\nContent-Type: IMAGE/GIF\r\n"},
       {"g", "hi"}},
  };
  server.set_handler([](const RecordedRequest&) { return reply(201, R"({"id":"new"})"); });
  for (auto& c : sent) {
    SCOPED_TRACE(c.name);
    std::size_t before = server.request_count();
    auto r = call("CreateGuild", {c.fields});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"error":"","response":{"id":"new"},"status_code":201})");
    ASSERT_EQ(server.request_count(), before + 1);
    auto req = server.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/guilds");
    EXPECT_EQ(req.header("Authorization"), "Bearer " + std::string(kToken));
    // Splits the recorded body so each part's headers and content are checked separately.
    auto parts = partsOf(req);
    ASSERT_EQ(parts.size(), c.headers.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].headers, c.headers[i]) << i;
      EXPECT_EQ(parts[i].content, c.contents[i]) << i;
    }
  }

  // The service's refusal keeps its status; no answer is null.
  server.set_handler([](const RecordedRequest&) { return reply(422, R"({"secret":"x"})"); });
  EXPECT_EQ(call("CreateGuild", {R"({"name":"g"})"}).value,
            R"({"error":"request failed: status 422","response":null,"status_code":422})");
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse drop;
    drop.drop_without_answer = true;
    return drop;
  });
  EXPECT_EQ(call("CreateGuild", {R"({"name":"g"})"}).value, "null");
  // A field text that is not a JSON object fails the call itself.
  EXPECT_FALSE(call("CreateGuild", {"[]"}).ok);
}

// Where each kind of operation runs: a call that touches no network never
// waits behind a service, and each remote service fills only its own lane.
TEST_F(ChatOperations, EachOperationRunsOnItsServicesLane) {
  struct Case {
    std::string_view operation;
    std::string_view lane;
  } const cases[] = {
      {"GetGuild", "chat"},               // a row: its descriptor's lane
      {"CreateGuildChannel", "chat"},     // a row of another chat area
      {"GetMyGuilds", "chat"},            // hand-written chat call
      {"CreateGuild", "chat"},
      {"GuildUploadImagePath", "chat"},
      {"LoginWithEmail", "account"},      // the account service
      {"SignUp", "account"},
      {"ResetForgottenPassword", "account"},
      {"IsLoggedIn", "local"},            // no network at all
      {"GetChatBaseURL", "local"},
      {"GetOnlineContacts", "local"},
      {"UpdateNotificationChatContext", "local"},
      {"MarkNotificationAsRead", "cable"},  // may write on a stuck cable
      {"StartSubscription", "local"},       // only logs
      {"GetOAuthLoginURL", "local"},
      {"ConnectToWS", ""},                // a whole realtime session: shared lane
      {"GuildImagePreviewPath", "shared"},  // reads a local file of any size
  };
  // Each bound entry carries the lane its calls run on, looked up by the same "App." name the
  // front end uses.
  for (const Case& c : cases) {
    const auto* entry = bindings.find_name("App." + std::string(c.operation));
    ASSERT_NE(entry, nullptr) << c.operation;
    EXPECT_EQ(entry->lane, c.lane) << c.operation;
  }
}

}  // namespace
}  // namespace tv::app
