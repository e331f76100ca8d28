/*
 * Tests the HTTP client and its libcurl transport end to end against loopback HTTPS servers that
 * each test scripts for itself. The areas covered are request and response shape, TLS refusals,
 * redirects under a policy and a cookie jar, body caps and early close, upload bodies from memory,
 * file, descriptor and stream, the header and overall time limits, cancellation, header and URL
 * validation, dial policy, proxies and connection reuse. Each test builds its own server and a
 * Client whose CurlTransport trusts that server's CA. HostOverrides::global() is the one piece of
 * process-wide state tests change, and the fixture clears it after each test. TunnelProxy is a
 * minimal CONNECT proxy for the proxy tests.
 */
#include "internal/net/http.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/https_server.h"

namespace tv::net {
namespace {

using tv::testing::EventFeed;
using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;
using tv::testing::ServerOptions;
using namespace std::chrono_literals;

// Trusts only the given server's CA on top of the defaults. Callers' other options (keep_alives,
// dial, time limits, proxy_environment) pass through because o is taken by value.
std::shared_ptr<CurlTransport> transport_for(const HttpsServer& server, TransportOptions o = {}) {
  o.extra_ca_file = server.ca_file();
  // The developer's own proxy settings must not reach the tests.
  o.proxy_from_environment = o.proxy_environment.has_value();
  return std::make_shared<CurlTransport>(std::move(o));
}

// Reads the whole body with a 16 MiB cap (1 << 24). An error is recorded as a non-fatal failure,
// and the string comes back as read_all left it, so a test can go on checking the server's side.
std::string read_body(Response& r) {
  std::string out;
  Error err = r.read_all(out, 1 << 24);
  EXPECT_FALSE(err) << err.message();
  return out;
}

class HttpTest : public ::testing::Test {
 protected:
  void TearDown() override { HostOverrides::global().clear(); }
};

TEST_F(HttpTest, GetReturnsStatusHeadersAndBody) {
  HttpsServer server;
  ScriptedResponse answer;
  answer.status = 201;
  // Two Set-Cookie lines around another header: values() must return both, in arrival order, for a
  // lookup in any case.
  answer.headers = {{"Set-Cookie", "a=1"}, {"X-Multi", "one"}, {"Set-Cookie", "b=2"}};
  answer.body = "hello";
  server.enqueue(answer);

  Client client({.transport = transport_for(server)});
  Request req;
  // The %2F in the query must reach the server escaped exactly as written, not decoded to a slash.
  req.url = server.url("/v1/items/abc?x=1&y=%2F");
  req.headers.add("X-Trace", "t1");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 201);
  EXPECT_EQ(r.response.status_line(), "201 Created");
  EXPECT_EQ(r.response.headers.values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(r.response.headers.get("x-multi"), "one");
  EXPECT_EQ(read_body(r.response), "hello");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/items/abc");
  EXPECT_EQ(seen[0].query, "x=1&y=%2F");
  EXPECT_EQ(seen[0].header("X-Trace"), "t1");
  // Only what the caller set or HTTP requires goes out: no default Accept, and no Cookie because
  // this client has no jar.
  EXPECT_FALSE(seen[0].header("Accept").has_value()) << "nothing the caller did not ask for";
  EXPECT_FALSE(seen[0].header("Cookie").has_value());
  // HTTP/2 is offered on TLS; this server declines and HTTP/1.1 is used.
  auto alpn = server.alpn_offered();
  // The client offers h2 in ALPN and the server picks HTTP/1.1, which http_version reports as 11
  // (major times ten plus minor, as 20 is HTTP/2 below).
  EXPECT_NE(std::find(alpn.begin(), alpn.end(), "h2"), alpn.end());
  EXPECT_EQ(r.response.http_version, 11);
}

TEST_F(HttpTest, PathIsSentAsWritten) {
  HttpsServer server;
  Client client({.transport = transport_for(server)});
  Request req;
  // Dot segments and escaped dots would be collapsed or decoded by a client that normalises paths;
  // the target must match byte for byte.
  req.url = server.url("/a/../b/./c%2E%2E/");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(server.requests().at(0).target, "/a/../b/./c%2E%2E/");
}

TEST_F(HttpTest, MadeUpPublicNameReachesLoopbackServer) {
  const auto pki = tv::testing::make_pki({.dns_names = {"api.tromvale.example"}, .ip_addresses = {}});
  HttpsServer server(ServerOptions{.pki = &pki});
  HostOverrides::global().set("api.tromvale.example", {*IpAddress::parse("127.0.0.1")});
  Client client({.transport = transport_for(server)});
  Request req;
  req.url = server.url_for_host("api.tromvale.example", "/health");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 200);
  // The server is not on 443, so Host carries the name and the explicit port.
  EXPECT_EQ(server.requests().at(0).header("Host"), "api.tromvale.example:" + std::to_string(server.port()));
}

// Connects with OpenSSL directly, allowing only TLS 1.1: proves the server
// below really speaks it, so the client's refusal is about the version.
bool openssl_tls11_handshake(std::uint16_t port, const std::string& ca_file) {
  // Security level 0 and @SECLEVEL=0 are needed because OpenSSL's defaults reject TLS 1.1 and its
  // ciphers; pinning both the minimum and maximum to 1.1 means success can only be a 1.1
  // handshake.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A plain TCP connection; OpenSSL then drives the handshake on its descriptor.
  DialResult d = connect_address(Context::background(), IpAddress::v4(127, 0, 0, 1), port, DialOptions{});
  bool ok = false;
  if (!d.err) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, d.socket.fd());
    // Checking the negotiated version as well as SSL_connect's result keeps a handshake that
    // somehow settled on another version from passing.
    ok = SSL_connect(ssl) == 1 && SSL_version(ssl) == TLS1_1_VERSION;
    SSL_free(ssl);
  }
  SSL_CTX_free(ctx);
  return ok;
}

