#include "internal/net/ws_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/connect_proxy.h"
#include "tests/support/refusing_port.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;
using tv::testing::ConnectProxy;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

// Trusts the test CA and ignores the proxy settings of the machine running
// the tests.
WsDialOptions test_options(const tv::testing::TestPki& pki = tv::testing::default_pki()) {
  WsDialOptions o;
  o.extra_ca_file = pki.ca_cert_path;
  o.proxy_env = ProxyEnvironment{};
  o.handshake_timeout = 10s;
  return o;
}

std::shared_ptr<WsConn> must_dial(const std::string& url, const WsDialOptions& o) {
  WsDialResult r = ws_dial(url, o);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.conn);
  return r.conn;
}

bool has_frame(const std::vector<WsFrameRecord>& frames, WsFrameKind kind, const std::string& data) {
  for (const auto& f : frames) {
    if (f.kind == kind && f.data == data) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

class ExchangeTest : public ::testing::TestWithParam<bool> {};

TEST_P(ExchangeTest, TextBothWays) {
  WssServer::Options so;
  so.tls = GetParam();
  WssServer server(so);
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->is_open());
  EXPECT_EQ(conn->remote_address(), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(conn->local_address().starts_with("127.0.0.1:"));

  ASSERT_FALSE(conn->write_text("{\"type\":\"auth\"}\n", 2s));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return has_frame(f, WsFrameKind::text, "{\"type\":\"auth\"}\n"); }));

  server.send_text("héllo");
  WsMessage m;
  ASSERT_FALSE(conn->read(m));
  EXPECT_FALSE(m.binary);
  EXPECT_EQ(m.data, "héllo");
}

INSTANTIATE_TEST_SUITE_P(TlsAndPlain, ExchangeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST(WsDial, UpgradeCarriesHeadersSubprotocolAndTarget) {
  WssServer server;
  WsDialOptions o = test_options();
  o.headers = {{"X-Client-Kind", "desktop"}, {"Authorization", "Bearer abc"}};
  o.subprotocol = "chat.v1";
  auto conn = must_dial(server.url("/online/ws?id_contract=2&q=a%20b"), o);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->subprotocol(), "chat.v1");
  ASSERT_TRUE(server.wait_requests(1));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/online/ws?id_contract=2&q=a%20b");
  EXPECT_EQ(req.header("X-Client-Kind"), "desktop");
  EXPECT_EQ(req.header("Authorization"), "Bearer abc");
  EXPECT_EQ(req.header("Sec-WebSocket-Protocol"), "chat.v1");
  EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // No compression is offered, and the library does not announce itself.
  EXPECT_EQ(req.header("Sec-WebSocket-Extensions"), "");
  EXPECT_EQ(req.header("User-Agent"), "");
}

TEST(WsDial, NoSubprotocolOfferedNoneNegotiated) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->subprotocol(), "");
  ASSERT_TRUE(server.wait_requests(1));
  EXPECT_EQ(server.requests().at(0).header("Sec-WebSocket-Protocol"), "");
}

TEST(WsDial, SubprotocolTheClientDidNotOfferIsRefused) {
  WssServer::Options so;
  so.answer_subprotocol = "other.v9";
  WssServer server(so);
  WsDialOptions o = test_options();
  o.subprotocol = "chat.v1";
  WsDialResult r = ws_dial(server.url(), o);
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(r.conn);
}

struct BadRequestCase {
  const char* name;
  WsHeaders headers;
  const char* url;
};

class BadRequestTest : public ::testing::TestWithParam<BadRequestCase> {};

