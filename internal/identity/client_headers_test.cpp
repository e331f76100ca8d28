/*
 * Checks the qualification rule, header replacement, websocket query rewriting and the transport
 * wrapper, the last against a local HTTPS server. The tables pin boundary cases: lengths 2, 3, 128
 * and 129, each placeholder name, a placeholder with changed case, bad first characters and
 * forbidden bytes. The transport tests send real requests that trust the test server's CA. They
 * then inspect what the server received, so the headers are checked on the wire rather than on the
 * request object.
 */
#include "internal/identity/client_headers.h"

#include <gtest/gtest.h>

#include "tests/support/https_server.h"

namespace tv::identity {
namespace {

using tv::testing::HttpsServer;

TEST(ClientVersion, QualificationTable) {
  struct Case {
    std::string version;
    bool qualifies;
  };
  // The long build string qualifies because "desktop" is refused only as the whole value, not as a
  // prefix.
  const Case cases[] = {
      {"desktop-v0.0.44-beta-5f36adddeff52fc852ddd1874f9a0bdc0c8841b7", true},
      {"abc", true},
      {"1.2+build_7", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"ab", false},
      {"", false},
      {"dev", false},
      {"web", false},
      {"desktop", false},
      {"unknown", false},
      {"development", false},
      {"Dev", true},  // only the exact placeholder names are refused
      {"-v1.0", false},
      {".v1.0", false},
      {"v1.0 beta", false},
      {"v1/0", false},
      {"v1.0\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientVersionQualifies(c.version), c.qualifies) << c.version;
}

TEST(ClientHeaders, ReplaceWhatTheCallerSet) {
  net::Headers h;
  // Stale and spoofed values, including a lowercase identity header, are present before the call;
  // only "2" and the qualifying build may remain under the headers' names.
  h.add("x-tromvale-identity-version", "1");
  h.add("X-Tromvale-Identity-Version", "7");
  h.add("X-Tromvale-Client-Version", "spoofed");
  ClientHeaders(h, "desktop-v1-abc");
  EXPECT_EQ(h.values("X-Tromvale-Identity-Version"), std::vector<std::string>{"2"});
  EXPECT_EQ(h.values("X-Tromvale-Client-Version"), std::vector<std::string>{"desktop-v1-abc"});

  // "dev" is a placeholder, "ab" is too short and "-x1" starts with a hyphen; each must drop the
  // spoofed value and still set the identity version.
  for (const char* placeholder : {"dev", "ab", "-x1"}) {
    net::Headers g;
    g.add("X-Tromvale-Client-Version", "spoofed");
    ClientHeaders(g, placeholder);
    EXPECT_FALSE(g.has("X-Tromvale-Client-Version")) << placeholder;
    EXPECT_EQ(g.get("X-Tromvale-Identity-Version"), "2");
  }
}

TEST(ClientWebSocketURL, QueryTable) {
  struct Case {
    const char* in;
    const char* version;
    const char* want;
  };
  // Expected query keys come out sorted. An existing id_contract=9 and client_version=old are
  // overwritten, z=1 moves after the new keys and a=b+c keeps its encoding. The URL with a space
  // and a bad escape fails to parse and comes back unchanged.
  const Case cases[] = {
      {"wss://chat.example.com/online/ws", "desktop-v1", "wss://chat.example.com/online/ws?client_version=desktop-v1&id_contract=2"},
      {"wss://chat.example.com/online/ws?z=1&a=b+c&id_contract=9&client_version=old", "desktop-v1",
       "wss://chat.example.com/online/ws?a=b+c&client_version=desktop-v1&id_contract=2&z=1"},
      {"wss://api.example.com/cable?client_version=old&x=1", "dev", "wss://api.example.com/cable?id_contract=2&x=1"},
      {"wss://api.example.com/cable", "unknown", "wss://api.example.com/cable?id_contract=2"},
      {"wss://bad host/%zz", "desktop-v1", "wss://bad host/%zz"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientWebSocketURL(c.in, c.version), c.want) << c.in;
}

std::shared_ptr<net::Transport> loopback_transport(const HttpsServer& server) {
  net::TransportOptions o;
  o.extra_ca_file = server.ca_file();
  // Environment proxies are ignored so the request goes straight to the loopback server.
  o.proxy_from_environment = false;
  return std::make_shared<net::CurlTransport>(o);
}

TEST(ClientTransport, EveryRequestCarriesTheIdentityAndTheCallersRequestStaysUnchanged) {
  HttpsServer server;
  ClientTransport transport(loopback_transport(server), "desktop-v9-abc");
  net::Request req;
  req.method = "POST";
  req.url = server.url("/v1/x");
  req.headers.add("X-Tromvale-Identity-Version", "1");
  req.headers.add("X-Tromvale-Client-Version", "spoofed");
  req.headers.add("X-Other", "kept");
  req.body = net::RequestBody::from_string("{}");
  // Sending the same request twice shows that the first send leaves nothing on req that changes
  // the second.
  for (int i = 0; i < 2; ++i) {
    net::HttpResult r = transport.round_trip(Context::background(), req);
    ASSERT_FALSE(r.err) << r.err.message();
    r.response.close();
  }
  ASSERT_EQ(server.request_count(), 2u);
  for (const auto& seen : server.requests()) {
    EXPECT_EQ(seen.header_values("X-Tromvale-Identity-Version"), std::vector<std::string>{"2"});
    EXPECT_EQ(seen.header_values("X-Tromvale-Client-Version"), std::vector<std::string>{"desktop-v9-abc"});
    EXPECT_EQ(seen.header("X-Other"), "kept");
    EXPECT_EQ(seen.body, "{}");
  }
  // The caller's headers still hold their original values after both sends, so only the copy was
  // changed.
  EXPECT_EQ(req.headers.get("X-Tromvale-Identity-Version"), "1");
  EXPECT_EQ(req.headers.get("X-Tromvale-Client-Version"), "spoofed");
}

TEST(ClientTransport, NonQualifyingBuildSendsNoClientVersion) {
  HttpsServer server;
  // "development" is a placeholder, so the spoofed header must be dropped rather than replaced.
  ClientTransport transport(loopback_transport(server), "development");
  net::Request req;
  req.url = server.url("/");
  req.headers.add("X-Tromvale-Client-Version", "spoofed");
  net::HttpResult r = transport.round_trip(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  r.response.close();
  const auto seen = server.requests().at(0);
  EXPECT_FALSE(seen.header("X-Tromvale-Client-Version").has_value());
  EXPECT_EQ(seen.header("X-Tromvale-Identity-Version"), "2");
}

}  // namespace
}  // namespace tv::identity