TEST_F(HttpTest, TlsFailuresAreRefused) {
  const auto other = tv::testing::make_pki({.dns_names = {"other.example"}, .ip_addresses = {}});
  struct Case {
    const char* name;
    ServerOptions server;
    bool trust_server_ca;
  };
  // Each case breaks one thing: the protocol version, the name on the certificate, or trust in the
  // CA.
  const Case cases[] = {
      {"TLS 1.1 only", ServerOptions{.tls_mode = tv::testing::TlsMode::tls11_only}, true},
      {"certificate for another name", ServerOptions{.pki = &other}, true},
      {"untrusted CA", ServerOptions{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer server(c.server);
    TransportOptions o;
    o.proxy_from_environment = false;
    if (c.trust_server_ca) o.extra_ca_file = server.ca_file();
    Client client({.transport = std::make_shared<CurlTransport>(o)});
    Request req;
    req.url = server.url("/");
    HttpResult r = client.send(Context::background(), req);
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err.is(tls_error())) << r.err.message();
    // Zero requests means the refusal came during the handshake, before any request bytes reached
    // the server.
    EXPECT_EQ(server.request_count(), 0u);
  }

  // Controls: the TLS 1.1 server completes a TLS 1.1 handshake, and the
  // other-name server is accepted under its own name.
  HttpsServer old(ServerOptions{.tls_mode = tv::testing::TlsMode::tls11_only});
  // Without these controls, a server that failed for an unrelated reason would make the refusals
  // above pass for the wrong reason.
  EXPECT_TRUE(openssl_tls11_handshake(old.port(), old.ca_file()));
  HttpsServer named(ServerOptions{.pki = &other});
  // The same certificate is accepted when the server is reached by the name it was issued for.
  HostOverrides::global().set("other.example", {IpAddress::v4(127, 0, 0, 1)});
  Client client({.transport = transport_for(named)});
  Request req;
  req.url = named.url_for_host("other.example");
  HttpResult r = client.send(Context::background(), req);
  EXPECT_FALSE(r.err) << r.err.message();
}

// Without follow_redirects, a 302 is handed back as the answer, body included, and nothing more is
// requested.
TEST_F(HttpTest, RedirectIsTheAnswerByDefault) {
  HttpsServer server;
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "/elsewhere"}, {"Set-Cookie", "session=x"}};
  moved.body = "moved";
  server.enqueue(moved);

  // cookies_for always answers "jar=1", and store records every call so the test can see what the
  // client handed to the jar.
  struct Jar : CookieJar {
    std::vector<std::pair<std::string, std::vector<std::string>>> stored;
    std::string cookies_for(const std::string&) override { return "jar=1"; }
    void store(const std::string& url, const std::vector<std::string>& v) override { stored.emplace_back(url, v); }
  };
  auto jar = std::make_shared<Jar>();
  Client client({.transport = transport_for(server), .jar = jar});
  Request req;
  req.url = server.url("/start");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 302);
  EXPECT_EQ(read_body(r.response), "moved");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Cookie"), "jar=1");
  // Set-Cookie on a 3xx goes to the jar even though the redirect is not followed.
  ASSERT_EQ(jar->stored.size(), 1u) << "a 3xx response's cookies are stored too";
  EXPECT_EQ(jar->stored[0].second, (std::vector<std::string>{"session=x"}));
}

TEST_F(HttpTest, FollowerConsultsThePolicyOnEveryHop) {
  HttpsServer server;
  // /hop/n answers 307 for odd n and 302 for even n, each pointing at n+1, so the chain never ends
  // by itself. /see-other answers 303 to /final, and any other path echoes the method and body it
  // received.
  server.set_handler([&](const tv::testing::RecordedRequest& req) {
    ScriptedResponse r;
    if (req.path.starts_with("/hop/")) {
      int n = std::stoi(req.path.substr(5));
      r.status = n % 2 ? 307 : 302;
      r.headers = {{"Location", "/hop/" + std::to_string(n + 1)}};
    } else if (req.path == "/see-other") {
      r.status = 303;
      r.headers = {{"Location", "/final"}};
    } else {
      r.body = "final:" + req.method + ":" + req.body;
    }
    return r;
  });

  struct Case {
    const char* name;
    std::string start;
    std::string method;
    int stop_after;  // the policy stops with the last response after this many requests
    int max_redirects;
    int want_status;  // 0: an error
    int want_requests;
  };
  // "limit reached": the responses of /hop/1 to /hop/4 are all redirects, and the fourth policy
  // call sees via.size() 4 > 3, so there are 4 requests and an error. "policy hands back": the
  // second call sees size 2 >= 2, so the 302 of /hop/2 is the answer. "303": one hop, then GET
  // /final answers 200.
  const Case cases[] = {
      {"limit reached fails", "/hop/1", "GET", 100, 3, 0, 4},
      {"policy hands back the redirect", "/hop/1", "GET", 2, 10, 302, 2},
      {"303 turns POST into GET", "/see-other", "POST", 100, 10, 200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server.request_count();
    std::vector<std::string> hops;
    ClientOptions o{.transport = transport_for(server), .follow_redirects = true};
    // The policy may edit the next request before it goes out. X-Hop carries how many requests
    // came before it, so the server can see what via held.
    o.redirect_policy = [&](Request& next, const std::vector<const Request*>& via) -> Error {
      hops.push_back(next.url);
      next.headers.set("X-Hop", std::to_string(via.size()));
      // The stop check comes first, so a case can hand back the redirect before the limit check
      // could turn it into an error.
      if (static_cast<int>(via.size()) >= c.stop_after) return use_last_response();
      if (static_cast<int>(via.size()) > c.max_redirects) return Error("too many redirects");
      return Error();
    };
    Client client(o);
    Request req;
    req.method = c.method;
    req.url = server.url(c.start);
    if (c.method == "POST") req.body = RequestBody::from_string("payload");
    HttpResult r = client.send(Context::background(), req);
    if (c.want_status == 0) {
      EXPECT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), "too many redirects");
    } else {
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.response.status, c.want_status);
    }
    EXPECT_EQ(static_cast<int>(server.request_count() - before), c.want_requests);
    // The policy runs once per redirect response. A chain ending in 200 therefore makes one call
    // fewer than it made requests; one ending in an error or a returned 3xx makes one call per
    // request.
    EXPECT_EQ(hops.size(), static_cast<std::size_t>(c.want_requests - (c.want_status == 0 || c.want_status >= 300 ? 0 : 1)));
    if (std::string(c.name) == "303 turns POST into GET") {
      // The body is empty and the method is GET: a 303 drops both. The X-Hop value the policy set
      // reaches the final request.
      EXPECT_EQ(read_body(r.response), "final:GET:");
      EXPECT_EQ(server.requests().back().header("X-Hop"), "1");
    }
  }

  // A 307 resends the body with the same method; a one-shot body cannot be
  // resent, so the 307 itself is the answer.
  server.set_handler([](const tv::testing::RecordedRequest& req) {
    ScriptedResponse r;
    if (req.path == "/temp") {
      r.status = 307;
      r.headers = {{"Location", "/final"}};
    } else {
      r.body = req.method + ":" + req.body;
    }
    return r;
  });
  Client follower({.transport = transport_for(server), .follow_redirects = true});
  Request put;
  put.method = "PUT";
  put.url = server.url("/temp");
  put.body = RequestBody::from_string("kept");
  HttpResult r = follower.send(Context::background(), put);
  ASSERT_FALSE(r.err) << r.err.message();
  // The in-memory body is resent with the same method after the 307.
  EXPECT_EQ(read_body(r.response), "PUT:kept");

  // A source that yields "once" a single time and then reports the end; it cannot be rewound for a
  // second send.
  struct Once : BodySource {
    bool sent = false;
    Error read(char* buf, std::size_t, std::size_t& got) override {
      got = sent ? 0 : 4;
      if (!sent) std::memcpy(buf, "once", 4);
      sent = true;
      return Error();
    }
  };
  put.body = RequestBody::from_source(std::make_unique<Once>());
  r = follower.send(Context::background(), put);
  ASSERT_FALSE(r.err) << r.err.message();
  // Because the body cannot be replayed, the follower stops and returns the 307 itself instead of
  // failing.
  EXPECT_EQ(r.response.status, 307);
}

