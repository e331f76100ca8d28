// The attachment and drive-reference operations as the front end calls
// them, by name, against the loopback chat service (and nginx as object
// storage), with the image store's notices recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/realtime/outbound_send.h"
#include "app/attachments/attachments_area.h"
#include "app/tests/chat_app_fixture.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/call_lanes.h"
#include "tests/support/nginx_server.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using tv::testing::ScriptedResponse;

// Every scripted reply built here is labelled as JSON, so the client under test parses its body
// into the envelope's response.
ScriptedResponse json(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// Turns a raw string into a JSON string literal, the form call arguments take; encode reports an
// error by returning something true, so EXPECT_FALSE checks that encoding worked.
std::string jsonText(std::string_view s) {
  std::string out;
  EXPECT_FALSE(json::encode(json::Value(s), out));
  return out;
}

// The fake clock drives a browse registry of the test's own, which the App is given, so a test can
// count the browse calls still open.
class AttachmentOperations : public testing::ChatAppFixture {
 protected:
  FakeClock clock;
  BrowseRequestRegistry registry{clock};
  // Called before the App is built; without it the App would keep its own registry and activeCount
  // would say nothing about it.
  void configure(App::Options& options) override { options.browseRequests = &registry; }

  // The area once more, bound to a table of its own, with the image store's
  // notices recorded instead of sent.
  struct Notice {
    std::string message, attachment;
    bool deleted;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of notices.
    bool operator==(const Notice&) const = default;
  };
  // The invalidate callback writes notices and the test reads them, each time holding this mutex.
  std::mutex noticesMu;
  std::vector<Notice> notices;
  std::unique_ptr<Attachments> recorded;
  platform::Bindings recordedBindings;
  Emitter emitter;
  // Built by hand: only the token, context, base-URL and client hooks reach the fixture's App, so
  // requests still go to the same loopback server; every other hook returns a fixed value or does
  // nothing.
  std::unique_ptr<AreaServices> services;

  void SetUp() override {
    ChatAppFixture::SetUp();
    App* a = app.get();
    services = std::make_unique<AreaServices>(AreaServices{
        emitter, clock, [a] { return a->session().GetAccessToken(); }, [] { return std::uint64_t{0}; },
        [] { return std::int64_t{0}; }, [a] { return a->context(); },
        [](std::string, std::function<void(const Context&)>) { return false; },
        [a](rows::BaseURL which) { return a->services().serviceBaseURL(which); },
        [a](rows::ClientKind which) { return a->services().client(which); },
        [](const json::Value&) { return std::string("unused"); }, [] { return nullptr; }, [](std::string_view) {},
        [](json::Value&, const OutboundSendSteps&) { return std::string("unused"); }});
    // The second area shares the App's browse requests so cancelling still works, and its
    // image-store link records each notice instead of sending it.
    recorded = std::make_unique<Attachments>(
        *services,
        Attachments::Links{&app->browseRequests(), [this](const std::string& m, const std::string& a, bool d) {
                             std::lock_guard lock(noticesMu);
                             notices.push_back({m, a, d});
                           }});
    // The area binds into its own table, apart from the App's, so callRecorded reaches this
    // instance and its recorded notices.
    recorded->addOperations(recordedBindings);
    // seal reports an error by returning something true, so this asserts the table sealed cleanly.
    ASSERT_FALSE(recordedBindings.seal());
  }

  // The entry is dereferenced unchecked, so only names the area binds may be passed.
  platform::CallResult callRecorded(std::string_view name, const platform::CallArgs& args) {
    return recordedBindings.find_name("App." + std::string(name))->op(args);
  }

  // Each fixture gets a fresh directory from mkdtemp, and the destructor removes it with
  // everything the test wrote there.
  std::filesystem::path dir = [] {
    char pattern[] = "/tmp/tv-attach-test-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  ~AttachmentOperations() override { std::filesystem::remove_all(dir); }

  // Writes the bytes, which may be none, and returns the path as a string, ready for jsonText.
  std::string file(const std::string& name, const std::string& bytes) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

// Every operation that talks to the chat service runs on the "chat" lane; the local file
// information alone runs on the local lane.
TEST_F(AttachmentOperations, EveryOperationIsBoundOnItsLane) {
  const char* remote[] = {"AttachmentUploadPath", "AttachmentUploadBase64", "AttachmentPresign",
                          "AttachmentComplete", "AttachmentGet", "AttachmentList", "AttachmentCounts",
                          "AttachmentDelete", "AttachmentSetStarred", "AttachmentUpdateRetention",
                          "AttachmentGetPreferences", "AttachmentUpdatePreferences", "AttachmentDownload",
                          "ChatAttachDrive", "ChatDownloadDriveRef", "DriveSendToUser"};
  for (const char* name : remote) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->lane, "chat") << name;
  }
  EXPECT_EQ(bindings.find_name("App.AttachmentLocalFileInfo")->lane, platform::kLocalLane);
}

// The plain rows send the page's bodies unchanged; a path ID is escaped ("a/1" becomes a%2F1), and
// the starred flag is wrapped as {"is_starred":true}.
TEST_F(AttachmentOperations, PlainCallsGoAsThePageGaveThem) {
  const struct {
    const char* name;
    platform::CallArgs args;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"AttachmentPresign", {R"({"name":"a"})"}, "POST", "/api/v1/attachments/presign", R"({"name":"a"})"},
      {"AttachmentComplete", {R"({"attachment_id":5})"}, "POST", "/api/v1/attachments/complete",
       R"({"attachment_id":5})"},
      {"AttachmentGet", {R"("a/1")"}, "GET", "/api/v1/attachments/a%2F1", ""},
      {"AttachmentSetStarred", {R"("7")", "true"}, "PATCH", "/api/v1/attachments/7/star", R"({"is_starred":true})"},
      {"AttachmentGetPreferences", {}, "GET", "/api/v1/attachments/preferences", ""},
      {"AttachmentUpdatePreferences", {R"({"x":1})"}, "PATCH", "/api/v1/attachments/preferences", R"({"x":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting requests before each case shows that each call sends exactly one request.
    const std::size_t before = server.request_count();
    server.enqueue(json(200, R"({"ok":true})"));
    platform::CallResult r = call(c.name, c.args);
    ASSERT_TRUE(r.ok) << r.value;
    // The envelope always carries error, response and status_code, with an empty error on success.
    EXPECT_EQ(r.value, R"({"error":"","response":{"ok":true},"status_code":200})");
    ASSERT_EQ(server.request_count(), before + 1);
    const auto req = server.requests().back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Authorization"), "Bearer " + std::string(testing::kChatToken));
  }
}

// Two lists under the same _request_id: the second abandons the first, and neither request carries
// the ID to the server.
TEST_F(AttachmentOperations, TheBrowseIDNeverGoesOnAndANewerCallCancelsTheOlder) {
  server.set_handler([](const tv::testing::RecordedRequest& r) {
    ScriptedResponse out = json(200, R"({"items":[]})");
    // The first list waits until it is abandoned.
    if (r.query.find("page=1") != std::string::npos) out.hang = true;
    return out;
  });
  auto first = std::async(std::launch::async, [&] {
    return call("AttachmentList", {R"("42")", R"({"_request_id":"view","page":"1"})"});
  });
  // Waiting for the first request makes its order against the second one certain.
  ASSERT_TRUE(server.wait_for_requests(1));
  platform::CallResult second = call("AttachmentList", {R"("42")", R"({"_request_id":"view","page":"2"})"});
  EXPECT_EQ(second.value, R"({"error":"","response":{"items":[]},"status_code":200})");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the older list was not cancelled";
  // An abandoned call has no reply, and its result is null rather than an envelope.
  EXPECT_EQ(first.get().value, "null");
  // _request_id is dropped from the forwarded query; only page goes on.
  EXPECT_EQ(server.requests()[0].target, "/api/v1/users/42/attachments?page=1");
  EXPECT_EQ(server.requests()[1].target, "/api/v1/users/42/attachments?page=2");

  // CancelBrowseRequest ends the counts, and the download (lookup included).
  for (const char* name : {"AttachmentCounts", "AttachmentDownload", "ChatDownloadDriveRef"}) {
    SCOPED_TRACE(name);
    // Every request hangs here, so only CancelBrowseRequest can end these calls.
    server.set_handler([](const tv::testing::RecordedRequest&) {
      ScriptedResponse out;
      out.hang = true;
      return out;
    });
    const std::size_t before = server.request_count();
    auto pending = std::async(std::launch::async, [&] {
      return call(name, {R"("9")", R"({"_request_id":"leave","scope":"dm"})"});
    });
    ASSERT_TRUE(server.wait_for_requests(before + 1));
    // The download looks the attachment up first, under the same call.
    const auto sent = server.requests().back();
    // The download looks the attachment up first, with no query, under the same browse call; the
    // other two forward scope=dm without the ID.
    if (std::string_view(name) == "AttachmentDownload") {
      EXPECT_EQ(sent.target, "/api/v1/attachments/9");
    } else {
      EXPECT_EQ(sent.query, "scope=dm");
    }
    // The cancel names the page's ID "leave", not the call.
    ASSERT_TRUE(call("CancelBrowseRequest", {R"("leave")"}).ok);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get().value, "null");
  }
  // Every browse call, answered or cancelled, has to leave the registry, or activeCount stays
  // above zero.
  EXPECT_EQ(registry.activeCount(), 0u) << "a browse call was not released";
}

