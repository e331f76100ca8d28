// Threads meeting on one connection: closing from another thread while a
// read blocks, concurrent writers, pongs written while data is written.
#include "internal/net/ws_client.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

WsDialOptions test_options() {
  WsDialOptions o;
  o.extra_ca_file = tv::testing::default_pki().ca_cert_path;
  o.proxy_env = ProxyEnvironment{};
  o.handshake_timeout = 20s;
  return o;
}

std::shared_ptr<WsConn> must_dial(const WssServer& server) {
  WsDialResult r = ws_dial(server.url(), test_options());
  EXPECT_FALSE(r.err) << r.err.message();
  return r.conn;
}

// Starts a blocking read on its own thread.
std::future<Error> read_in_background(const std::shared_ptr<WsConn>& conn) {
  return std::async(std::launch::async, [conn] {
    WsMessage m;
    return conn->read(m);
  });
}

TEST(WsThreads, DropFromAnotherThreadEndsABlockedRead) {
  WssServer server;
  auto conn = must_dial(server);
  ASSERT_TRUE(conn);
  auto reading = read_in_background(conn);
  // Nothing arrives, so the read is still blocked whenever the drop lands.
  conn->drop();
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  Error err = reading.get();
  EXPECT_TRUE(err.is(ws_closed_error())) << err.message();
  EXPECT_TRUE(server.wait_ended());
  for (const auto& f : server.frames()) EXPECT_NE(f.kind, WsFrameKind::close);
}

TEST(WsThreads, CloseFromAnotherThreadEndsABlockedRead) {
  WssServer server;
  auto conn = must_dial(server);
  ASSERT_TRUE(conn);
  auto reading = read_in_background(conn);
  EXPECT_FALSE(conn->close(4000, "signing out", 5s));
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(reading.get());
  ASSERT_TRUE(server.wait_frames([](auto& f) {
    for (auto& x : f) if (x.kind == WsFrameKind::close) return true;
    return false;
  }));
  auto frames = server.frames();
  EXPECT_EQ(frames.back().close_code, 4000);
  EXPECT_EQ(frames.back().data, "signing out");
}

TEST(WsThreads, DropFromTheControlHandlerDoesNotDeadlock) {
  WssServer server;
  auto conn = must_dial(server);
  ASSERT_TRUE(conn);
  conn->set_control_handler([&conn](const WsControl& c) {
    if (c.kind == WsControlKind::ping) conn->drop();
  });
  auto reading = read_in_background(conn);
  server.send_ping("bye");
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(reading.get().is(ws_closed_error()));
  conn->set_control_handler(nullptr);
}

TEST(WsThreads, ReadDeadlineSetFromAnotherThreadWakesTheRead) {
  WssServer server;
  auto conn = must_dial(server);
  ASSERT_TRUE(conn);
  auto reading = read_in_background(conn);
  conn->set_read_deadline(std::chrono::steady_clock::now() + 50ms);
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(reading.get().is(ws_timeout_error()));
}

TEST(WsThreads, ConcurrentWritersProduceWholeFramesInOrder) {
  WssServer server;
  auto conn = must_dial(server);
  ASSERT_TRUE(conn);
  // A reader keeps answering the server's pings while the writers write, so
  // pongs go out between (never inside) data frames.
  auto reading = read_in_background(conn);

  constexpr int kWriters = 4;
  constexpr int kEach = 40;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Sizes from tiny to several TLS records.
        std::string body(static_cast<size_t>((i % 5) * 20000 + 1), static_cast<char>('a' + w));
        std::string msg = std::to_string(w) + ":" + std::to_string(i) + ":" + body;
        if (conn->write_text(msg, 10s)) failures.fetch_add(1);
      }
    });
  }
  std::thread pinger([&] {
    for (int i = 0; i < 20; ++i) server.send_ping("k" + std::to_string(i));
  });
  for (auto& t : writers) t.join();
  pinger.join();
  EXPECT_EQ(failures.load(), 0);

  ASSERT_TRUE(server.wait_frames(
      [](const std::vector<WsFrameRecord>& f) {
        size_t n = 0;
        for (auto& x : f) n += x.kind == WsFrameKind::text;
        return n >= kWriters * kEach;
      },
      30s));
  ASSERT_TRUE(server.wait_frames([](const std::vector<WsFrameRecord>& f) {
    size_t n = 0;
    for (auto& x : f) n += x.kind == WsFrameKind::pong;
    return n >= 20;
  }));
  std::map<int, int> next;
  for (const auto& f : server.frames()) {
    if (f.kind != WsFrameKind::text) continue;
    size_t a = f.data.find(':');
    size_t b = f.data.find(':', a + 1);
    ASSERT_NE(b, std::string::npos);
    int w = std::stoi(f.data.substr(0, a));
    int i = std::stoi(f.data.substr(a + 1, b - a - 1));
    EXPECT_EQ(i, next[w]) << "writer " << w << " out of order";
    next[w] = i + 1;
    std::string body = f.data.substr(b + 1);
    EXPECT_EQ(body.size(), static_cast<size_t>((i % 5) * 20000 + 1));
    EXPECT_EQ(body.find_first_not_of(static_cast<char>('a' + w)), std::string::npos) << "interleaved frame";
  }
  server.send_close(1000, "");
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reading.get().message(), "websocket: close 1000 (normal)");
}

TEST(WsThreads, ManyConnectionsShareTheIoThread) {
  WssServer server;
  constexpr int kConns = 8;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int c = 0; c < kConns; ++c) {
    clients.emplace_back([&, c] {
      WsDialResult r = ws_dial(server.url("/ws?c=" + std::to_string(c)), test_options());
      if (r.err) return;
      if (!r.conn->write_text("hello " + std::to_string(c), 5s)) ok.fetch_add(1);
      r.conn->close(1000, "", 2s);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kConns);
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kConns));
}

}  // namespace
}  // namespace tv::net
