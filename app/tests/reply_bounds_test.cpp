// Replies that cannot be read whole, called by name as the page calls each
// service: one that never ends, one longer than the client's bound and one
// that drips until the client's deadline. Each is a failure with its text in
// the service's own failure form, never a success made of what was read,
// and the client stops reading at its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/http/desktop_http.h"
#include "app/session/tests/session_test_access.h"
#include "app/tests/test_app_options.h"
#include "internal/encoding/base64.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/net/http.h"
#include "internal/text/log.h"
#include "platform/bindings.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;

// A bearer token valid until 2100 (the client never checks its signature).
constexpr std::string_view kToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln";

// The deadline of the clients a dripping reply runs into: long enough for a
// busy machine (or a sanitizer build) to connect and send the request, which
// must reach the server before the drip can be cut.
constexpr auto kShortDeadline = 4s;

// App signed in as account 7 with every service on one loopback server, its
// clients' overall time limit `timeout`.
struct AppOnOneServer {
  HttpsServer server;
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  explicit AppOnOneServer(std::chrono::milliseconds timeout) {
    net::TransportOptions base;
    base.extra_ca_file = server.ca_file();
    base.proxy_from_environment = false;
    App::Options o = memoryStoreOptions();
    o.apiClient = newDesktopHTTPClient(nullptr, timeout, kSharedAPIHeaderTimeout, base);
    o.uploadClient = newDesktopHTTPClient(nullptr, timeout, kSharedUploadHeaderTimeout, base);
    o.transportBase = base;
    o.authServiceURL = server.url("");
    o.baseAPIURL = server.url("/api");
    o.meetingServiceURL = server.url("/mtg/");
    o.online.chatBaseURL = server.url("");
    app = App::NewApp(std::move(o));
    SessionTestAccess::setAccessToken(app->session(), std::string(kToken));
    SessionTestAccess::locked(app->session(), [](SessionTestAccess::Fields& s) {
      s.user.ID = 7;
      s.user.UserImageVersion = 3;
      s.user.Verevir = "ann";
    });
    registerAppOperations(*app, bindings);
    EXPECT_FALSE(bindings.seal());
  }

  // The call's result as the page gets it ("<rejected: ...>" when it fails
  // outright) and the log lines it wrote.
  struct Outcome {
    std::string page;
    std::vector<std::string> log;
  };
  Outcome call(std::string_view op, const platform::CallArgs& args) {
    const auto* entry = bindings.find_name("App." + std::string(op));
    if (entry == nullptr) return {"<not bound>", {}};
    text::LogCapture log;
    platform::CallResult r = entry->op(args);
    return {r.ok ? r.value : "<rejected: " + r.value + ">", log.lines()};
  }
};

std::string jsonText(std::string_view s) {
  std::string out;
  EXPECT_FALSE(json::encode(json::Value(s), out));
  return out;
}

ScriptedResponse jsonReply(int status) {
  ScriptedResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

struct Service {
  const char* name;
  const char* op;
  platform::CallArgs args;
  int status;           // of a reply the call takes as success
  std::string reply;    // its body
  std::string success;  // what the page gets for it
  // What the page gets when the reply fails with `text`.
  std::string (*failure)(const std::string& text);
};

std::vector<Service> services() {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string upload = R"({"context":"chat_attachment","data_b64":")" + encoding::base64_encode(png) +
                             R"(","dm_id":"77"})";
  return {
      {"meeting service", "MtgGetMeeting", {jsonText("m1")}, 200, R"({"id":"m1"})",
       R"({"error":"","response":{"id":"m1"},"status_code":200})",
       [](const std::string& t) { return R"({"error":)" + jsonText(t) + R"(,"status_code":502})"; }},
      {"plain account request", "GetProfileEmails", {"{}"}, 200, R"([{"email":"a@x.test"}])",
       R"({"status_code":200,"error":"","response":[{"id":0,"email":"a@x.test","tromvale_email":false,)"
       R"("primary":false,"verified":false,"created_at":""}]})",
       [](const std::string& t) { return R"({"status_code":200,"error":)" + jsonText(t) + R"(,"response":null})"; }},
      {"identification QR", "GetIdentificationQR", {}, 200, R"({"qr_dark":"ZGFyaw==","qr_light":"bGlnaHQ="})",
       R"({"status_code":200,"error":"","response":{"qr_dark":"ZGFyaw==","qr_light":"bGlnaHQ="}})",
       [](const std::string& t) {
         return R"({"status_code":200,"error":)" + jsonText(t) + R"(,"response":{"qr_dark":"","qr_light":""}})";
       }},
      {"mobile notifications", "GetMobileNotificationsStatus", {}, 200, R"({"sms_notifications":true})",
       R"({"status_code":200,"error":"","response":{"sms_notifications":true}})",
       [](const std::string& t) {
         return R"({"status_code":200,"error":)" + jsonText(t) + R"(,"response":{"sms_notifications":false}})";
       }},
      // The page gets the service's fixed text; the cause goes to the log.
      {"profile image", "GetProfileImageUpload", {jsonText("op-1")}, 200, R"({"status":"done"})",
       R"({"status_code":200,"error":"","response":{"operation_id":"","status":"done","content_type":"",)"
       R"("size_bytes":0,"animated":false,"image_url":"","upload_url":"","headers":null,"expires_at":"",)"
       R"("error_code":"","error":""}})",
       [](const std::string&) {
         return std::string(
             R"({"status_code":200,"error":"The profile image service returned an invalid response.",)"
             R"("response":{"operation_id":"","status":"","content_type":"","size_bytes":0,"animated":false,)"
             R"("image_url":"","upload_url":"","headers":null,"expires_at":"","error_code":"","error":""}})");
       }},
      {"chat service", "GetGuild", {jsonText("g1")}, 200, R"({"id":"g1"})",
       R"({"error":"","response":{"id":"g1"},"status_code":200})",
       [](const std::string& t) { return R"({"error":)" + jsonText(t) + R"(,"response":null,"status_code":200})"; }},
      {"image picker upload", "UploadEditedImage", {upload}, 201, R"({"attachment_id":1})",
       R"({"file_id":"1","attachment_id":1,"name":"image-edited.png","size":16,"mime":"image/png",)"
       R"("raw":{"attachment_id":1}})",
       [](const std::string& t) { return "<rejected: " + t + ">"; }},
  };
}