// Each refusal is a local 400 envelope with an empty response, built before any request goes out.
TEST_F(AttachmentOperations, LocalFilesThatCannotBeUploadedAreRefusedBeforeAnythingIsSent) {
  const std::string fifo = (dir / "pipe").string();
  // The FIFO must be refused without its open waiting for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir / "missing.png").string();
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {" \t ", "file path is required"},
      {file("empty.txt", ""), "invalid attachment file"},
      {fifo, "invalid attachment file"},
      {dir.string(), "invalid attachment file"},
      {missing, "open " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The options are JSON text ("{}"), and the path goes as a JSON string.
    platform::CallResult r = call("AttachmentUploadPath", {std::string("{}"), jsonText(c.path)});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"error":")" + c.error + R"(","response":{},"status_code":400})");
  }
  // An option that is no number: no reply at all, and nothing sent.
  platform::CallResult r = call("AttachmentUploadPath", {std::string(R"({"dm_id":"abc"})"), jsonText(file("a.txt", "x"))});
  EXPECT_EQ(r.value, "null");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AttachmentOperations, AnUploadFromAPathGoesThroughPresignObjectStorageAndComplete) {
  // nginx stands in for object storage over plain HTTP/1.1, and the presigned PUT goes to it
  // rather than to the chat service.
  tv::testing::NginxServer storage{{.http2 = false, .pki = nullptr, .server_config = ""}};
  // The PNG signature followed by 5000 filler bytes gives 5008 bytes; "picture" has no extension,
  // so its type comes from sniffing the head.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'p');
  const std::string notes = "plain words";
  std::string putURL;
  server.set_handler([&storage](const tv::testing::RecordedRequest& r) {
    if (r.path == "/api/v1/attachments/presign") {
      // Each case gets its own object, chosen by whether the presign body names "notes".
      const std::string object = r.body.find("notes") != std::string::npos ? "/obj/notes" : "/obj/pic";
      return json(200, R"({"put_url":")" + storage.url(object) + R"(","attachment_id":77})");
    }
    if (r.path == "/api/v1/attachments/complete") return json(200, R"({"id":"done"})");
    // Any other path gets a 404, so an unexpected request would show up as a failure.
    return json(404, "");
  });
  // No extension: sniffed. A text file: its charset, as the drive labels it.
  const struct {
    std::string name, bytes, type, object;
  } cases[] = {
      {"picture", png, "image/png", "/obj/pic"},
      {"notes.txt", notes, "text/plain; charset=utf-8", "/obj/notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    platform::CallResult r =
        call("AttachmentUploadPath", {std::string(R"({"dm_id":"12","context":"dm"})"), jsonText(file(c.name, c.bytes))});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"error":"","response":{"id":"done"},"status_code":200})");
    // The stored object equals the whole file, so reading the head for sniffing did not move the
    // upload's starting point.
    EXPECT_EQ(storage.file(c.object), c.bytes);
    auto reqs = server.requests();
    // Only presign and complete reach the chat service; the PUT goes to storage.
    ASSERT_EQ(reqs.size(), before + 2);
    // In the presign body dm_id "12" becomes the number 12, the keys are sorted, and size is the
    // byte count: 5008 for the picture and 11 for "plain words".
    EXPECT_EQ(reqs[before].body, R"({"content_type":")" + c.type + R"(","context":"dm","dm_id":12,"name":")" +
                                     c.name + R"(","size":)" + std::to_string(c.bytes.size()) + "}");
  }
}