TEST_F(HttpTest, CookieJarSeesEveryHop) {
  HttpsServer server;
  // /a answers 302 to /b, /b answers 301 to /c, and /c answers 200; each sets cookies, and /b sets
  // two.
  server.set_handler([](const tv::testing::RecordedRequest& req) {
    ScriptedResponse r;
    if (req.path == "/a") {
      r.status = 302;
      r.headers = {{"Location", "/b"}, {"Set-Cookie", "from=a"}};
    } else if (req.path == "/b") {
      r.status = 301;
      r.headers = {{"Location", "/c"}, {"Set-Cookie", "from=b"}, {"Set-Cookie", "also=b"}};
    } else {
      r.headers = {{"Set-Cookie", "from=c"}};
    }
    return r;
  });
  struct PathJar : CookieJar {
    std::vector<std::string> asked;
    std::vector<std::string> stored;
    // Records the last path segment of each URL asked for and answers "for=" plus that segment
    // without the slash.
    std::string cookies_for(const std::string& url) override {
      asked.push_back(url.substr(url.rfind('/')));
      return "for=" + url.substr(url.rfind('/') + 1);
    }
    void store(const std::string& url, const std::vector<std::string>& v) override {
      for (const auto& c : v) stored.push_back(url.substr(url.rfind('/')) + " " + c);
    }
  };
  auto jar = std::make_shared<PathJar>();
  Client client({.transport = transport_for(server), .jar = jar, .follow_redirects = true});
  Request req;
  req.url = server.url("/a");
  // The caller's own Cookie header must survive every hop alongside what the jar adds.
  req.headers.add("Cookie", "caller=1");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(jar->asked, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(jar->stored, (std::vector<std::string>{"/a from=a", "/b from=b", "/b also=b", "/c from=c"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // One Cookie line per request: the caller's value first, then the jar's, joined by "; ".
  EXPECT_EQ(seen[0].header_values("Cookie"), (std::vector<std::string>{"caller=1; for=a"}));
  EXPECT_EQ(seen[1].header_values("Cookie"), (std::vector<std::string>{"caller=1; for=b"}));
  EXPECT_EQ(seen[2].header_values("Cookie"), (std::vector<std::string>{"caller=1; for=c"}));
}

TEST_F(HttpTest, CrossHostRedirectDropsCredentials) {
  HttpsServer first, second;
  HostOverrides::global().set("localhost", {IpAddress::v4(127, 0, 0, 1)});
  ScriptedResponse away;
  away.status = 302;
  away.headers = {{"Location", second.url_for_host("localhost", "/landing")}};
  first.enqueue(away);
  ScriptedResponse same;
  same.status = 302;
  same.headers = {{"Location", "/next"}};
  second.enqueue(same);

  Client client({.transport = transport_for(first), .follow_redirects = true});
  Request req;
  req.url = first.url("/");
  req.headers.add("Authorization", "Bearer secret");
  req.headers.add("X-Other", "kept");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  // /landing, then /next: the second hop is on the same host, and Authorization must still be
  // absent, since it was dropped when the chain crossed.
  ASSERT_EQ(second.request_count(), 2u);
  for (const auto& seen : second.requests()) {
    EXPECT_FALSE(seen.header("Authorization").has_value()) << seen.path;
    EXPECT_EQ(seen.header("X-Other"), "kept");
  }
}

TEST_F(HttpTest, BodyCapsAndEarlyClose) {
  HttpsServer server;
  // 300000 bytes: far over the 1000-byte cap and several 64 KiB reads long.
  const std::string big(300000, 'x');
  server.set_handler([&](const tv::testing::RecordedRequest&) {
    ScriptedResponse r;
    r.body = big;
    return r;
  });
  auto transport = transport_for(server);
  Client client({.transport = transport});
  Request req;
  req.url = server.url("/big");

  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err);
  std::string out;
  // Over the cap, read_all fails with body_too_large and leaves exactly the cap's worth, 1000
  // bytes, in out.
  EXPECT_TRUE(r.response.read_all(out, 1000).is(body_too_large_error()));
  EXPECT_EQ(out.size(), 1000u);

  r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err);
  out.clear();
  bool more = false;
  // One read of up to 65536 bytes cannot drain 300000, so more must come back true.
  ASSERT_FALSE(r.response.read_at_most(65536, out, &more));
  EXPECT_TRUE(more);
  r.response.unread(out);
  std::string all;
  // A cap equal to the body's size, 300000, passes: the limit is inclusive, and the unread bytes
  // count toward it.
  ASSERT_FALSE(r.response.read_all(all, big.size()));
  EXPECT_EQ(all, big) << "unread bytes come back before the rest";

  // Closing early drops the connection; the next request still works.
  r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err);
  out.clear();
  ASSERT_FALSE(r.response.read_at_most(10, out));
  r.response.close();
  char c;
  std::size_t got = 0;
  // After close(), a read succeeds and returns 0 bytes instead of reporting an error.
  EXPECT_TRUE(r.response.read(&c, 1, got).ok());  // a closed response reads as empty
  EXPECT_EQ(got, 0u);
  // The roughly 299990 bytes left unread must not leak into this request; a fresh or cleaned
  // connection serves it in full.
  r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(read_body(r.response).size(), big.size());
}

TEST_F(HttpTest, ServerClosingMidBodyIsAnError) {
  HttpsServer server;
  ScriptedResponse cut;
  cut.body = std::string(10000, 'y');
  // The server sends the head announcing 10000 bytes, then closes after 100: a short body must
  // surface as an error, with the 100 bytes delivered.
  cut.close_after = 100;
  server.enqueue(cut);
  Client client({.transport = transport_for(server)});
  Request req;
  req.url = server.url("/");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  std::string out;
  Error err = r.response.read_all(out, 1 << 20);
  EXPECT_TRUE(err);
  EXPECT_EQ(out.size(), 100u);
}

TEST_F(HttpTest, ConnectionsAreReusedUnlessKeepAlivesAreOff) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep-alives" : "no keep-alives");
    HttpsServer server;
    TransportOptions o;
    o.keep_alives = keep;
    Client client({.transport = transport_for(server, o)});
    for (int i = 0; i < 3; ++i) {
      Request req;
      req.url = server.url("/n");
      HttpResult r = client.send(Context::background(), req);
      ASSERT_FALSE(r.err) << r.err.message();
      // Reading each body to its end is what lets the connection go back to the pool for the next
      // request.
      read_body(r.response);
    }
    // With keep-alives, three sequential requests share one connection; without them, each dials
    // its own.
    EXPECT_EQ(server.connections_accepted(), keep ? 1 : 3);
  }
}

