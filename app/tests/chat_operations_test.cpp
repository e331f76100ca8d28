// The chat-service operations as the front end calls them: by name through
// the bound-operation table, with JSON argument texts, against a loopback
// HTTPS chat service, through the shared API client.
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/desktop_cookies.h"
#include "app/desktop_http.h"
#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

ScriptedResponse reply(int status, std::string body = "", tv::testing::HeaderList headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class ChatOperations : public ::testing::Test {
 protected:
  HttpsServer server;
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  void SetUp() override {
    // The shared clients of this test process trust the test CA.
    net::TransportOptions base;
    base.extra_ca_file = server.ca_file();
    base.proxy_from_environment = false;
    auto keyring = std::make_shared<trustedDeviceKeyring>(std::make_shared<platform::MemoryCredentialStore>());
    ASSERT_FALSE(initSharedHTTPClients(keyring, base));

    App::Options options;
    options.credentials = std::make_shared<platform::MemoryCredentialStore>();
    options.online.chatBaseURL = server.url("/");
    app = App::NewApp(std::move(options));
    setToken("tok-1");
    registerAppOperations(*app, bindings);
    ASSERT_FALSE(bindings.seal());
  }

  void setToken(std::string token) {
    std::lock_guard lock(app->authMu);
    app->accessToken = std::move(token);
  }

  platform::CallResult call(std::string_view name, platform::CallArgs args) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    if (!entry) {
      ADD_FAILURE() << "not bound: " << name;
      return {};
    }
    return entry->op(args);
  }
};

// The guild operations of the table, from the front end.
TEST_F(ChatOperations, GuildRowsFromTheFrontEnd) {
  const std::string banError = identity::Int("0").err.message();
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
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    if (!c.method.empty()) server.enqueue(c.answer);
    std::size_t before = server.request_count();
    auto r = call(c.name, c.args);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.result);
    if (c.method.empty()) {
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    ASSERT_EQ(server.request_count(), before + 1);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent.header("X-Tromvale-Identity-Version"), "2");
  }
}

TEST_F(ChatOperations, SignedOutSendsNoAuthorizationAndNoAnswerIsNull) {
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
  auto n = call("LeaveGuild", {R"("g1")"});
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value, "null");
}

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

}  // namespace
}  // namespace tv::app
