/*
 * Drives WSConnection against a test TLS websocket server. connect dials it with the test CA,
 * waits for the upgrade and wraps the socket; texts keeps only the text payloads of the frames the
 * server recorded. The cases cover the identifier's form, writes without a socket and the exact
 * frame bytes. They also check ping handling, that only protocol pings keep the read deadline
 * alive, serialised writers and write timeouts. The last cases cover the held-lock path, the
 * close-frame hook and Close ending a pending read.
 */
#include "controllers/websocket/ws_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace tv::websocket {
namespace {

using namespace std::chrono_literals;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

net::WsDialOptions dialOptions() {
  net::WsDialOptions o;
  o.extra_ca_file = tv::testing::default_pki().ca_cert_path;
  // An empty proxy environment keeps the dial from depending on the host's proxy settings.
  o.proxy_env = net::ProxyEnvironment{};
  o.handshake_timeout = 5s;
  return o;
}

std::shared_ptr<WSConnection> connect(WssServer& server, WSTimings timings = {}) {
  net::WsDialResult r = net::ws_dial(server.url("/online/ws"), dialOptions());
  EXPECT_FALSE(r.err) << r.err.message();
  // A failed dial yields nullptr, and each test then stops at its ASSERT_TRUE(c).
  if (!r.conn) return nullptr;
  EXPECT_TRUE(server.wait_upgrades(1));
  return NewWSConnection(r.conn, timings);
}

std::vector<std::string> texts(const std::vector<WsFrameRecord>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.kind == WsFrameKind::text) out.push_back(f.data);
  }
  return out;
}

TEST(WSConnection, IdentifierIsACanonicalRandomUuid) {
  auto a = NewWSConnection(nullptr);
  auto b = NewWSConnection(nullptr);
  ASSERT_EQ(a->Id.size(), 36u);
  // Index 14 is the version digit in the canonical 8-4-4-4-12 layout.
  EXPECT_EQ(a->Id[14], '4');
  EXPECT_EQ(a->Id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(a->Id, b->Id);
}

TEST(WSConnection, WithoutSocketEveryWriteFailsWithTheFixedText) {
  auto c = NewWSConnection(nullptr);
  EXPECT_FALSE(c->IsAlive());
  Error e = c->EnqueueMessage(json::Value::object({{"type", "auth"}}));
  EXPECT_EQ(e.message(), "nil *Conn founc");
  // Checking the size as well pins the text to exactly 15 bytes.
  EXPECT_EQ(e.message().size(), 15u);
  c->Close();  // nothing to close, nothing breaks
}

TEST(WSConnection, FrameIsSortedEscapedJsonWithLineFeed) {
  WssServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->IsAlive());
  json::Value v = json::Value::object({{"type", "PING"}, {"b", "<a&b>"}, {"a", 1}});
  ASSERT_FALSE(c->EnqueueMessage(v));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return !texts(f).empty(); }));
  EXPECT_EQ(texts(server.frames())[0], "{\"a\":1,\"b\":\"\\u003ca\\u0026b\\u003e\",\"type\":\"PING\"}\n");
}

TEST(WSConnection, PingIsLoggedAndAnsweredWithTheSameData) {
  text::LogCapture log;
  WssServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  std::thread reader([&] {
    net::WsMessage m;
    // The pending read is what takes in the ping, runs the hook and lets the client write its
    // pong; it returns with an error once Close drops the socket.
    c->Conn->read(m);  // ends when the connection closes
  });
  server.send_ping("abc");
  EXPECT_TRUE(server.wait_frames([](auto& f) {
    for (auto& x : f)
      if (x.kind == WsFrameKind::pong && x.data == "abc") return true;
    return false;
  }));
  EXPECT_TRUE(log.wait_for("[online-ws] ping received conn_id=" + c->Id + " app_data_len=3", 2s));
  c->Close();
  reader.join();
}

// The read deadline moves only with protocol pings; data frames, including
// the application's own "PING"/"PONG" frames, leave it where it is.
struct DeadlineCase {
  const char* name;
  bool protocolPings;
  bool expectTimeout;
};

class ReadDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ReadDeadline, MovesOnlyWithProtocolPings) {
  const DeadlineCase& tc = GetParam();
  WssServer server;
  WSTimings t;
  // A 1000 ms deadline against about 2.5 s of server traffic means the read can only survive if
  // something other than data frames moves the deadline.
  t.readDeadline = 1000ms;
  auto c = connect(server, t);
  ASSERT_TRUE(c);

