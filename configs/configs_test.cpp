#include "configs/configs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "configs/build_settings.h"
#include "internal/identity/client_headers.h"
#include "tests/support/scoped_env.h"

namespace tv::configs {
namespace {

constexpr const char* kShape = "must be an absolute URL without credentials, query, or fragment";

// Every rule of the check, as the start-up sees it: one endpoint replaced in
// an otherwise valid configuration, the first error reported.
TEST(TransportSecurity, EndpointRules) {
  struct Case {
    std::string name;
    bool socket;  // replaces the chat websocket instead of the chat service
    std::string url;
    std::string want;  // "" = accepted
  };
  const std::vector<Case> cases = {
      {"https service", false, "https://chat.example.test", ""},
      {"https with port and path", false, "https://chat.example.test:8443/base", ""},
      {"scheme case ignored", false, "HTTPS://chat.example.test", ""},
      {"surrounding white space trimmed", false, "  https://chat.example.test \t", ""},
      {"wss socket", true, "wss://chat.example.test/online/ws", ""},
      {"query", false, "https://chat.example.test/?debug=1", std::string("chat endpoint ") + kShape},
      {"empty query mark", false, "https://chat.example.test/?", std::string("chat endpoint ") + kShape},
      {"fragment", false, "https://chat.example.test/#x", std::string("chat endpoint ") + kShape},
      {"user information", false, "https://user:secret@chat.example.test",
       std::string("chat endpoint ") + kShape},
      {"user without password", false, "https://user@chat.example.test", std::string("chat endpoint ") + kShape},
      {"no host", false, "https:///path", std::string("chat endpoint ") + kShape},
      {"port only", false, "https://:443", std::string("chat endpoint ") + kShape},
      {"relative reference", false, "chat.example.test/api", std::string("chat endpoint ") + kShape},
      {"opaque", false, "https:chat.example.test", std::string("chat endpoint ") + kShape},
      {"empty", false, "", std::string("chat endpoint ") + kShape},
      {"plain http", false, "http://chat.example.test",
       "chat endpoint must use https; plaintext http is allowed only for loopback development"},
      {"plain http on localhost", false, "http://localhost:8080",
       "chat endpoint must use https; plaintext http is allowed only for loopback development"},
      {"plain http on 127.0.0.1", false, "http://127.0.0.1",
       "chat endpoint must use https; plaintext http is allowed only for loopback development"},
      {"other scheme", false, "ftp://chat.example.test",
       "chat endpoint must use https; plaintext http is allowed only for loopback development"},
      {"wss on a service", false, "wss://chat.example.test",
       "chat endpoint must use https; plaintext http is allowed only for loopback development"},
      {"plain ws socket", true, "ws://127.0.0.1/online/ws",
       "chat websocket endpoint must use wss; plaintext ws is allowed only for loopback development"},
      {"https on a socket", true, "https://chat.example.test/online/ws",
       "chat websocket endpoint must use wss; plaintext ws is allowed only for loopback development"},
      {"socket with query", true, "wss://chat.example.test/online/ws?x=1",
       std::string("chat websocket endpoint ") + kShape},
      {"unparsable", false, "https://chat.example.test/%zz",
       "chat endpoint is invalid: parse url: invalid URL escape \"%zz\""},
      {"missing scheme", false, "://chat.example.test", "chat endpoint is invalid: parse url: missing protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Endpoint> services = {{"base", "https://api.example.test/api"},
                                      {"chat", "https://chat.example.test"}};
    std::vector<Endpoint> sockets = {{"base websocket", "wss://api.example.test/cable"},
                                     {"chat websocket", "wss://chat.example.test/online/ws"}};
    (c.socket ? sockets[1] : services[1]).url = c.url;
    Error err = validateEndpoints(services, sockets);
    EXPECT_EQ(err.message(), c.want);
  }
}

TEST(TransportSecurity, ErrorTextNeverEchoesTheURL) {
  const std::vector<std::string> urls = {
      "https://user:hunter2@chat.example.test/%zz",
      "https://user:hunter2@chat.example.test",
      "http://user:hunter2@chat.example.test",
      "https://chat.example.test/?token=hunter2",
      "https://chat.example.test/#token=hunter2",
      "https://chat.example.test/hunter2\x01",
  };
  for (const auto& u : urls) {
    SCOPED_TRACE(u);
    Error err = validateEndpoint("auth", u, "https", "http", false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().find("hunter2"), std::string::npos) << err.message();
    EXPECT_EQ(err.message().rfind("auth endpoint ", 0), 0u) << err.message();
  }
}

TEST(TransportSecurity, InvalidEndpointWrapsTheParserError) {
  Error err = validateEndpoint("rtc", "https://h/%zz", "https", "http", false);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.cause());
}

TEST(TransportSecurity, FirstFailureWinsServicesBeforeSockets) {
  const std::vector<Endpoint> services = {{"base", "https://a.example.test/api"},
                                          {"rtc", "http://b.example.test"},
                                          {"meeting", "https://c.example.test?x"}};
  const std::vector<Endpoint> sockets = {{"chat websocket", "ws://d.example.test"}};
  EXPECT_EQ(validateEndpoints(services, sockets).message(),
            "rtc endpoint must use https; plaintext http is allowed only for loopback development");
  EXPECT_EQ(validateEndpoints({}, sockets).message(),
            "chat websocket endpoint must use wss; plaintext ws is allowed only for loopback development");
}

TEST(PlaceholderHosts, OnlyTheReservedExampleNameEachOnce) {
  const std::vector<Endpoint> endpoints = {
      {"base", "https://api.tromvale.example/api"},
      {"chat", "https://chat.tromvale.example"},
      {"chat websocket", "wss://chat.tromvale.example/online/ws"},  // same host: once
      {"auth", "https://AUTH.Tromvale.EXAMPLE."},
      {"rtc", "https://rtc.example.test"},      // another reserved name, but not a placeholder of ours
      {"meeting", "https://meet.example.com"},  // a real name that merely holds "example"
      {"billing", "https://billingexample"},
      {"health", "https://example"},
      {"broken", "https://h/%zz"},
  };
  EXPECT_EQ(placeholderHosts(endpoints), (std::vector<std::string>{"api.tromvale.example", "chat.tromvale.example",
                                                                   "AUTH.Tromvale.EXAMPLE.", "example"}));
  EXPECT_TRUE(placeholderHosts(std::vector<Endpoint>{{"chat", "https://chat.tromvale.com"}}).empty());
}

TEST(TransportSecurity, PlainLoopbackOnlyWhenAllowed) {
  struct Case {
    std::string url;
    bool allow;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080", true, true},   {"http://LocalHost", true, true},
      {"http://127.0.0.1", true, true},        {"http://127.255.1.2:9", true, true},
      {"http://[::1]:8080", true, true},       {"http://localhost", false, false},
      {"http://10.0.0.1", true, false},        {"http://localhost.example.test", true, false},
      {"http://[::2]", true, false},           {"ftp://localhost", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(validateEndpoint("x", c.url, "https", "http", c.allow).ok(), c.ok);
  }
}

TEST(TransportSecurity, CompiledInEndpointsPass) {
  EXPECT_TRUE(ValidateTransportSecurity().ok()) << ValidateTransportSecurity().message();
  EXPECT_EQ(serviceEndpoints().size(), 6u);
  EXPECT_EQ(socketEndpoints().size(), 3u);
  // The update feed is not part of the start-up check but must still be a
  // usable https URL with its fixed path.
  EXPECT_TRUE(validateEndpoint("update", kUpdateBaseURL, "https", "http", false).ok());
  EXPECT_TRUE(kUpdateBaseURL.ends_with("/desktop"));
  EXPECT_TRUE(kBaseAPIURL.ends_with("/api"));
  EXPECT_TRUE(kChatWebSocketURL.ends_with("/online/ws"));
  EXPECT_TRUE(kBaseWebSocketURL.ends_with("/cable"));
}

// The build's client version is sent only when it qualifies: the shipped
// settings must make one that does.
TEST(ClientVersion, TheBuildsVersionQualifies) {
  EXPECT_TRUE(identity::ClientVersionQualifies(kClientVersion)) << kClientVersion;
}

TEST(LoopbackHost, Table) {
  struct Case {
    std::string host;
    bool want;
  };
  const std::vector<Case> cases = {
      {"localhost", true},     {"LOCALHOST", true},     {" localhost ", true},  {"127.0.0.1", true},
      {"127.8.9.10", true},    {"::1", true},           {"::ffff:127.0.0.1", true},
      {"0:0:0:0:0:0:0:1", true}, {"128.0.0.1", false},  {"::2", false},         {"[::1]", false},
      {"localhost.", false},   {"127.0.0.01", false},   {"127.1", false},       {"", false},
      {"0.0.0.0", false},      {"::", false},           {"example.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.want);
  }
}

using tv::testing::ScopedEnv;

TEST(ReportingServiceURL, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::string def;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unset: default", std::nullopt, "https://health.example.test", "https://health.example.test"},
      {"white space only: default", " \t ", "https://health.example.test/", "https://health.example.test"},
      {"set: replaces default", "https://other.example.test", "https://health.example.test",
       "https://other.example.test"},
      {"trailing slashes removed", "https://other.example.test/v1///", "", "https://other.example.test/v1"},
      {"trimmed", "  https://other.example.test  ", "", "https://other.example.test"},
      {"plain http refused", "http://other.example.test", "https://health.example.test", ""},
      {"plain http on loopback refused", "http://127.0.0.1:9000", "https://health.example.test", ""},
      {"query refused", "https://other.example.test/?k=1", "https://health.example.test", ""},
      {"credentials refused", "https://u:p@other.example.test", "https://health.example.test", ""},
      {"not a URL", "not a url", "https://health.example.test", ""},
      {"bad default, unset", std::nullopt, "http://health.example.test", ""},
      {"both empty", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("SYSTEM_HEALTH_URL", c.env);
    EXPECT_EQ(ReportingServiceURL("SYSTEM_HEALTH_URL", c.def), c.want);
  }
}

TEST(ReportingServiceURL, ReadsTheEnvironmentOnEveryCall) {
  ScopedEnv env("ANALYTICS_URL", std::nullopt);
  EXPECT_EQ(ReportingServiceURL(kAnalyticsURLEnv, kAnalyticsURL), std::string(kAnalyticsURL));
  setenv("ANALYTICS_URL", "https://a2.example.test/", 1);
  EXPECT_EQ(ReportingServiceURL(kAnalyticsURLEnv, kAnalyticsURL), "https://a2.example.test");
}

}  // namespace
}  // namespace tv::configs