// A body source that yields `pieces`, sleeping `gap` before each (a slow
// upload), and fails with `fail` instead of the piece at `fail_at`.
class SlowSource : public BodySource {
 public:
  // fail_at of -1 never matches an index, so by default every piece is served.
  SlowSource(std::vector<std::string> pieces, std::chrono::milliseconds gap, Error fail = {}, int fail_at = -1)
      : pieces_(std::move(pieces)), gap_(gap), fail_(std::move(fail)), fail_at_(fail_at) {}
  // A piece larger than size is served over several reads from pending_; a new piece is fetched
  // only once the current one is used up.
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    got = 0;
    if (pending_.empty()) {
      // The end of the stream is a read of 0 bytes with no error.
      if (next_ == static_cast<int>(pieces_.size())) return Error();
      // The gap comes before every new piece, including the failing one, so a failure arrives as
      // late as a piece would have.
      if (gap_.count() > 0) std::this_thread::sleep_for(gap_);
      // Failing does not advance next_, so every later read fails the same way. With
      // {"part1","part2","part3"} and fail_at 2, two pieces go out, then the error.
      if (next_ == fail_at_) return fail_;
      pending_ = pieces_[next_++];
    }
    got = std::min(size, pending_.size());
    std::memcpy(buf, pending_.data(), got);
    pending_.erase(0, got);
    return Error();
  }

 private:
  std::vector<std::string> pieces_;
  std::chrono::milliseconds gap_;
  Error fail_;
  int fail_at_;
  // next_ is the index of the next piece to fetch; pending_ holds what is left of the current
  // piece.
  int next_ = 0;
  std::string pending_;
};

TEST_F(HttpTest, RequestBodiesArriveIntact) {
  HttpsServer server;
  server.set_handler([](const tv::testing::RecordedRequest& req) {
    ScriptedResponse r;
    r.body = std::to_string(req.body.size());
    return r;
  });
  Client client({.transport = transport_for(server)});

  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 50; ++i) {
    // 50 pieces of 1000 + 37*i bytes give 50000 + 37*1225 = 95325 bytes in all, with the letter
    // cycling so misplaced pieces show.
    pieces.push_back(std::string(1000 + i * 37, static_cast<char>('a' + i % 26)));
    whole += pieces.back();
  }
  char path[] = "/tmp/tv-http-upload-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  // The descriptor body keeps its own duplicate: the caller's is closed
  // before anything is sent.
  RequestBody by_descriptor = RequestBody::from_descriptor(fd, whole.size());
  ::close(fd);

  struct Case {
    const char* name;
    RequestBody body;
    bool chunked;
  };
  // The first three know their length and go out with Content-Length; the stream has none and must
  // be sent chunked.
  const Case cases[] = {
      {"memory", RequestBody::from_string(whole), false},
      {"file", RequestBody::from_file(path, whole.size()), false},
      {"descriptor", by_descriptor, false},
      {"stream", RequestBody::from_stream([&] { return std::make_unique<SlowSource>(pieces, 0ms); }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> progress;
    Request req;
    req.method = "PUT";
    req.url = server.url("/upload");
    req.body = c.body;
    // The last progress value must equal the full size, so the final callback reports everything
    // sent.
    req.upload_progress = [&](std::uint64_t sent, std::int64_t) { progress.push_back(sent); };
    HttpResult r = client.send(Context::background(), req);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(read_body(r.response), std::to_string(whole.size()));
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "PUT");
    // EXPECT_TRUE on the comparison keeps a failure from printing both 95 KB bodies.
    EXPECT_TRUE(seen.body == whole);
    EXPECT_EQ(seen.header("Transfer-Encoding").value_or("") == "chunked", c.chunked);
    if (!c.chunked) {
      EXPECT_EQ(seen.header("Content-Length"), std::to_string(whole.size()));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), whole.size());
  }
  std::remove(path);
}

TEST_F(HttpTest, ABodyIsTypedOnlyByTheCaller) {
  HttpsServer server;
  Client client({.transport = transport_for(server)});
  const struct {
    const char* method;
    std::optional<std::string> body;
    const char* type;  // nullptr: none given
  } cases[] = {
      {"POST", std::nullopt, nullptr},
      {"POST", "a=1", nullptr},
      {"PATCH", "{}", nullptr},
      {"POST", "{}", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body.value_or("<none>"));
    Request req;
    req.method = c.method;
    req.url = server.url("/typed");
    if (c.body) req.body = RequestBody::from_string(*c.body);
    if (c.type) req.headers.set("Content-Type", c.type);
    HttpResult r = client.send(Context::background(), req);
    ASSERT_FALSE(r.err) << r.err.message();
    read_body(r.response);
    auto seen = server.requests().back();
    EXPECT_EQ(seen.body, c.body.value_or(""));
    if (c.type) {
      EXPECT_EQ(seen.header("Content-Type"), c.type);
    } else {
      // The streamed message is evaluated only when the expectation fails, that is when the header
      // is present, so the dereference always has a value.
      EXPECT_FALSE(seen.header("Content-Type").has_value()) << *seen.header("Content-Type");
    }
  }
}