  // The server talks for two and a half deadlines: every 100 ms a data frame, and
  // with pings a protocol ping too. Then it says "done".
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    // 25 rounds of 100 ms make 2.5 s, so without pings the deadline passes around round ten; stop
    // ends the talker early once the reader has given up.
    for (int i = 0; i < 25 && !stop; ++i) {
      server.send_text(i % 2 ? "{\"type\":\"PING\",\"v\":1}" : "{\"type\":\"PONG\"}");
      if (tc.protocolPings) server.send_ping("k");
      std::this_thread::sleep_for(100ms);
    }
    server.send_text("done");
  });
  Error err;
  bool sawDone = false;
  for (;;) {
    net::WsMessage m;
    err = c->Conn->read(m);
    if (err) break;
    if (m.data == "done") {
      sawDone = true;
      break;
    }
  }
  stop = true;
  talker.join();
  if (tc.expectTimeout) {
    // Data frames alone never move the deadline set at connect, so the read times out before
    // "done" arrives.
    EXPECT_FALSE(sawDone);
    EXPECT_TRUE(err.is(net::ws_timeout_error())) << err.message();
  } else {
    EXPECT_TRUE(sawDone) << err.message();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadDeadline,
                         ::testing::Values(DeadlineCase{"data_frames_only", false, true},
                                           DeadlineCase{"with_protocol_pings", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WSConnection, ConcurrentWritersNeverInterleave) {
  WssServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  constexpr int kThreads = 8, kFrames = 25;
  // Eight threads times 25 frames make 200 frames of over 20000 bytes each; each must arrive as
  // one JSON value with its own (t, i) pair.
  const std::string pad(20000, 'x');  // frames span several TLS records
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        json::Value v = json::Value::object({{"t", t}, {"i", i}, {"pad", pad}});
        if (c->EnqueueMessage(v)) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(server.wait_frames([&](auto& f) { return texts(f).size() == kThreads * kFrames; }, 10s));
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (const auto& s : texts(server.frames())) {
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '\n');
    json::Value v;
    ASSERT_FALSE(json::decode(s, v)) << "frame is not one JSON value";
    seen.insert({*v["t"].as_int64(), *v["i"].as_int64()});
  }
  // 200 distinct pairs means no frame was lost, split or merged with another.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kFrames));
}

TEST(WSConnection, WriteToPeerThatNeverReadsTimesOut) {
  WssServer::Options so;
  so.read_frames = false;
  WssServer server(so);
  WSTimings t;
  t.frameWriteDeadline = 300ms;
  auto c = connect(server, t);
  ASSERT_TRUE(c);
  // Megabyte frames to a server that never reads fill the socket buffers, so some write within the
  // 200 must exceed the 300 ms limit.
  const std::string pad(1 << 20, 'y');
  Error err;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200 && !err; ++i) err = c->EnqueueMessage(json::Value::object({{"pad", pad}}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(net::ws_timeout_error())) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The lock was released on the way out: the next write does not hang.
  Error again = c->EnqueueMessage(json::Value::object({{"a", 1}}));
  // The connection is expected to be unusable after the timeout, so this write fails, but it
  // returns instead of waiting on a lock left held.
  EXPECT_TRUE(again);
}

TEST(WSConnection, HeldWriteLockKeepsOtherWritersWaiting) {
  WssServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  // The test holds Mutex itself, so the other thread's EnqueueMessage blocks until unlock and
  // "first" must reach the server before "second".
  std::unique_lock held(c->Mutex);
  std::thread other([&] { c->EnqueueMessage(json::Value::object({{"type", "second"}})); });
  std::this_thread::sleep_for(50ms);  // give the other writer a chance to overtake (it must not)
  ASSERT_FALSE(c->EnqueueMessageLocked(json::Value::object({{"type", "first"}}), held));
  held.unlock();
  other.join();
  ASSERT_TRUE(server.wait_frames([](auto& f) { return texts(f).size() == 2; }));
  auto got = texts(server.frames());
  EXPECT_EQ(got[0], "{\"type\":\"first\"}\n");
  EXPECT_EQ(got[1], "{\"type\":\"second\"}\n");
  std::unique_lock notHeld(c->Mutex, std::defer_lock);
  // A deferred lock on the right mutex is not owned, so EnqueueMessageLocked refuses it without
  // writing.
  EXPECT_TRUE(c->EnqueueMessageLocked(json::Value::object({{"a", 1}}), notHeld));
}

TEST(WSConnection, CloseFrameReachesHookAndCodeIsEchoedWithoutText) {
  WssServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  std::atomic<int> code{0};
  std::string reason;
  std::mutex mu;
  c->SetCloseHandler([&](int cd, std::string_view tx) {
    std::lock_guard l(mu);
    reason = tx;
    code = cd;
  });
  server.send_close(4001, "kicked");
  net::WsMessage m;
  Error err = c->Conn->read(m);
  ASSERT_TRUE(err);
  // The read ends with the close error carrying code and text; by the time it returns the hook has
  // run and stored both.
  EXPECT_EQ(err.message(), "websocket: close 4001: kicked");
  EXPECT_EQ(code.load(), 4001);
  {
    std::lock_guard l(mu);
    EXPECT_EQ(reason, "kicked");
  }
  ASSERT_TRUE(server.wait_frames([](auto& f) {
    for (auto& x : f)
      if (x.kind == WsFrameKind::close) return true;
    return false;
  }));
  for (const auto& f : server.frames()) {
    if (f.kind != WsFrameKind::close) continue;
    EXPECT_EQ(f.close_code, 4001);
    // The client's answering close frame repeats code 4001 but carries no text.
    EXPECT_EQ(f.data, "");
  }
}

TEST(WSConnection, CloseEndsAPendingRead) {
  WssServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  Error err;
  std::thread reader([&] {
    net::WsMessage m;
    err = c->Conn->read(m);
  });
  // 20 ms gives the reader time to enter its read before Close drops the socket.
  std::this_thread::sleep_for(20ms);
  c->Close();
  reader.join();
  EXPECT_TRUE(err.is(net::ws_closed_error())) << err.message();
  Error w = c->EnqueueMessage(json::Value::object({{"a", 1}}));
  // Conn is still set after Close, so the write fails with the network error rather than
  // kNilConnError.
  EXPECT_NE(w.message().find("use of closed network connection"), std::string::npos) << w.message();
}

}  // namespace
}  // namespace tv::websocket