TEST_P(BadRequestTest, RefusedBeforeAnythingIsSent) {
  WssServer server;
  WsDialOptions o = test_options();
  o.headers = GetParam().headers;
  std::string url = GetParam().url[0] != '\0' ? GetParam().url : server.url();
  WsDialResult r = ws_dial(url, o);
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(r.conn);
  EXPECT_EQ(server.accepted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequestTest,
    ::testing::Values(BadRequestCase{"CrInValue", {{"X-A", "a\r\nX-Injected: 1"}}, ""},
                      BadRequestCase{"LfInName", {{"X-\nA", "a"}}, ""},
                      BadRequestCase{"NulInValue", {{"X-A", std::string("a\0b", 3)}}, ""},
                      BadRequestCase{"EmptyName", {{"", "a"}}, ""},
                      BadRequestCase{"HandshakeOwnedUpgrade", {{"Upgrade", "h2c"}}, ""},
                      BadRequestCase{"HandshakeOwnedKey", {{"sec-websocket-key", "AAAA"}}, ""},
                      BadRequestCase{"HttpScheme", {}, "https://127.0.0.1:1/ws"},
                      BadRequestCase{"NoHost", {}, "wss:///ws"},
                      BadRequestCase{"Unparsable", {}, "wss://[::1/ws"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Certificates

TEST(WsTls, VerificationTable) {
  static const tv::testing::TestPki other_name = tv::testing::make_pki({{"other.example"}, {}});
  struct Case {
    const char* name;
    const tv::testing::TestPki* server_pki;
    bool trust_test_ca;
    const char* host;
    bool ok;
    const char* sni;  // what the server must have seen on success
  };
  const Case cases[] = {
      {"trusted, IP literal matches SAN", &tv::testing::default_pki(), true, "127.0.0.1", true, ""},
      {"trusted, name matches SAN, sent as SNI", &tv::testing::default_pki(), true, "localhost", true, "localhost"},
      {"trusted CA, wrong host name", &other_name, true, "127.0.0.1", false, ""},
      {"trusted CA, wrong host name by name", &other_name, true, "localhost", false, ""},
      {"right name, CA not trusted", &tv::testing::default_pki(), false, "127.0.0.1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WssServer::Options so;
    so.pki = c.server_pki;
    WssServer server(so);
    WsDialOptions o = test_options(*c.server_pki);
    if (!c.trust_test_ca) o.extra_ca_file.clear();
    WsDialResult r = ws_dial(server.url_for_host(c.host), o);
    EXPECT_EQ(!r.err, c.ok) << r.err.message();
    if (c.ok) {
      ASSERT_TRUE(server.wait_requests(1));
      EXPECT_EQ(server.requests().at(0).sni, c.sni);
    } else {
      EXPECT_NE(r.err.message().find("certificate"), std::string::npos) << r.err.message();
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(WsTls, MissingExtraCaFileIsAnError) {
  WsDialOptions o = test_options();
  o.extra_ca_file = "/nonexistent/ca.pem";
  WssServer server;
  WsDialResult r = ws_dial(server.url(), o);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(server.accepted(), 0u);
}

// ---------------------------------------------------------------------------
// Handshake outcomes

TEST(WsDial, HandshakeLimitCoversEveryStage) {
  struct Case {
    const char* name;
    bool hang_before_tls;
    bool hang_before_upgrade;
  };
  const Case cases[] = {{"silent after TCP accept", true, false}, {"upgrade request never answered", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WssServer::Options so;
    so.hang_before_tls = c.hang_before_tls;
    so.hang_before_upgrade = c.hang_before_upgrade;
    WssServer server(so);
    WsDialOptions o = test_options();
    o.handshake_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    WsDialResult r = ws_dial(server.url(), o);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err.is(ws_timeout_error())) << r.err.message();
    EXPECT_NE(r.err.message().find("i/o timeout"), std::string::npos);
    EXPECT_EQ(r.http_status, 0);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

// Whoever dials gives up (the program quits, the user signs out): every
// stage ends at once, long before the handshake limit, with the context's
// error.
TEST(WsDial, CancellationEndsEveryStage) {
  struct Case {
    const char* name;
    bool hang_before_tls;
    bool hang_before_upgrade;
    bool hang_in_connect;  // a firewall that drops the SYN: the dialer waits
  };
  const Case cases[] = {{"TCP connect never completes", false, false, true},
                        {"silent after TCP accept", true, false, false},
                        {"upgrade request never answered", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WssServer::Options so;
    so.hang_before_tls = c.hang_before_tls;
    so.hang_before_upgrade = c.hang_before_upgrade;
    WssServer server(so);
    WsDialOptions o = test_options();
    o.handshake_timeout = 60s;
    if (c.hang_in_connect) {
      o.dialer = [](const Context& ctx, const std::string&, std::uint16_t) {
        ctx.wait();
        DialResult r;
        r.err = ctx.err();
        return r;
      };
    }
    auto [ctx, cancel] = with_cancel(Context::background());
    std::thread canceller([&, cancel = cancel] {
      // Cancel only once the dial is inside the stage under test.
      if (c.hang_before_upgrade) {
        server.wait_requests(1, 10s);
      } else if (c.hang_before_tls) {
        for (int i = 0; i < 1000 && server.accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
      }
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    WsDialResult r = ws_dial(ctx, server.url(), o);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_TRUE(r.err);
    EXPECT_FALSE(r.conn);
    EXPECT_TRUE(r.err.is(context_canceled())) << r.err.message();
    EXPECT_EQ(r.http_status, 0);
    EXPECT_LT(took, 30s);
    if (c.hang_before_upgrade) {
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

TEST(WsDial, AnAlreadyCancelledDialNeverConnects) {
  WssServer server;
  auto [ctx, cancel] = with_cancel(Context::background());
  cancel();
  WsDialResult r = ws_dial(ctx, server.url(), test_options());
  EXPECT_FALSE(r.conn);
  EXPECT_TRUE(r.err.is(context_canceled())) << r.err.message();
  EXPECT_EQ(server.accepted(), 0u);
}

TEST(WsDial, DelayedUpgradeWithinTheLimitSucceeds) {
  WssServer::Options so;
  so.upgrade_delay = 200ms;
  WssServer server(so);
  WsDialOptions o = test_options();
  o.handshake_timeout = 10s;
  auto conn = must_dial(server.url(), o);
  EXPECT_TRUE(conn);
}

class RefusedUpgradeTest : public ::testing::TestWithParam<int> {};

TEST_P(RefusedUpgradeTest, ReportsTheStatus) {
  WssServer::Options so;
  so.refuse_status = GetParam();
  WssServer server(so);
  WsDialResult r = ws_dial(server.url(), test_options());
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.conn);
  EXPECT_EQ(r.http_status, GetParam());
  EXPECT_EQ(r.err.message(), "websocket: bad handshake");
  bool saw_type = false;
  for (const auto& [n, v] : r.response_headers) saw_type |= (n == "Content-Type" && v == "text/plain");
  EXPECT_TRUE(saw_type);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedUpgradeTest, ::testing::Values(200, 400, 401, 403, 404, 426, 503));

TEST(WsDial, ConnectionRefusedHasNoStatus) {
  tv::testing::RefusingPort nobody;
  WsDialResult r = ws_dial(nobody.url("wss", "/ws"), test_options());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.http_status, 0);
  EXPECT_NE(r.err.message().find("connection refused"), std::string::npos) << r.err.message();
}

// ---------------------------------------------------------------------------
// Read deadline: moved by protocol ping/pong only.

// Extends the read deadline by `window` on every ping or pong, as the
// realtime socket does, and remembers what it saw.
struct DeadlineKeeper {
  std::chrono::milliseconds window;
  std::mutex mu;
  std::vector<std::pair<WsControlKind, std::string>> seen;

  void install(WsConn& conn) {
    conn.set_read_deadline(std::chrono::steady_clock::now() + window);
    conn.set_control_handler([this, &conn](const WsControl& c) {
      {
        std::lock_guard<std::mutex> lk(mu);
        seen.emplace_back(c.kind, std::string(c.payload));
      }
      if (c.kind != WsControlKind::close) conn.set_read_deadline(std::chrono::steady_clock::now() + window);
    });
  }
  size_t count(WsControlKind kind) {
    std::lock_guard<std::mutex> lk(mu);
    size_t n = 0;
    for (const auto& s : seen) n += s.first == kind;
    return n;
  }
};

TEST(WsReadDeadline, ServerPingsKeepTheConnectionReadable) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  DeadlineKeeper keeper{1000ms, {}, {}};
  keeper.install(*conn);

  // Each ping goes out once the last one's pong came back, for well over the
  // 1 s window, then one message: the read outlives its first deadline only
  // if every ping moved it. Pacing by pongs keeps the gaps short on a busy machine.
  size_t sent = 0;
  bool answered = true;
  std::thread pinger([&] {
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
      std::string payload = "p" + std::to_string(sent++);
      server.send_ping(payload);
      if (!server.wait_frames([&](auto& f) { return has_frame(f, WsFrameKind::pong, payload); })) {
        answered = false;
        break;
      }
    }
    server.send_text("after the pings");
  });
  WsMessage m;
  Error err = conn->read(m);
  pinger.join();
  ASSERT_TRUE(answered);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(m.data, "after the pings");
  EXPECT_EQ(keeper.count(WsControlKind::ping), sent);
}

TEST(WsReadDeadline, DataFramesDoNotMoveIt) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  DeadlineKeeper keeper{400ms, {}, {}};
  keeper.install(*conn);

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread talker([&] {
    // Application-level traffic only, far longer than the window.
    while (!stop.load() && sent.load() < 100) {
      server.send_text("{\"type\":\"PING\"}");
      sent.fetch_add(1);
      std::this_thread::sleep_for(50ms);
    }
  });
  int received = 0;
  Error err;
  for (;;) {
    WsMessage m;
    err = conn->read(m);
    if (err) break;
    ++received;
  }
  int sent_when_failed = sent.load();
  stop.store(true);
  talker.join();
  EXPECT_TRUE(err.is(ws_timeout_error())) << err.message();
  EXPECT_NE(err.message().find("i/o timeout"), std::string::npos);
  EXPECT_GE(received, 2);
  EXPECT_LT(sent_when_failed, 100) << "the read deadline followed the data frames";
  EXPECT_FALSE(conn->is_open());
}

TEST(WsReadDeadline, ServerPongsMoveItToo) {
  // A pong the server sends unasked (a heartbeat) counts like a ping.
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  DeadlineKeeper keeper{5s, {}, {}};
  keeper.install(*conn);
  server.send_ping("abc");
  server.send_text("x");
  WsMessage m;
  ASSERT_FALSE(conn->read(m));
  ASSERT_EQ(keeper.count(WsControlKind::ping), 1u);
  {
    std::lock_guard<std::mutex> lk(keeper.mu);
    EXPECT_EQ(keeper.seen.at(0).second, "abc");
  }
  // The library answers the ping with the same application data.
  EXPECT_TRUE(server.wait_frames([](auto& f) { return has_frame(f, WsFrameKind::pong, "abc"); }));
}

TEST(WsReadDeadline, PastDeadlineFailsAtOnceAndRemovalWaits) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  // A removed deadline never fires: the read waits for the message.
  conn->set_read_deadline(std::chrono::steady_clock::now() - 1s);
  conn->set_read_deadline(std::nullopt);
  server.send_text("first");
  WsMessage m;
  ASSERT_FALSE(conn->read(m));
  EXPECT_EQ(m.data, "first");

  conn->set_read_deadline(std::chrono::steady_clock::now() - 1s);
  Error err = conn->read(m);
  EXPECT_TRUE(err.is(ws_timeout_error())) << err.message();
  // The stream may have been mid-frame: the connection is gone.
  EXPECT_FALSE(conn->is_open());
  EXPECT_TRUE(conn->write_text("x", 1s));
  EXPECT_TRUE(server.wait_ended());
}

// ---------------------------------------------------------------------------
// Writes

TEST(WsWrite, LimitOnAStalledPeer) {
  WssServer::Options so;
  so.read_frames = false;
  WssServer server(so);
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  ASSERT_FALSE(conn->write_text("small", 2s));
  // Far more than the socket buffers of both ends can hold.
  std::string big(64u << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  Error err = conn->write_text(big, 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(ws_timeout_error())) << err.message();
  EXPECT_NE(err.message().find("i/o timeout"), std::string::npos);
  EXPECT_LT(took, 10s);
  // Half a frame went out: nothing more may be written on this connection.
  Error next = conn->write_text("after", 2s);
  EXPECT_TRUE(next);
  EXPECT_FALSE(conn->is_open());
}

TEST(WsRead, MessageOverTheLimitFailsTheRead) {
  WssServer server;
  WsDialOptions o = test_options();
  o.read_message_max = 1024;
  auto conn = must_dial(server.url(), o);
  ASSERT_TRUE(conn);
  server.send_text(std::string(1000, 'a'));
  server.send_text(std::string(2000, 'b'));
  WsMessage m;
  ASSERT_FALSE(conn->read(m));
  EXPECT_EQ(m.data.size(), 1000u);
  Error err = conn->read(m);
  EXPECT_EQ(err.message(), "websocket: read limit exceeded");
}

// ---------------------------------------------------------------------------
// Closing

struct PeerCloseCase {
  int code;
  const char* reason;
  const char* message;
};

class PeerCloseTest : public ::testing::TestWithParam<PeerCloseCase> {};

TEST_P(PeerCloseTest, ReadReportsItAndTheCodeIsEchoed) {
  const PeerCloseCase& c = GetParam();
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  std::mutex mu;
  std::vector<WsControl> seen_codes;
  int seen_code = 0;
  std::string seen_text;
  conn->set_control_handler([&](const WsControl& ctl) {
    std::lock_guard<std::mutex> lk(mu);
    if (ctl.kind == WsControlKind::close) {
      seen_code = ctl.close_code;
      seen_text = std::string(ctl.payload);
    }
  });
  server.send_close(c.code, c.reason);
  WsMessage m;
  Error err = conn->read(m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), c.message);
  auto pc = conn->peer_close();
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->code, c.code);
  EXPECT_EQ(pc->reason, c.reason);
  {
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(seen_code, c.code);
    EXPECT_EQ(seen_text, c.reason);
  }
  // The answer carries the same code and no text.
  ASSERT_TRUE(server.wait_frames([](auto& f) {
    for (auto& x : f) if (x.kind == WsFrameKind::close) return true;
    return false;
  }));
  auto frames = server.frames();
  auto it = std::find_if(frames.begin(), frames.end(), [](auto& f) { return f.kind == WsFrameKind::close; });
  EXPECT_EQ(it->close_code, c.code);
  EXPECT_EQ(it->data, "");
  // Later reads repeat the same failure; writes fail.
  EXPECT_EQ(conn->read(m).message(), c.message);
  EXPECT_TRUE(conn->write_text("x", 1s));
}

INSTANTIATE_TEST_SUITE_P(Codes, PeerCloseTest,
                         ::testing::Values(PeerCloseCase{4001, "bye", "websocket: close 4001: bye"},
                                           PeerCloseCase{1000, "", "websocket: close 1000 (normal)"},
                                           PeerCloseCase{1001, "restart", "websocket: close 1001 (going away): restart"}));

TEST(WsClose, ClientCloseSendsCodeAndReason) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  Error err = conn->close(4000, "done", 2s);
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(conn->is_open());
  ASSERT_TRUE(server.wait_frames([](auto& f) {
    for (auto& x : f) if (x.kind == WsFrameKind::close) return true;
    return false;
  }));
  auto frames = server.frames();
  EXPECT_EQ(frames.back().kind, WsFrameKind::close);
  EXPECT_EQ(frames.back().close_code, 4000);
  EXPECT_EQ(frames.back().data, "done");
  EXPECT_TRUE(conn->close(1000, "", 1s)) << "a second close has nothing to close";
}

TEST(WsClose, ClientCloseGivesUpOnASilentPeer) {
  WssServer::Options so;
  so.read_frames = false;  // never answers the close
  WssServer server(so);
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  auto start = std::chrono::steady_clock::now();
  conn->close(1000, "", 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(conn->is_open());
}

TEST(WsClose, DroppedTcpIsAnAbnormalClosure) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  server.drop();
  WsMessage m;
  Error err = conn->read(m);
  EXPECT_EQ(err.message(), "websocket: close 1006 (abnormal closure): unexpected EOF");
  EXPECT_FALSE(conn->peer_close());
}

TEST(WsClose, DropSendsNoCloseFrame) {
  WssServer server;
  auto conn = must_dial(server.url(), test_options());
  ASSERT_TRUE(conn);
  conn->drop();
  EXPECT_FALSE(conn->is_open());
  ASSERT_TRUE(server.wait_ended());
  for (const auto& f : server.frames()) EXPECT_NE(f.kind, WsFrameKind::close);
  Error err = conn->write_text("x", 1s);
  EXPECT_TRUE(err.is(ws_closed_error())) << err.message();
  EXPECT_NE(err.message().find("use of closed network connection"), std::string::npos);
  WsMessage m;
  EXPECT_TRUE(conn->read(m).is(ws_closed_error()));
}

TEST(WsClose, DestroyingTheConnectionDropsIt) {
  WssServer server;
  {
    auto conn = must_dial(server.url(), test_options());
    ASSERT_TRUE(conn);
  }
  EXPECT_TRUE(server.wait_ended());
}

// ---------------------------------------------------------------------------
// Proxy

TEST(WsProxy, TunnelsThroughConnectWithCredentials) {
  static const tv::testing::TestPki pki = tv::testing::make_pki({{"chat.example.test"}, {}});
  WssServer::Options so;
  so.pki = &pki;
  WssServer server(so);
  ConnectProxy proxy;
  WsDialOptions o = test_options(pki);
  // Credentials as written in the setting, percent-encoded.
  o.proxy_env = ProxyEnvironment{"http://us%65r:s3cr%40t@127.0.0.1:" + std::to_string(proxy.port()), "", ""};
  std::string url = "wss://chat.example.test:" + std::to_string(server.port()) + "/online/ws";
  auto conn = must_dial(url, o);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->remote_address(), "127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_EQ(proxy.targets(), std::vector<std::string>{"chat.example.test:" + std::to_string(server.port())});
  EXPECT_EQ(proxy.authorizations().at(0), "Basic dXNlcjpzM2NyQHQ=");  // user:s3cr@t
  ASSERT_TRUE(server.wait_requests(1));
  EXPECT_EQ(server.requests().at(0).sni, "chat.example.test");
  EXPECT_EQ(server.requests().at(0).header("Host"), "chat.example.test:" + std::to_string(server.port()));
  // The tunnel carries the conversation both ways.
  ASSERT_FALSE(conn->write_text("through", 2s));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return has_frame(f, WsFrameKind::text, "through"); }));
  server.send_text("back");
  WsMessage m;
  ASSERT_FALSE(conn->read(m));
  EXPECT_EQ(m.data, "back");
}

TEST(WsProxy, LoopbackIsNeverProxied) {
  WssServer server;
  ConnectProxy proxy;
  WsDialOptions o = test_options();
  o.proxy_env = ProxyEnvironment{proxy.url(), proxy.url(), ""};
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto conn = must_dial(server.url_for_host(host), o);
    EXPECT_TRUE(conn) << host;
  }
  EXPECT_TRUE(proxy.targets().empty());
}

TEST(WsProxy, RefusedConnectFailsWithoutLeakingCredentials) {
  ConnectProxy::Options po;
  po.refuse_status = 407;
  ConnectProxy proxy(po);
  WsDialOptions o = test_options();
  o.proxy_env = ProxyEnvironment{"http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()), "", ""};
  WsDialResult r = ws_dial("wss://chat.example.test:443/ws", o);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message().find("407"), std::string::npos) << r.err.message();
  EXPECT_EQ(r.err.message().find("s3cret"), std::string::npos) << r.err.message();
  EXPECT_EQ(r.http_status, 0) << "a proxy's answer is not the websocket server's";
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST(WsProxy, ProxySchemesThatCannotTunnelFailTheDial) {
  for (const char* setting : {"socks5://user:s3cret@127.0.0.1:1080", "https://user:s3cret@127.0.0.1:3128"}) {
    WsDialOptions o = test_options();
    o.proxy_env = ProxyEnvironment{setting, "", ""};
    WsDialResult r = ws_dial("wss://chat.example.test:443/ws", o);
    ASSERT_TRUE(r.err) << setting;
    EXPECT_NE(r.err.message().find("unsupported proxy scheme"), std::string::npos) << r.err.message();
    EXPECT_EQ(r.err.message().find("s3cret"), std::string::npos) << r.err.message();
  }
}

TEST(WsProxy, NoProxyEntryDialsDirectly) {
  static const tv::testing::TestPki pki = tv::testing::make_pki({{"chat.example.test"}, {}});
  WssServer::Options so;
  so.pki = &pki;
  WssServer server(so);
  ConnectProxy proxy;
  HostOverrides::global().set("chat.example.test", {IpAddress::v4(127, 0, 0, 1)});
  WsDialOptions o = test_options(pki);
  o.proxy_env = ProxyEnvironment{proxy.url(), proxy.url(), "example.test"};
  auto conn = must_dial("wss://chat.example.test:" + std::to_string(server.port()) + "/ws", o);
  HostOverrides::global().clear();
  EXPECT_TRUE(conn);
  EXPECT_TRUE(proxy.targets().empty());
  ASSERT_TRUE(server.wait_requests(1));
  EXPECT_EQ(server.requests().at(0).sni, "chat.example.test");
}

TEST(WsDial, GoesThroughTheGivenDialer) {
  WssServer server;
  std::vector<std::string> dialed;
  WsDialOptions o = test_options();
  auto standard = make_dialer(DialOptions{});
  o.dialer = [&](const Context& ctx, const std::string& host, uint16_t port) {
    dialed.push_back(host + ":" + std::to_string(port));
    return standard(ctx, host, port);
  };
  auto conn = must_dial(server.url(), o);
  EXPECT_TRUE(conn);
  EXPECT_EQ(dialed, std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});

  // A dialer that refuses (as an address policy would) fails the dial.
  o.dialer = [](const Context&, const std::string&, uint16_t) {
    DialResult r;
    r.err = Error::wrap("dial tcp: address refused by policy", address_refused_error());
    return r;
  };
  WsDialResult refused = ws_dial(server.url(), o);
  EXPECT_TRUE(refused.err.is(address_refused_error())) << refused.err.message();
}

TEST(WsProxy, UnreachableProxyNamesTheProxyOnly) {
  tv::testing::RefusingPort nobody;
  WsDialOptions o = test_options();
  o.proxy_env = ProxyEnvironment{"http://user:s3cret@127.0.0.1:" + std::to_string(nobody.port()), "", ""};
  WsDialResult r = ws_dial("wss://chat.example.test:443/ws", o);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message().find("proxy"), std::string::npos) << r.err.message();
  EXPECT_EQ(r.err.message().find("s3cret"), std::string::npos) << r.err.message();
}

}  // namespace
}  // namespace tv::net