// White space before a value is no fault of a reply: padded within the
// bound, each service's reply is still a success.
TEST(ReplyBounds, APaddedReplyWithinTheBoundSucceeds) {
  for (const Service& s : services()) {
    SCOPED_TRACE(s.name);
    AppOnOneServer a(kSharedAPITimeout);
    ScriptedResponse r = jsonReply(s.status);
    r.body = std::string(1 << 20, ' ') + s.reply;
    a.server.enqueue(r);
    EXPECT_EQ(a.call(s.op, s.args).page, s.success);
  }
}

struct Kind {
  const char* name;
  std::chrono::milliseconds timeout;  // of the App's clients
  ScriptedResponse reply;             // its status set to the service's success status
  // The failure's text for the request ("GET https://...").
  std::string (*text)(const std::string& request);
};

std::string tooLarge(const std::string&) {
  return "http: response body too large (more than " + std::to_string(net::kMaxBodyBytes) + " bytes)";
}

// Each service's call of a reply of kind `k` is a failure with its text.
void expectFailures(const Kind& k) {
  for (const Service& s : services()) {
    SCOPED_TRACE(std::string(s.name) + ", a reply that " + k.name);
    AppOnOneServer a(k.timeout);
    ScriptedResponse r = k.reply;
    r.status = s.status;
    if (!r.body.empty()) r.body += s.reply;
    a.server.enqueue(std::move(r));
    AppOnOneServer::Outcome out = a.call(s.op, s.args);
    ASSERT_EQ(a.server.request_count(), 1u);
    const tv::testing::RecordedRequest sent = a.server.requests()[0];
    const std::string text = k.text(sent.method + " " + a.server.url(sent.target));
    EXPECT_EQ(out.page, s.failure(text));
    // The cause reaches the page or, where the page gets a fixed text, the
    // log.
    bool told = out.page.find(text) != std::string::npos;
    for (const std::string& line : out.log) told = told || line.find(text) != std::string::npos;
    EXPECT_TRUE(told) << out.page;
    // The client stopped at its bound: what the server got out is the bound
    // and what the sockets between them hold, never the whole stream.
    EXPECT_LT(a.server.chunked_bytes_sent(), 2 * net::kMaxBodyBytes);
  }
}

// A reply that would be a success whole, padded past the bound.
TEST(ReplyBounds, AReplyLongerThanTheBoundFails) {
  ScriptedResponse r = jsonReply(0);
  r.body = std::string(net::kMaxBodyBytes, ' ');
  expectFailures({"is longer than the bound", kSharedAPITimeout, r, &tooLarge});
}

TEST(ReplyBounds, AReplyThatNeverEndsFailsAtTheBound) {
  ScriptedResponse r = jsonReply(0);
  r.endless_chunk = std::string(64 << 10, ' ');
  expectFailures({"never ends", kSharedAPITimeout, r, &tooLarge});
}

// What arrived before the deadline is never passed on as the reply.
TEST(ReplyBounds, AReplyThatDripsUntilTheDeadlineFails) {
  ScriptedResponse r = jsonReply(0);
  r.endless_chunk = " ";
  r.chunk_interval = 20ms;
  expectFailures({"drips until the deadline", kShortDeadline, r,
                  [](const std::string& request) { return request + ": context deadline exceeded"; }});
}

}  // namespace
}  // namespace tv::app