// A presign reply without an upload address, and object storage refusing
// the bytes, both end the upload with the presign envelope and the reason;
// complete is never asked.
TEST_F(AttachmentOperations, AnUploadThatCannotReachObjectStorageFails) {
  // Storage answers 403 for anything under /forbidden/, which the second case's put_url points to.
  tv::testing::NginxServer storage{
      {.http2 = false, .pki = nullptr, .server_config = "location /forbidden/ { return 403; }"}};
  const struct {
    std::string presign;
    std::string error;
  } cases[] = {
      {"{}", "attachment presign response is incomplete"},
      {R"({"put_url":")" + storage.url("/forbidden/o") + R"(","attachment_id":5})",
       "object storage upload returned 403"},
  };
  const std::string path = file("a.txt", "words");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::size_t before = server.request_count();
    // Only a presign reply is queued; a request count of before + 1 afterwards shows that complete
    // was never asked.
    server.enqueue(json(200, c.presign));
    platform::CallResult r = call("AttachmentUploadPath", {std::string("{}"), jsonText(path)});
    ASSERT_TRUE(r.ok) << r.value;
    json::Value v;
    ASSERT_FALSE(json::decode(r.value, v)) << r.value;
    // The envelope keeps the presign's status 200 while error carries the reason.
    EXPECT_EQ(v.get("status_code")->as_int64(), 200);
    EXPECT_EQ(v.get("error")->as_string(), c.error);
    EXPECT_EQ(server.request_count(), before + 1);
  }
}