// A descriptor body sends exactly its length from the start of the file it
// was given: not the bytes of a file put in its place on disk, never more
// than the length, and a file that is too short fails the request.
TEST_F(HttpTest, DescriptorBodySendsTheOpenFileExactly) {
  HttpsServer server;
  Client client({.transport = transport_for(server)});
  char path[] = "/tmp/tv-http-fd-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string original(100000, 'o');
  ASSERT_EQ(::write(fd, original.data(), original.size()), static_cast<ssize_t>(original.size()));
  // The caller's position is at the end; the body reads from the start.
  std::remove(path);
  {
    std::FILE* swapped = std::fopen(path, "w");
    ASSERT_TRUE(swapped);
    std::fputs("swapped", swapped);
    std::fclose(swapped);
  }
  struct Case {
    const char* name;
    std::uint64_t length;
    std::string sent;  // "" when the request must fail before an answer
  } cases[] = {
      {"whole", original.size(), original},
      {"prefix only", 10, original.substr(0, 10)},
      {"longer than the file", original.size() + 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    Request req;
    req.method = "PUT";
    req.url = server.url("/object");
    req.body = RequestBody::from_descriptor(fd, c.length);
    HttpResult r = client.send(Context::background(), req);
    if (c.sent.empty()) {
      ASSERT_TRUE(r.err);
      EXPECT_NE(r.err.message().find("upload file is shorter than its stated length"), std::string::npos)
          << r.err.message();
      // An unchanged count means the short file was caught before a request reached the server.
      EXPECT_EQ(server.request_count(), before);
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.message();
    r.response.close();
    auto seen = server.requests().back();
    EXPECT_TRUE(seen.body == c.sent);
    // Content-Length is the stated length (10 for the prefix), not the file's size.
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.length));
  }
  // After three sends, the caller's offset is still at 100000, where the write left it: the body
  // never moves it.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(original.size()));
  ::close(fd);
  std::remove(path);

  // A descriptor that is not open fails when the body is sent.
  Request bad;
  bad.method = "PUT";
  bad.url = server.url("/object");
  // -1 is never an open descriptor; making the body does not fail, but sending it must.
  bad.body = RequestBody::from_descriptor(-1, 1);
  HttpResult r = client.send(Context::background(), bad);
  EXPECT_TRUE(r.err);
}

TEST_F(HttpTest, FailingStreamReportsItsOwnError) {
  HttpsServer server;
  Client client({.transport = transport_for(server)});
  const Error disk_gone("read attachment: device vanished");
  Request req;
  req.method = "POST";
  req.url = server.url("/upload");
  req.body = RequestBody::from_source(
      std::make_unique<SlowSource>(std::vector<std::string>{"part1", "part2", "part3"}, 0ms, disk_gone, 2));
  HttpResult r = client.send(Context::background(), req);
  ASSERT_TRUE(r.err);
  // The source's own error is what the caller sees, not a generic transport error.
  EXPECT_TRUE(r.err.is(disk_gone)) << r.err.message();
  EXPECT_EQ(server.request_count(), 0u) << "a half body is never taken for a whole one";
}

TEST_F(HttpTest, HeaderTimeLimitStartsAfterTheBody) {
  HttpsServer server;
  TransportOptions o;
  // The limit covers only the wait for the response head once the request is out.
  o.response_header_timeout = 700ms;
  Client client({.transport = transport_for(server, o)});

  // A slow upload (twice the limit) answered at once is fine. On a machine
  // too loaded to answer within the limit the request may still time out,
  // but only after the server had the whole body: the limit never runs
  // while the body is going out.
  Request up;
  up.method = "POST";
  up.url = server.url("/slow-upload");
  // Six 100-byte pieces 250 ms apart take about 1.5 s, more than twice the 700 ms limit.
  up.body = RequestBody::from_source(
      std::make_unique<SlowSource>(std::vector<std::string>(6, std::string(100, 'u')), 250ms));
  HttpResult r = client.send(Context::background(), up);
  if (r.err) {
    EXPECT_TRUE(r.err.is(header_timeout_error())) << r.err.message();
    ASSERT_EQ(server.request_count(), 1u) << "the limit ran out during the upload";
  }
  // 600 bytes = 6 * 100: the server got the whole upload either way.
  EXPECT_EQ(server.requests().at(0).body.size(), 600u);

  // A server that takes too long to answer trips the limit, with or
  // without a body.
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    ScriptedResponse late;
    // 5 s is far over the 700 ms limit; the 4900 ms bound below shows the client gave up itself
    // and did not wait for the delayed answer.
    late.delay = 5s;
    server.enqueue(late);
    Request req;
    req.method = method;
    req.url = server.url("/late");
    auto start = std::chrono::steady_clock::now();
    r = client.send(Context::background(), req);
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err.is(header_timeout_error())) << r.err.message();
    EXPECT_TRUE(is_timeout(r.err));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4900ms);
  }
}

TEST_F(HttpTest, OverallTimeLimitCoversTheBody) {
  HttpsServer server;
  // Each attempt's stream is served by its path: a request that a timed-out
  // attempt never got to the server must not leave its (finished) stream to
  // the next attempt.
  std::mutex feeds_mu;
  std::map<std::string, std::shared_ptr<EventFeed>> feeds;
  server.set_handler([&](const tv::testing::RecordedRequest& r) {
    std::lock_guard lock(feeds_mu);
    return tv::testing::event_stream(feeds.at(r.path));
  });
  // The limit must leave time for the response head; a loaded machine gets
  // a longer one.
  for (auto limit = 1000ms; limit <= 8000ms; limit *= 2) {
    SCOPED_TRACE(limit.count());
    auto feed = std::make_shared<EventFeed>();
    const std::string path = "/events/" + std::to_string(limit.count());
    {
      std::lock_guard lock(feeds_mu);
      feeds[path] = feed;
    }
    Client client({.transport = transport_for(server), .timeout = limit});
    Request req;
    req.url = server.url(path);
    HttpResult r = client.send(Context::background(), req);
    // Timing out before the head only means this limit was too short for the machine; the feed is
    // finished so the server's stream ends, and the next limit is tried.
    if (r.err) {
      EXPECT_TRUE(r.err.is(context_deadline_exceeded())) << r.err.message();
      feed->finish();
      continue;
    }
    feed->push("data: one\n\n");
    char buf[64];
    std::size_t got = 0;
    // The first read gets the pushed event; the second waits on a stream that never ends, so only
    // the overall limit can end it.
    Error err = r.response.read(buf, sizeof buf, got);
    if (err) {
      EXPECT_TRUE(err.is(context_deadline_exceeded())) << err.message();
      feed->finish();
      continue;
    }
    EXPECT_EQ(std::string(buf, got), "data: one\n\n");
    err = r.response.read(buf, sizeof buf, got);
    EXPECT_TRUE(err.is(context_deadline_exceeded())) << err.message();
    feed->finish();
    return;
  }
  // Reached only if every limit ran out before the head or the first event arrived.
  ADD_FAILURE() << "the response head never arrived within the limit";
}

