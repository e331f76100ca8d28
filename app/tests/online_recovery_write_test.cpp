// The realtime socket's recovery restarts and write path against a loopback
// WSS server, with shortened timings.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/online_session_harness.h"

namespace tv::app {
namespace {

using namespace online_test;

// ---------------------------------------------------------------------------
// Recovery restarts.

TEST(RealtimeRecovery, WakeNetworkAndUnlockWithinASecondRestartOnce) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  h.rt->startOnlineWSConnect("startup_token_valid");
  ASSERT_TRUE(server.wait_upgrades(1));
  ASSERT_TRUE(h.waitEvent("realtime:connected"));
  auto first = h.rt->getOnlineWS();
  std::vector<std::thread> ts;
  for (const char* reason : {"system_wake", "network_changed", "screen_unlocked"}) {
    ts.emplace_back([&h, reason] { h.rt->restartOnlineWSForRecovery(reason); });
    ts.back().join();  // arrival order decides which reason is reported
  }
  ASSERT_TRUE(server.wait_upgrades(2));
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && (!h.rt->getOnlineWS() || h.rt->getOnlineWS() == first))
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(h.rt->getOnlineWS());
  EXPECT_NE(h.rt->getOnlineWS(), first);
  auto down = h.eventsNamed("realtime:disconnected");
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].payload, "{\"reason\":\"recovery_system_wake\",\"status\":\"disconnected\"}");
  for (const auto& e : h.eventsNamed("channel_chat_status")) {
    EXPECT_EQ(e.payload, "{\"status\":\"authenticated\"}") << "the replaced session ended silently";
  }
  EXPECT_FALSE(server.wait_upgrades(3, 300ms));
}

TEST(RealtimeRecovery, EmptySlotStillReportsAndConnects) {
  WssServer server;
  OnlineWSTimings t = Harness::fastTimings();
  t.recoveryMinInterval = 200ms;
  Harness h(server.url("/online/ws"), t);
  h.rt->restartOnlineWSForRecovery("  ");
  ASSERT_TRUE(server.wait_upgrades(1));
  EXPECT_EQ(h.eventsNamed("realtime:disconnected").at(0).payload,
            "{\"reason\":\"recovery_unspecified\",\"status\":\"disconnected\"}");
  ASSERT_TRUE(h.waitEvent("realtime:connected"));
  std::this_thread::sleep_for(250ms);  // past the shortened throttle
  h.rt->restartOnlineWSForRecovery("timer_gap");
  ASSERT_TRUE(server.wait_upgrades(2));
  EXPECT_EQ(h.eventsNamed("realtime:disconnected").size(), 2u);
}

// ---------------------------------------------------------------------------
// Write path.

const OnlineWSSendLabels kDm{"dm_send_no_socket", "dm_send_enqueue_failed",
                             "online websocket unavailable (reconnecting)"};

TEST(RealtimeWrite, TwoFailingSendersRotateOnceAndRetryOnTheNewConnection) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  h.rt->startOnlineWSConnect("startup_token_valid");
  ASSERT_TRUE(server.wait_upgrades(1));
  ASSERT_TRUE(h.waitEvent("realtime:connected"));
  auto dead = h.rt->getOnlineWS();
  OnlineWSSendResult a, b;
  {
    // Hold the old session off while the senders run, as a long frame
    // dispatch would: its failing read cannot clear the slot first.
    std::unique_lock holdReader(h.rt->frameLock());
    dead->Conn->drop();
    std::thread ta, tb;
    {
      // Both senders usually find the dead connection and queue on its
      // write lock; one that comes late finds the slot empty instead, which
      // must end the same way.
      std::unique_lock holdWrites(dead->Mutex);
      ta = std::thread([&] { a = h.rt->sendOnlineWSFrame(json::Value::object({{"type", "m1"}}), kDm); });
      tb = std::thread([&] { b = h.rt->sendOnlineWSFrame(json::Value::object({{"type", "m2"}}), kDm); });
      std::this_thread::sleep_for(50ms);
    }
    ta.join();
    tb.join();
  }
  int failed = 0;
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->error, "");
    if (r->fatal) {
      ++failed;
      EXPECT_TRUE(r->retried);
      EXPECT_FALSE(r->sameConn);
    }
  }
  EXPECT_GE(failed, 1);
  auto down = h.eventsNamed("realtime:disconnected");
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].payload, "{\"reason\":\"dm_send_enqueue_failed\",\"status\":\"disconnected\"}");
  EXPECT_EQ(server.requests().size(), 2u) << "one new connection for both senders";
  ASSERT_TRUE(server.wait_frames([](auto& f) { return texts(f).size() == 3; }));
  auto got = texts(server.frames());
  EXPECT_EQ(got[0], kAuthFrame);
  std::vector<std::string> types{typeOf(got[1]), typeOf(got[2])};
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"m1", "m2"}));
}

TEST(RealtimeWrite, NonFatalFailureRetriesTheSameConnectionQuietly) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  auto empty = websocket::NewWSConnection(nullptr);
  h.rt->setOnlineWS(empty);
  OnlineWSSendResult r = h.rt->sendOnlineWSFrame(json::Value::object({{"type", "m"}}), kDm);
  EXPECT_EQ(r.error, "nil *Conn founc");
  EXPECT_FALSE(r.fatal);
  EXPECT_TRUE(r.retried);
  EXPECT_TRUE(r.sameConn);
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(server.accepted(), 0u);
  EXPECT_EQ(h.rt->getOnlineWS(), empty);
}

TEST(RealtimeWrite, NoConnectionWithinTheWaitGivesTheSendersText) {
  WssServer server;
  OnlineWSTimings t = Harness::fastTimings();
  t.connectionWait = 200ms;
  Harness h(server.url("/online/ws"), t);
  h.setToken("");
  auto start = std::chrono::steady_clock::now();
  OnlineWSSendResult r = h.rt->sendOnlineWSFrame(
      json::Value::object({{"type", "JOIN_CHANNEL"}}),
      {"join_channel_no_socket", "join_channel_enqueue_failed", "online WS not connected"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error, "online WS not connected");
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
}

TEST(RealtimeWrite, ConnectionReplacedBeforeRotationIsOnlyClosed) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  auto stale = websocket::NewWSConnection(nullptr);
  auto current = websocket::NewWSConnection(nullptr);
  h.rt->setOnlineWS(current);
  h.rt->rotateOnlineWSOnFatalWrite(stale, "dm_send_enqueue_failed", Error("broken pipe"));
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.rt->getOnlineWS(), current);
  h.rt->rotateOnlineWSOnFatalWrite(current, "raw_send_enqueue_failed", Error("broken pipe"));
  EXPECT_FALSE(h.rt->getOnlineWS());
  ASSERT_EQ(h.events().size(), 1u);
  EXPECT_EQ(h.events()[0].payload, "{\"reason\":\"raw_send_enqueue_failed\",\"status\":\"disconnected\"}");
}

}  // namespace
}  // namespace tv::app
