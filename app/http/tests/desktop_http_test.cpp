/*
 * Drives real clients from newDesktopHTTPClient against a local HTTPS test server that records
 * each request and answers from a queue of scripted responses. trusting() adds the server's CA and
 * turns off environment proxies so requests reach it directly. The cookie tests back the
 * trusted-device jar with an in-memory credential store. That store lets them read what was
 * persisted, force read or remove failures, and rebuild jar and client over the same store as a
 * restart would.
 */
#include "app/http/desktop_http.h"

#include <gtest/gtest.h>

#include <thread>

#include "configs/build_settings.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;
using tv::testing::ServerOptions;

// Without the extra CA the test server's certificate would fail verification; with environment
// proxies a configured proxy could take the loopback requests.
net::TransportOptions trusting(const HttpsServer& server) {
  net::TransportOptions o;
  o.extra_ca_file = server.ca_file();
  o.proxy_from_environment = false;
  return o;
}

// Reads at most 1 << 20 bytes (1 MiB) and fails the test on a read error.
std::string body_of(net::Response& r) {
  std::string out;
  EXPECT_FALSE(r.read_all(out, 1 << 20));
  return out;
}

// A followed redirect would make a second request to /elsewhere. One recorded request, plus the
// 302 status and "moved" body reaching the caller, shows the reply itself is the result.
TEST(DesktopHTTPClient, RedirectIsTheAnswerAndNoSecondRequestIsMade) {
  HttpsServer server;
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", server.url("/elsewhere")}};
  moved.body = "moved";
  server.enqueue(moved);
  auto client = newDesktopHTTPClient(nullptr, 5s, 5s, trusting(server));
  net::Request req;
  req.url = server.url("/v1/profile/me");
  net::HttpResult r = client->send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 302);
  EXPECT_EQ(body_of(r.response), "moved");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().at(0).path, "/v1/profile/me");
}

// Both identity headers set by the caller are overwritten by the identity layer: each arrives
// exactly once, as "2" and as the build's client version.
TEST(DesktopHTTPClient, IdentityHeadersReplaceTheCallersValues) {
  HttpsServer server;
  auto client = newDesktopHTTPClient(nullptr, 5s, 5s, trusting(server));
  net::Request req;
  req.url = server.url("/");
  req.headers.set("X-Tromvale-Identity-Version", "1");
  req.headers.set("X-Tromvale-Client-Version", "spoofed");
  net::HttpResult r = client->send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  r.response.close();
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header_values("X-Tromvale-Identity-Version"), std::vector<std::string>{"2"});
  EXPECT_EQ(seen.header_values("X-Tromvale-Client-Version"),
            std::vector<std::string>{std::string(configs::kClientVersion)});
}

// The handshake fails before any request reaches the server, so the recorded count stays zero.
TEST(DesktopHTTPClient, RefusesServersBelowTLS12) {
  ServerOptions options;
  options.tls_mode = tv::testing::TlsMode::tls11_only;
  HttpsServer server(options);
  auto client = newDesktopHTTPClient(nullptr, 5s, 5s, trusting(server));
  net::Request req;
  req.url = server.url("/");
  net::HttpResult r = client->send(Context::background(), req);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(server.request_count(), 0u);
}

// Paces an upload: each piece is produced only after a pause, as a slow
// link would take it.
class SlowSource final : public net::BodySource {
 public:
  // Gives one byte per call after a 100 ms pause until six have gone, then reports end of stream;
  // the six pieces take about 600 ms in all.
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    if (pieces_ == 0 || size == 0) {
      got = 0;
      return Error();
    }
    std::this_thread::sleep_for(100ms);
    --pieces_;
    buf[0] = 'x';
    got = 1;
    return Error();
  }

 private:
  int pieces_ = 6;
};