TEST_F(HttpTest, EventStreamIsReadAsItArrives) {
  HttpsServer server;
  auto feed = std::make_shared<EventFeed>();
  server.enqueue(tv::testing::event_stream(feed));
  Client client({.transport = transport_for(server)});
  Request req;
  req.url = server.url("/events");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.headers.get("Content-Type"), "text/event-stream");
  // Each event must be readable as soon as it is pushed; a read of exactly its size would block if
  // the client held bytes back waiting for more.
  for (std::string line : {"event: a\ndata: 1\n\n", "data: 2\n\n", "data: 3\n\n"}) {
    feed->push(line);
    std::string got;
    ASSERT_FALSE(r.response.read_at_most(line.size(), got));
    EXPECT_EQ(got, line);
  }
  feed->finish();
  std::string rest;
  // Finishing the feed ends the body: the rest is empty and reading it is no error.
  EXPECT_FALSE(r.response.read_all(rest, 100));
  EXPECT_EQ(rest, "");
}

TEST_F(HttpTest, CancellationEndsTheTransfer) {
  HttpsServer server;
  ScriptedResponse hang;
  // The server takes the request and never answers, so only cancellation can end the wait.
  hang.hang = true;
  server.enqueue(hang);
  Client client({.transport = transport_for(server)});

  auto [ctx, cancel] = with_cancel(Context::background());
  // Cancelling only after the server has the request means it is the wait for the head that is
  // cancelled, not the dial.
  std::thread canceller([&server, cancel = cancel] {
    server.wait_for_requests(1);
    cancel();
  });
  Request req;
  req.url = server.url("/hang");
  HttpResult r = client.send(ctx, req);
  canceller.join();
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.is(context_canceled())) << r.err.message();

  // While the body is being read, from another thread.
  auto feed = std::make_shared<EventFeed>();
  server.enqueue(tv::testing::event_stream(feed));
  auto [ctx2, cancel2] = with_cancel(Context::background());
  r = client.send(ctx2, req);
  ASSERT_FALSE(r.err) << r.err.message();
  std::atomic<bool> reading{false};
  // The flag is set just before the read, so the cancel may land before or during it; the read
  // must end with context_canceled either way.
  std::thread later([&reading, cancel2 = cancel2] {
    while (!reading.load()) std::this_thread::yield();
    cancel2();
  });
  char buf[16];
  std::size_t got = 0;
  reading.store(true);
  Error err = r.response.read(buf, sizeof buf, got);
  later.join();
  EXPECT_TRUE(err.is(context_canceled())) << err.message();
  feed->finish();
}

TEST_F(HttpTest, UnsafeHeadersAreRefusedBeforeSending) {
  HttpsServer server;
  Client client({.transport = transport_for(server)});
  struct Case {
    std::string name;
    std::string value;
  };
  // CR/LF, bare LF, NUL and bare CR in values; CR/LF, a space, a colon and emptiness in names.
  // Each must be refused before anything is sent.
  const Case cases[] = {
      {"X-Ok", "a\r\nX-Injected: 1"},
      {"X-Ok", "line\nbreak"},
      {"X-Ok", std::string("nul\0byte", 8)},
      {"X-Ok", "bare\rcr"},
      {"X-Bad\r\nName", "v"},
      {"X Bad", "v"},
      {"X:Bad", "v"},
      {"", "v"},
  };
  for (const Case& c : cases) {
    Request req;
    req.url = server.url("/");
    req.headers.add(c.name, c.value);
    HttpResult r = client.send(Context::background(), req);
    EXPECT_TRUE(r.err.is(invalid_request_error())) << c.name;
  }
  // A space in the path, CR/LF in the URL, a scheme other than http(s), and text that is no URL at
  // all.
  for (const char* url : {"https://127.0.0.1/ x", "https://127.0.0.1/\r\nx", "ftp://127.0.0.1/", "not a url"}) {
    Request req;
    req.url = url;
    EXPECT_TRUE(client.send(Context::background(), req).err.is(invalid_request_error())) << url;
  }
  EXPECT_EQ(server.connections_accepted(), 0) << "refused before anything was sent";

  // Framing headers come from the body, never from the caller.
  Request framed;
  framed.method = "POST";
  framed.url = server.url("/framed");
  // A 3-byte body: the caller's Content-Length 50 and chunked encoding are both dropped in favour
  // of the body's own framing.
  framed.body = RequestBody::from_string("abc");
  framed.headers.add("Content-Length", "50");
  framed.headers.add("Transfer-Encoding", "chunked");
  framed.headers.add("Host", "evil.example");
  HttpResult fr = client.send(Context::background(), framed);
  ASSERT_FALSE(fr.err) << fr.err.message();
  auto seen = server.requests().back();
  EXPECT_EQ(seen.body, "abc");
  EXPECT_EQ(seen.header_values("Content-Length"), (std::vector<std::string>{"3"}));
  EXPECT_FALSE(seen.header("Transfer-Encoding").has_value());
  // Host comes from the URL, not from the caller's header.
  EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.connections_accepted(), 1);

  Request req;
  // A method with CR/LF would split the request line, so it is refused like a bad header.
  req.method = "GET\r\nX";
  req.url = server.url("/");
  EXPECT_TRUE(client.send(Context::background(), req).err.is(invalid_request_error()));
  EXPECT_EQ(server.request_count(), 1u) << "only the well-formed request went out";
}