// A view-once attachment downloads like any other here: only the image
// mode of the direct-message images refuses it.
TEST_F(AttachmentOperations, AViewOnceAttachmentIsNotRefusedLocally) {
  // The first reply answers the lookup, whose view_once flag does not stop the download; the
  // second gives the download address.
  server.enqueue(json(200, R"({"id":"v1","view_once":true,"dm_id":"8"})"));
  server.enqueue(json(200, R"({"url":"https://cdn.example/v1"})"));
  platform::CallResult r = call("AttachmentDownload", {R"("v1")", R"({"_request_id":"d"})"});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, R"({"error":"","response":{"url":"https://cdn.example/v1"},"status_code":200})");
  ASSERT_EQ(server.request_count(), 2u);
  // The download request carries no _request_id in its query.
  EXPECT_EQ(server.requests()[1].query.find("_request_id"), std::string::npos);
}

TEST_F(AttachmentOperations, Base64UploadsTakeTheirNameAndTypeOrFindThem) {
  // The PNG signature is enough for sniffing to give image/png to an upload with no name, which is
  // then called "attachment".
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string b64 = encoding::base64_encode(png);
  const struct {
    const char* name;
    std::string fileName, type, data;
    std::string error;           // a local refusal
    // The filename and part Content-Type expected in the multipart body: names and types are
    // trimmed (" shot " becomes "shot"), the page's own type wins over sniffing, and "a.TXT" is
    // expected to get the text type.
    std::string sentName, sentType;
  } cases[] = {
      {"blanks", "", "", " \n ", "base64 payload is required", "", ""},
      {"a data URL with nothing after its comma is decoded whole", "", "", "data:image/png;base64,",
       "invalid base64 attachment data", "", ""},
      {"not Base64", "", "", "@@@@", "invalid base64 attachment data", "", ""},
      {"no name, no type", "", "", b64, "", "attachment", "image/png"},
      {"a data URL", " shot ", "", "data:image/png;base64," + b64, "", "shot", "image/png"},
      {"a text name", "a.TXT", "", encoding::base64_encode("hi"), "", "a.TXT", "text/plain; charset=utf-8"},
      {"the page's type wins", "x.png", " application/x-mine ", b64, "", "x.png", "application/x-mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    // A refused case leaves its reply queued; every queued reply is the same, so a later upload
    // taking an earlier one changes nothing.
    server.enqueue(json(201, R"({"id":"up"})"));
    platform::CallResult r = call("AttachmentUploadBase64", {std::string(R"({"context":"dm","dm_id":"3"})"), jsonText(c.fileName),
                                                            jsonText(c.type), jsonText(c.data)});
    ASSERT_TRUE(r.ok) << r.value;
    if (!c.error.empty()) {
      EXPECT_EQ(r.value, R"({"error":")" + c.error + R"(","response":{},"status_code":400})");
      // A local refusal sends no request.
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    EXPECT_EQ(r.value, R"({"error":"","response":{"id":"up"},"status_code":201})");
    ASSERT_EQ(server.request_count(), before + 1);
    const auto req = server.requests().back();
    // Base64 data goes as one multipart request to the upload path, with no presign step.
    EXPECT_EQ(req.path, "/api/v1/attachments/upload");
    EXPECT_NE(req.body.find("filename=\"" + c.sentName + "\""), std::string::npos) << req.body;
    EXPECT_NE(req.body.find("Content-Type: " + c.sentType + "\r\n"), std::string::npos) << req.body;
  }
  // The data URL's text reaches no decoder of its own: "data:" in another case is data.
  server.enqueue(json(201, "{}"));
  // "DATA:x," does not match the lowercase "data:" prefix, so the whole text, colon and comma
  // included, reaches the decoder and fails.
  EXPECT_EQ(call("AttachmentUploadBase64", {std::string("{}"), std::string(R"("")"), std::string(R"("")"), jsonText("DATA:x," + b64)}).value,
            R"({"error":"invalid base64 attachment data","response":{},"status_code":400})");
}

// A 204 delete gives response true and a deleted notice with an empty message ID; a retention
// change gives a notice with deleted false; failures give none.
TEST_F(AttachmentOperations, DeletesAndRetentionChangesReachTheImageStoreOnlyOnSuccess) {
  const struct {
    const char* name;
    platform::CallArgs args;
    ScriptedResponse reply;
    std::string result;
    std::vector<Notice> notices;
  } cases[] = {
      {"AttachmentDelete", {R"("a1")"}, json(204, ""), R"({"error":"","response":true,"status_code":204})",
       {{"", "a1", true}}},
      {"AttachmentDelete", {R"("a2")"}, json(404, R"({"error":"gone"})"),
       R"({"error":"request failed: status 404","response":false,"status_code":404})", {}},
      {"AttachmentUpdateRetention", {R"("a3")", "3600"}, json(200, "{}"),
       R"({"error":"","response":{},"status_code":200})", {{"", "a3", false}}},
      {"AttachmentUpdateRetention", {R"("a4")", "60"}, json(500, "{}"),
       R"({"error":"request failed: status 500","response":null,"status_code":500})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.args[0]);
    {
      std::lock_guard lock(noticesMu);
      // Cleared under the lock before each case, so only this call's notices are compared.
      notices.clear();
    }
    server.enqueue(c.reply);
    // Only the recorded area reports to the test's image store, so these calls go through its own
    // table.
    platform::CallResult r = callRecorded(c.name, c.args);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.result);
    std::lock_guard lock(noticesMu);
    EXPECT_EQ(notices, c.notices);
  }
  // The third request is the first retention change, with the seconds under retention_seconds.
  EXPECT_EQ(server.requests()[2].body, R"({"retention_seconds":3600})");
}

TEST_F(AttachmentOperations, DriveReferencesGetAnAbsoluteAddressAndLogOnlyKeys) {
  // The base is cut the way ChatDownloadDriveRef cuts it, so the expected address has one slash
  // before the path.
  std::string base = server.url("/");
  while (base.back() == '/') base.pop_back();
  const struct {
    const char* name;
    std::string reply;
    std::string response;
    // In the cases, a relative download.url is trimmed and copied to the top-level url while
    // download.url keeps its spaces, "secret" stays in the response but is never logged, an
    // absolute address is left where it is, and a null url logs the sorted response keys.
    std::string payloadLine;
  } cases[] = {
      {"a relative address under download", R"({"download":{"url":" /api/v1/files/9 "},"secret":"s"})",
       R"({"download":{"url":" /api/v1/files/9 "},"secret":"s","url":")" + base + R"(/api/v1/files/9"})",
       "payload has_url=true"},
      {"an absolute address stays", R"({"url":"https://cdn.example/x?sig=1"})",
       R"({"url":"https://cdn.example/x?sig=1"})", "payload has_url=true"},
      {"an absolute address under download is not copied", R"({"download":{"url":"https://cdn.example/y"}})",
       R"({"download":{"url":"https://cdn.example/y"}})", "payload has_url=true"},
      {"no address", R"({"zeta":1,"alpha":null,"url":null})", R"({"alpha":null,"url":null,"zeta":1})",
       "payload missing url response_keys=[alpha url zeta]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's lines out of the next.
    text::LogCapture log;
    server.enqueue(json(200, c.reply));
    platform::CallResult r = call("ChatDownloadDriveRef", {R"("item-1")", R"({"scope":"dm","dm_id":"5","_request_id":"r"})"});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"error":"","response":)" + c.response + R"(,"status_code":200})");
    // The query is forwarded without _request_id and in sorted order: dm_id=5&scope=dm.
    EXPECT_EQ(server.requests().back().target, "/api/v1/chat/drive-ref/item-1/download?dm_id=5&scope=dm");
    std::vector<std::string> lines;
    // Only this operation's lines are compared; others in the log are ignored.
    for (const std::string& l : log.lines()) {
      if (l.starts_with("[drive-share] ChatDownloadDriveRef")) lines.push_back(l);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[drive-share] ChatDownloadDriveRef start itemID=item-1 query_keys=[dm_id scope]",
                         "[drive-share] ChatDownloadDriveRef " + c.payloadLine,
                         "[drive-share] ChatDownloadDriveRef success status=200"}));
  }

  text::LogCapture log;
  for (const char* name : {"ChatAttachDrive", "DriveSendToUser"}) {
    server.enqueue(json(201, R"({"sent":true})"));
    // The token goes to the server in the body but must never appear in the log.
    platform::CallResult r = call(name, {R"({"token":"secret-value","item_id":"i","dm_id":"5"})"});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"error":"","response":{"sent":true},"status_code":201})");
    // The body arrives as the page gave it, keys written in sorted order.
    EXPECT_EQ(server.requests().back().body, R"({"dm_id":"5","item_id":"i","token":"secret-value"})");
  }
  server.enqueue(json(500, "{}"));
  // A failed attach answers the 500 envelope with a null response.
  EXPECT_EQ(call("ChatAttachDrive", {R"({"b":1})"}).value,
            R"({"error":"request failed: status 500","response":null,"status_code":500})");
  std::vector<std::string> lines;
  for (const std::string& l : log.lines()) {
    if (l.starts_with("[drive-share] ChatAttachDrive") || l.starts_with("[drive-share] DriveSendToUser")) {
      lines.push_back(l);
    }
    // Every captured line is checked, not only the drive-share ones, so the secret shows up in no
    // log line at all.
    EXPECT_EQ(l.find("secret-value"), std::string::npos) << l;
  }
  // The failed attach logs its start and its error, but no success line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[drive-share] ChatAttachDrive start payload_keys=[dm_id item_id token]",
                       "[drive-share] ChatAttachDrive success status=201",
                       "[drive-share] DriveSendToUser start payload_keys=[dm_id item_id token]",
                       "[drive-share] DriveSendToUser success status=201",
                       "[drive-share] ChatAttachDrive start payload_keys=[b]",
                       "[drive-share] ChatAttachDrive failed: request failed: status 500"}));
}

}  // namespace
}  // namespace tv::app