// The 300 ms header limit starts after the body is sent. The 600 ms upload answered at once
// succeeds, while a GET whose answer waits 3 s is cut off as a timeout.
TEST(DesktopHTTPClient, HeaderTimeoutCountsFromTheEndOfTheBody) {
  HttpsServer server;
  auto client = newDesktopHTTPClient(nullptr, 0ms, 300ms, trusting(server));

  // A 600 ms upload answered at once passes a 300 ms header limit.
  net::Request upload;
  upload.method = "POST";
  upload.url = server.url("/upload");
  upload.body = net::RequestBody::from_stream([] { return std::make_unique<SlowSource>(); });
  net::HttpResult ok = client->send(Context::background(), upload);
  ASSERT_FALSE(ok.err) << ok.err.message();
  ok.response.close();
  EXPECT_EQ(server.requests().at(0).body, "xxxxxx");

  // A server that takes longer than the limit to answer ends the request.
  ScriptedResponse slow;
  slow.delay = 3s;
  server.enqueue(slow);
  net::Request get;
  get.url = server.url("/slow");
  const auto start = std::chrono::steady_clock::now();
  net::HttpResult late = client->send(Context::background(), get);
  ASSERT_TRUE(late.err);
  EXPECT_TRUE(net::is_timeout(late.err)) << late.err.message();
  // 2.5 s lies between the 300 ms limit and the server's 3 s delay, so passing shows the client's
  // limit ended the request, not the server's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

// The 300 ms overall timeout is shorter than the server's 3 s delay, so the send fails with a
// timeout error.
TEST(DesktopHTTPClient, OverallTimeoutEndsTheExchange) {
  HttpsServer server;
  ScriptedResponse slow;
  slow.delay = 3s;
  server.enqueue(slow);
  auto client = newDesktopHTTPClient(nullptr, 300ms, 0ms, trusting(server));
  net::Request get;
  get.url = server.url("/");
  net::HttpResult r = client->send(Context::background(), get);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(net::is_timeout(r.err)) << r.err.message();
}

// Inserts a counting layer between DesktopTransport and the identity transport. The layer sees the
// one request, and the identity header still arrives because the identity transport now sits below
// it.
TEST(DesktopHTTPClient, DesktopTransportTakesAnOuterLayer) {
  HttpsServer server;
  auto client = newDesktopHTTPClient(nullptr, 5s, 5s, trusting(server));
  DesktopTransport* outer = desktopTransport(*client);
  ASSERT_NE(outer, nullptr);
  struct Counting final : net::Transport {
    std::shared_ptr<net::Transport> next;
    int calls = 0;
    net::HttpResult round_trip(const Context& ctx, const net::Request& r) override {
      ++calls;
      return next->round_trip(ctx, r);
    }
  };
  auto layer = std::make_shared<Counting>();
  // The current inner must be taken before set_inner, or the layer would have nothing to pass the
  // request to.
  layer->next = outer->inner();
  outer->set_inner(layer);
  net::Request req;
  req.url = server.url("/");
  net::HttpResult r = client->send(Context::background(), req);
  ASSERT_FALSE(r.err) << r.err.message();
  r.response.close();
  EXPECT_EQ(layer->calls, 1);
  EXPECT_EQ(server.requests().at(0).header("X-Tromvale-Identity-Version"), "2") << "identity stays inside the layer";
}

// The trusted-device cookie through a real client and the credential store.
struct CookieFixture {
  std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
  HttpsServer auth;
  std::shared_ptr<DesktopCookieJar> jar;
  std::shared_ptr<net::Client> client;

  CookieFixture() { restart(); }
  // Builds a new jar and client over the same credential store, as a new process would, so any
  // cookie present afterwards came from the store.
  void restart() {
    ASSERT_FALSE(newTrustedDeviceJar(auth.url(""), std::make_shared<trustedDeviceKeyring>(credentials), jar));
    client = newDesktopHTTPClient(jar, 5s, 5s, trusting(auth));
  }
  // nullopt means nothing is persisted under the jar's key in the credential service.
  std::optional<std::string> stored() const { return credentials->peek(kCredentialService, jar->jar().key()); }
  net::HttpResult get(const std::string& url) {
    net::Request req;
    req.url = url;
    net::HttpResult r = client->send(Context::background(), req);
    if (!r.err) r.response.close();
    return r;
  }
};

// A 302 from the auth server sets the trusted-device cookie and one other. After a restart only
// the trusted-device cookie is sent, and only to the auth server's origin: not to another port on
// the same host, nor to plain http there.
TEST(TrustedDeviceCookie, PersistsInTheCredentialStoreAndReturnsAfterRestart) {
  CookieFixture f;
  ScriptedResponse set;
  set.status = 302;  // cookies of a redirect answer count too
  set.headers = {{"Set-Cookie", "trusted_device=dev-abc; Max-Age=3600; Secure; HttpOnly; Path=/"},
                 {"Set-Cookie", "other=1"}};
  f.auth.enqueue(set);
  ASSERT_FALSE(f.get(f.auth.url("/v1/auth/login")).err);
  ASSERT_TRUE(f.stored().has_value());
  // The stored entry is JSON text; the test checks only that its value member is "dev-abc".
  EXPECT_NE(f.stored()->find("\"value\":\"dev-abc\""), std::string::npos);

  f.restart();
  HttpsServer other_port;  // same host, another port: another origin
  ServerOptions plain_options;
  plain_options.tls = false;
  HttpsServer plain(plain_options);  // plain http on the same host
  auto to_other = newDesktopHTTPClient(f.jar, 5s, 5s, trusting(other_port));
  net::Request req;
  req.url = other_port.url("/");
  net::HttpResult r1 = to_other->send(Context::background(), req);
  ASSERT_FALSE(r1.err) << r1.err.message();
  r1.response.close();
  ASSERT_FALSE(f.get(plain.url("/")).err);
  ASSERT_FALSE(f.get(f.auth.url("/v1/auth/refresh")).err);

  // Only the trusted-device cookie outlives the process, and it never
  // leaves its origin.
  EXPECT_FALSE(other_port.requests().at(0).header("Cookie").has_value());
  EXPECT_FALSE(plain.requests().at(0).header("Cookie").has_value());
  // The last auth request carries trusted_device alone, so "other", set alongside it, did not
  // survive the restart.
  EXPECT_EQ(f.auth.requests().back().header("Cookie"), "trusted_device=dev-abc");
}

// A later Max-Age=0 for the same cookie removes the stored entry, and the next request to the auth
// server carries no Cookie header.
TEST(TrustedDeviceCookie, MaxAgeZeroDeletesTheStoredEntry) {
  CookieFixture f;
  ScriptedResponse set;
  set.headers = {{"Set-Cookie", "trusted_device=dev-abc; Max-Age=3600; Secure"}};
  ScriptedResponse clear;
  clear.headers = {{"Set-Cookie", "trusted_device=dev-abc; Max-Age=0; Secure"}};
  f.auth.enqueue(set);
  f.auth.enqueue(clear);
  ASSERT_FALSE(f.get(f.auth.url("/a")).err);
  ASSERT_TRUE(f.stored().has_value());
  ASSERT_FALSE(f.get(f.auth.url("/b")).err);
  EXPECT_FALSE(f.stored().has_value());
  ASSERT_FALSE(f.get(f.auth.url("/c")).err);
  EXPECT_FALSE(f.auth.requests().back().header("Cookie").has_value());
}

// The keyring reports an absent entry as empty text with no error, and deleting an absent entry
// succeeds. Read and remove failures forced on the store come back as errors.
TEST(TrustedDeviceKeyring, MapsAbsentEntriesAndPassesOtherFailures) {
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  trustedDeviceKeyring keyring(credentials);
  auto loaded = keyring.Load("trustedDevice:x");
  EXPECT_FALSE(loaded.err);
  EXPECT_EQ(loaded.text, "");
  EXPECT_FALSE(keyring.Delete("trustedDevice:x"));
  ASSERT_FALSE(keyring.Save("trustedDevice:x", "{}"));
  EXPECT_EQ(credentials->peek(kCredentialService, "trustedDevice:x"), "{}");
  credentials->fail(platform::MemoryCredentialStore::Op::read, Error("locked"));
  EXPECT_TRUE(keyring.Load("trustedDevice:x").err);
  credentials->fail(platform::MemoryCredentialStore::Op::remove, Error("locked"));
  EXPECT_TRUE(keyring.Delete("trustedDevice:x"));
}

}  // namespace
}  // namespace tv::app