TEST_F(HttpTest, DefaultHeadersReplaceCallerValues) {
  HttpsServer server;
  ClientOptions o{.transport = transport_for(server)};
  o.default_headers.set("X-Tromvale-Identity-Version", "2");
  Client client(o);
  Request req;
  req.url = server.url("/");
  // Two spellings of the same name in different case; the client's default replaces both.
  req.headers.add("x-tromvale-identity-version", "9");
  req.headers.add("X-Tromvale-Identity-Version", "8");
  req.headers.add("X-Caller", "kept");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  auto seen = server.requests().at(0);
  // Exactly one line, carrying the default's value "2".
  EXPECT_EQ(seen.header_values("X-Tromvale-Identity-Version"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(seen.header("X-Caller"), "kept");
}

TEST_F(HttpTest, DialPolicyRefusesAtConnectTime) {
  HttpsServer server;
  HostOverrides::global().set("cdn.example.com", {IpAddress::v4(127, 0, 0, 1)});
  TransportOptions o;
  DialOptions guarded;
  guarded.policy = [](const IpAddress&, AddressClass cls) {
    return cls == AddressClass::loopback ? Error("blocked private address") : Error();
  };
  o.dial = make_dialer(guarded);
  Client client({.transport = transport_for(server, o)});
  Request req;
  req.url = server.url_for_host("cdn.example.com", "/img.png");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.is(address_refused_error())) << r.err.message();
  // Zero accepted connections means the refusal came before the TCP connect, not after.
  EXPECT_EQ(server.connections_accepted(), 0);
}

TEST_F(HttpTest, LoopbackIsNeverProxied) {
  HttpsServer server;
  TransportOptions o;
  o.proxy_from_environment = true;
  o.proxy_environment = ProxyEnvironment{.https_proxy = "http://127.0.0.1:1", .http_proxy = "http://127.0.0.1:1"};
  Client client({.transport = transport_for(server, o)});
  Request req;
  req.url = server.url("/");
  HttpResult r = client.send(Context::background(), req);
  // A loopback URL succeeds, so it bypassed the proxy.
  EXPECT_FALSE(r.err) << r.err.message();

  // A public name does go to the (dead) proxy.
  HostOverrides::global().set("api.example.com", {IpAddress::v4(127, 0, 0, 1)});
  req.url = server.url_for_host("api.example.com");
  r = client.send(Context::background(), req);
  ASSERT_TRUE(r.err);
  // The error names the proxy's address, showing the request went to it; the server's count is
  // still 1 from the loopback request.
  EXPECT_NE(r.err.message().find("127.0.0.1:1"), std::string::npos) << r.err.message();
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpTest, TlsHandshakeTimeLimit) {
  // A peer that accepts the TCP connection (the kernel does, from the
  // backlog) but never answers the TLS client hello.
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(::listen(listener.fd(), 8), 0);
  socklen_t len = sizeof sin;
  getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&sin), &len);

  TransportOptions o;
  o.proxy_from_environment = false;
  // 300 ms, far under the 5 s bound below.
  o.tls_handshake_timeout = 300ms;
  Client client({.transport = std::make_shared<CurlTransport>(o)});
  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/";
  auto start = std::chrono::steady_clock::now();
  HttpResult r = client.send(Context::background(), req);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.is(tls_handshake_timeout_error())) << r.err.message();
  EXPECT_TRUE(is_timeout(r.err));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HttpTest, ManyThreadsShareOneClient) {
  HttpsServer server;
  server.set_handler([](const tv::testing::RecordedRequest& req) {
    ScriptedResponse r;
    r.body = req.path;
    return r;
  });
  auto transport = transport_for(server);
  Client client({.transport = transport});
  // 6 threads of 5 requests each, 30 in all, each to a unique path so every body can be matched to
  // its request.
  constexpr int kThreads = 6, kEach = 5;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Request req;
        req.url = server.url("/t" + std::to_string(t) + "/" + std::to_string(i));
        HttpResult r = client.send(Context::background(), req);
        std::string body;
        if (!r.err && !r.response.read_all(body, 100) && body == "/t" + std::to_string(t) + "/" + std::to_string(i)) {
          ++ok;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  // At most one connection per thread: a finished request's connection serves later ones instead
  // of a new dial.
  EXPECT_LE(server.connections_accepted(), kThreads) << "finished connections are reused";
  // A connection is opened only for a request that then goes over it: a
  // dial overtaken by a pooled connection turning idle would leave one
  // unused.
  std::set<int> carried;
  for (const auto& rec : server.requests()) carried.insert(rec.connection);
  EXPECT_EQ(static_cast<int>(carried.size()), server.connections_accepted()) << "every connection carried a request";
  // Idle connections stay pooled after all requests end.
  EXPECT_GE(transport->open_connections(), 1);
}

// A request that had to dial gets its connection just as a pooled one turns
// idle (the first request's answer arrives at the same moment): it still
// uses the connection it dialed, so no connection is opened for nothing.
// The moment is a race; the rounds give it many chances.
TEST_F(HttpTest, ADialMetByAnIdleConnectionIsStillUsed) {
  for (int round = 0; round < 12; ++round) {
    std::mutex mu;
    std::condition_variable cv;
    bool first_in = false, answer_first = false;
    HttpsServer server;
    // /first is held until answer_first is set, so its connection stays busy and /second must
    // dial.
    server.set_handler([&](const tv::testing::RecordedRequest& req) {
      if (req.path == "/first") {
        std::unique_lock lock(mu);
        first_in = true;
        cv.notify_all();
        cv.wait(lock, [&] { return answer_first; });
      }
      ScriptedResponse r;
      r.body = req.path;
      return r;
    });
    TransportOptions o;
    DialFunc dial = make_dialer(DialOptions{});
    std::atomic<int> dials{0};
    // The second dial connects, then waits for /first to reach the handler and releases its
    // answer, so /first's connection turns idle just as /second's own connection is ready.
    o.dial = [&](const Context& ctx, const std::string& host, std::uint16_t port) {
      DialResult d = dial(ctx, host, port);
      if (++dials == 2) {
        // The second request's connection is ready: the first answer goes
        // out now.
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return first_in; });
        answer_first = true;
        cv.notify_all();
      }
      return d;
    };
    Client client({.transport = transport_for(server, o)});
    auto get = [&](const std::string& path) {
      Request req;
      req.url = server.url(path);
      HttpResult r = client.send(Context::background(), req);
      if (r.err) return "error: " + r.err.message();
      return read_body(r.response);
    };
    std::string first_body;
    std::thread first([&] { first_body = get("/first"); });
    EXPECT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(get("/second"), "/second");
    {
      std::lock_guard lock(mu);
      // Set unconditionally: if /second never made a second dial, nothing else would release
      // /first.
      answer_first = true;  // whatever happened to the second request
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(first_body, "/first");
    std::set<int> carried;
    for (const auto& rec : server.requests()) carried.insert(rec.connection);
    // Exactly two connections, each carrying a request: /second used the one it dialed, not
    // /first's.
    EXPECT_EQ(server.connections_accepted(), 2) << "round " << round;
    EXPECT_EQ(carried.size(), 2u) << "round " << round << ": a connection carried no request";
  }
}

// A bare CONNECT tunnel on loopback: records each target and relays to
// 127.0.0.1 at the target's port, so a made-up name reaches a loopback server
// only through the proxy.
class TunnelProxy {
 public:
  // The accept thread starts last, once port_ is known, so url() is valid as soon as construction
  // ends.
  TunnelProxy() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(::listen(listener_.fd(), 8), 0);
    socklen_t len = sizeof sin;
    getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    accept_ = std::thread([this] { accept_loop(); });
  }
  // Shutting down every tunnel descriptor under the lock wakes their poll and read calls; shutting
  // down the listener makes accept4 fail so accept_loop returns. Only then are the threads joined.
  ~TunnelProxy() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_.fd(), SHUT_RDWR);
    accept_.join();
    for (auto& t : tunnels_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void accept_loop() {
    for (;;) {
      // The lock is taken after accept4 returns, so checking stopping_ and registering the
      // descriptor happen together; a connection accepted during shutdown is closed, not
      // tunnelled.
      int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mu_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      fds_.push_back(fd);
      tunnels_.emplace_back([this, fd] { tunnel(fd); });
    }
  }
  void tunnel(int client) {
    // owned closes the client descriptor when tunnel returns.
    Socket owned(client);
    DialResult up;
    // Forget both descriptors before they close, so the destructor never
    // shuts down a number the process has reused.
    struct Forget {
      TunnelProxy* self;
      int client;
      DialResult* up;
      ~Forget() {
        std::lock_guard lock(self->mu_);
        std::erase(self->fds_, client);
        if (up->socket.valid()) std::erase(self->fds_, up->socket.fd());
      }
    } forget{this, client, &up};
    std::string head;
    char buf[16384];
    // Reads until the blank line ending the CONNECT head; an EOF or error first ends the tunnel.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (!head.starts_with("CONNECT ")) return;
    // The target is the text between "CONNECT " and the next space, for example
    // "api.example.com:<port>".
    std::string target = head.substr(8, head.find(' ', 8) - 8);
    {
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    auto port = static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1)));
    up = connect_address(Context::background(), IpAddress::v4(127, 0, 0, 1), port, DialOptions{});
    if (up.err) return;
    {
      std::lock_guard lock(mu_);
      // Checked under the lock: if the destructor has already shut down the listed descriptors,
      // this one would be missed, so the tunnel ends instead.
      if (stopping_) return;
      fds_.push_back(up.socket.fd());
    }
    // A side that already closed ends the tunnel with an error, not with
    // SIGPIPE for the whole test process.
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::send(client, ok.data(), ok.size(), MSG_NOSIGNAL) < 0) return;
    // Each side is polled, and whatever arrives is relayed to the other.
    pollfd fds[2] = {{client, POLLIN, 0}, {up.socket.fd(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // EOF, a read error, or a short or failed send on either side ends the relay.
        if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  Socket listener_;
  std::uint16_t port_ = 0;
  std::thread accept_;
  // mu_ guards stopping_, fds_, tunnels_ and targets_; it is mutable so that targets() can lock it
  // while const.
  mutable std::mutex mu_;
  bool stopping_ = false;
  // Open descriptors of live tunnels, both client and upstream, which the destructor must shut
  // down.
  std::vector<int> fds_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> targets_;
};

TEST_F(HttpTest, ProxyFromTheEnvironmentTunnelsHttps) {
  const auto pki = tv::testing::make_pki({.dns_names = {"api.example.com"}, .ip_addresses = {}});
  HttpsServer server(ServerOptions{.pki = &pki});
  TunnelProxy proxy;
  TransportOptions o;
  // Only https_proxy is set; internal.example is excluded by no_proxy.
  o.proxy_environment = ProxyEnvironment{.https_proxy = proxy.url(), .no_proxy = "internal.example"};
  Client client({.transport = transport_for(server, o)});

  // api.example.com has no address here: only the proxy can reach it, and
  // the certificate is still checked against the name.
  Request req;
  // api.example.com has no override and does not resolve here, so only the proxy can reach it.
  req.url = server.url_for_host("api.example.com", "/through");
  HttpResult r = client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 200);
  // One CONNECT, carrying the name and the server's port, not the address.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"api.example.com:" + std::to_string(server.port())}));
  EXPECT_EQ(server.requests().at(0).path, "/through");

  // NO_PROXY names and loopback go direct.
  HostOverrides::global().set("internal.example", {IpAddress::v4(127, 0, 0, 1)});
  const auto internal_pki = tv::testing::make_pki({.dns_names = {"internal.example"}, .ip_addresses = {}});
  HttpsServer direct(ServerOptions{.pki = &internal_pki});
  Client direct_client({.transport = transport_for(direct, o)});
  // A NO_PROXY name goes direct through its override; the proxy's list stays at its one target.
  req.url = direct.url_for_host("internal.example", "/direct");
  r = direct_client.send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST(StatusTextTest, StandardPhrases) {
  // 299 has no standard phrase, so status_text answers "".
  const std::pair<int, const char*> cases[] = {
      {200, "OK"}, {204, "No Content"}, {302, "Found"}, {401, "Unauthorized"},
      {409, "Conflict"}, {429, "Too Many Requests"}, {503, "Service Unavailable"}, {299, ""},
  };
  for (auto [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
  Response r;
  r.status = 404;
  // With no reason phrase set, status_line falls back to the standard text; a reason set on the
  // response wins over it.
  r.http_version = 20;
  EXPECT_EQ(r.status_line(), "404 Not Found");
  r.reason = "Nope";
  EXPECT_EQ(r.status_line(), "404 Nope");
}

TEST(HeadersTest, CaseInsensitiveOrderedMultiValued) {
  Headers h;
  h.add("Accept", "a");
  h.add("X-One", "1");
  h.add("accept", "b");
  // add keeps both entries; a lookup in any case returns both in insertion order.
  EXPECT_EQ(h.values("ACCEPT"), (std::vector<std::string>{"a", "b"}));
  h.set("Accept", "c");
  ASSERT_EQ(h.entries().size(), 2u);
  // set replaces all "Accept" entries with one at the first one's place, keeping that first
  // spelling: 2 entries remain.
  EXPECT_EQ(h.entries()[0], (Headers::Entry{"Accept", "c"}));
  h.remove("x-one");
  EXPECT_FALSE(h.has("X-One"));
  // A missing header reads as an empty string.
  EXPECT_EQ(h.get("missing"), "");
}

}  // namespace
}  // namespace tv::net
