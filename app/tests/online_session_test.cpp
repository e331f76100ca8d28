// The realtime socket against a loopback WSS server, with shortened timings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/tests/online_session_harness.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/scoped_env.h"

namespace tv::app {
namespace {

using namespace online_test;

// ---------------------------------------------------------------------------

TEST(RealtimeSession, AuthenticationIsTheFirstFrameEvenWithSendersWaiting) {
  WssServer::Options so;
  so.upgrade_delay = 150ms;
  WssServer server(so);
  Harness h(server.url("/online/ws"));
  constexpr int kSenders = 8;
  std::vector<std::future<OnlineWSSendResult>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::async(std::launch::async, [&h, i] {
      return h.rt->sendOnlineWSFrame(json::Value::object({{"type", "dm"}, {"n", i}}),
                                     {"dm_send_no_socket", "dm_send_enqueue_failed",
                                      "online websocket unavailable (reconnecting)"});
    }));
  }
  for (auto& s : senders) EXPECT_EQ(s.get().error, "");
  ASSERT_TRUE(server.wait_upgrades(1));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return texts(f).size() == kSenders + 1; }));
  auto got = texts(server.frames());
  EXPECT_EQ(got[0], kAuthFrame);
  EXPECT_EQ(server.requests().size(), 1u) << "the senders' requests made one dial";
  EXPECT_EQ(server.requests()[0].target, "/online/ws?id_contract=2");
  EXPECT_EQ(h.eventsNamed("channel_chat_status").at(0).payload, "{\"status\":\"authenticated\"}");
  EXPECT_EQ(h.eventsNamed("realtime:connected").at(0).payload, "{\"status\":\"connected\"}");
}

TEST(RealtimeSession, RejoinAndVoiceReplayAfterReconnect) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  h.setJoined({"g1:c1", "nocolon", "a:b:c", " :x", " g2 : c2 "});
  h.setVoiceOps({json::Value::object({{"type", "JOIN_GUILD"}, {"v", 1}, {"guild_id", "g1"}}),
                 json::Value::object({{"type", "FETCH_GUILD_VOICE_CHANNELS"}, {"v", 1}, {"guild_id", "g1"}})});
  h.rt->startOnlineWSConnect("startup_token_valid");
  ASSERT_TRUE(server.wait_upgrades(1));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return texts(f).size() == 5; }));

  // The server drops the TCP connection: the session reports it and ends.
  server.drop();
  ASSERT_TRUE(h.waitEvent("realtime:disconnected"));
  auto status = h.eventsNamed("channel_chat_status");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_TRUE(status[1].payload.starts_with("{\"reason\":\"websocket: close 1006")) << status[1].payload;
  EXPECT_TRUE(status[1].payload.ends_with("\"status\":\"reconnecting\"}"));

  // The watchdog asks again; the new connection restores everything.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (h.rt->getOnlineWS() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  h.rt->startOnlineWSConnect("startup_watchdog_nil_socket");
  ASSERT_TRUE(server.wait_upgrades(2));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return texts(f).size() == 5; }));
  auto got = texts(server.frames());
  EXPECT_EQ(got[0], kAuthFrame);
  std::vector<std::string> joins(got.begin() + 1, got.begin() + 3);
  std::sort(joins.begin(), joins.end());  // channels are rejoined in no set order
  EXPECT_EQ(joins[0], "{\"channel_id_str\":\"c1\",\"guild_id\":\"g1\",\"type\":\"JOIN_CHANNEL\",\"v\":1}\n");
  EXPECT_EQ(joins[1], "{\"channel_id_str\":\"c2\",\"guild_id\":\"g2\",\"type\":\"JOIN_CHANNEL\",\"v\":1}\n");
  EXPECT_EQ(typeOf(got[3]), "JOIN_GUILD");
  EXPECT_EQ(typeOf(got[4]), "FETCH_GUILD_VOICE_CHANNELS");
}

TEST(RealtimeSession, CloseFrameIsEchoedAndReported) {
  text::LogCapture log;
  WssServer server;
  Harness h(server.url("/online/ws"));
  auto result = h.runSession();
  ASSERT_TRUE(server.wait_upgrades(1));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return !texts(f).empty(); }));
  server.send_close(4001, "bye");
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "websocket: close 4001: bye");
  ASSERT_TRUE(server.wait_frames([](auto& f) {
    for (auto& x : f)
      if (x.kind == WsFrameKind::close) return true;
    return false;
  }));
  for (const auto& f : server.frames()) {
    if (f.kind != WsFrameKind::close) continue;
    EXPECT_EQ(f.close_code, 4001);
    EXPECT_EQ(f.data, "");
  }
  EXPECT_TRUE(log.contains("close_code=4001 close_text=\"bye\""));
  EXPECT_TRUE(log.contains("code=4001 text=\"bye\""));
  auto status = h.eventsNamed("channel_chat_status");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[1].payload, "{\"reason\":\"websocket: close 4001: bye\",\"status\":\"reconnecting\"}");
  ASSERT_EQ(h.eventsNamed("realtime:disconnected").size(), 1u);
  EXPECT_EQ(h.eventsNamed("realtime:disconnected")[0].payload,
            "{\"reason\":\"websocket: close 4001: bye\",\"status\":\"disconnected\"}");
  EXPECT_FALSE(h.rt->getOnlineWS());
  EXPECT_FALSE(h.rt->isOnlineWSConnecting());
}

TEST(RealtimeSession, SilentServerHitsTheHandshakeLimit) {
  WssServer::Options so;
  so.hang_before_upgrade = true;
  WssServer server(so);
  OnlineWSTimings t = Harness::fastTimings();
  t.handshakeTimeout = 300ms;
  Harness h(server.url("/online/ws"), t);
  auto start = std::chrono::steady_clock::now();
  std::string result = h.rt->ConnectToWS();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(result.find("timeout"), std::string::npos) << result;
  EXPECT_FALSE(h.rt->getOnlineWS());
  EXPECT_FALSE(h.rt->isOnlineWSConnecting());
}

TEST(RealtimeSession, RefusedUpgradeTriesTheNextCandidate) {
  text::LogCapture log;
  WssServer::Options refusing;
  refusing.refuse_status = 403;
  WssServer first(refusing);
  WssServer second;
  Harness h(first.url("/online/ws"));
  h.setChatBase("https://127.0.0.1:" + std::to_string(second.port()) + "/api/v1?x=1#frag");
  auto result = h.runSession();
  ASSERT_TRUE(second.wait_upgrades(1));
  EXPECT_EQ(second.requests()[0].target, "/online/ws?id_contract=2");
  ASSERT_TRUE(second.wait_frames([](auto& f) { return !texts(f).empty(); }));
  EXPECT_EQ(texts(second.frames())[0], kAuthFrame);
  EXPECT_TRUE(log.contains("status=403 ws_url=" + first.url("/online/ws")));
  h.signOut();
  EXPECT_EQ(result.get(), "");  // ended by others: silently
}

TEST(RealtimeSession, EveryCandidateFailingEmptiesTheSlot) {
  WssServer::Options refusing;
  refusing.refuse_status = 503;
  WssServer server(refusing);
  Harness h(server.url("/online/ws"));
  h.rt->setOnlineWS(websocket::NewWSConnection(nullptr));  // a stale entry
  std::string result = h.rt->ConnectToWS();
  EXPECT_FALSE(result.empty());
  EXPECT_FALSE(h.rt->getOnlineWS());
  EXPECT_FALSE(h.rt->isOnlineWSConnecting());
}

TEST(RealtimeSession, SignOutDuringDelayedUpgradeLeavesNoSocket) {
  WssServer::Options so;
  so.upgrade_delay = 300ms;
  WssServer server(so);
  Harness h(server.url("/online/ws"));
  auto result = h.runSession();
  ASSERT_TRUE(server.wait_requests(1));
  h.signOut();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "authentication session changed");
  EXPECT_FALSE(h.rt->getOnlineWS());
  EXPECT_FALSE(h.rt->isOnlineWSConnecting());
  ASSERT_TRUE(server.wait_upgrades(1));
  EXPECT_TRUE(server.wait_ended());
  EXPECT_TRUE(texts(server.frames()).empty()) << "no frame, least of all the token, went out";
}

// The sign-out lands after the session checked the generation but before it
// installed its connection: the check right after installing catches it.
TEST(RealtimeSession, SignOutJustBeforeInstallIsCaughtAfterInstalling) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  // Reads: 1 before the dial, 2 after it, 3 after installing.
  h.setGenerationHook([](int read, std::uint64_t g) { return read >= 3 ? g + 1 : g; });
  EXPECT_EQ(h.rt->ConnectToWS(), "authentication session changed");
  EXPECT_FALSE(h.rt->getOnlineWS());
  EXPECT_FALSE(h.rt->isOnlineWSConnecting());
  ASSERT_TRUE(server.wait_upgrades(1));
  EXPECT_TRUE(server.wait_ended());
  EXPECT_TRUE(texts(server.frames()).empty());
}

TEST(RealtimeSession, OldSessionEndingLeavesNewerDialsFlag) {
  WssServer::Options slow;
  slow.upgrade_delay = 300ms;
  WssServer first(slow);
  WssServer::Options silent;
  silent.hang_before_upgrade = true;
  auto second = std::make_unique<WssServer>(silent);
  OnlineWSTimings t = Harness::fastTimings();
  t.handshakeTimeout = 20s;  // the newer dial lasts until the test ends it
  Harness h(first.url("/online/ws"), t);
  auto old = h.runSession();
  ASSERT_TRUE(first.wait_requests(1));
  h.signOut();
  h.setToken("tok-2");
  h.setURL(second->url("/online/ws"));
  auto newer = h.runSession();
  ASSERT_TRUE(second->wait_requests(1));
  ASSERT_EQ(old.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(old.get(), "authentication session changed");
  EXPECT_TRUE(h.rt->isOnlineWSConnecting()) << "the old session cleared the newer dial's flag";
  second.reset();  // the silent server goes away: the newer dial fails
  ASSERT_EQ(newer.wait_for(10s), std::future_status::ready);
  EXPECT_NE(newer.get(), "");
  EXPECT_FALSE(h.rt->isOnlineWSConnecting());
}

TEST(RealtimeSession, SecondSessionWhileDialingEndsAtOnce) {
  WssServer::Options slow;
  slow.upgrade_delay = 200ms;
  WssServer server(slow);
  Harness h(server.url("/online/ws"));
  auto first = h.runSession();
  ASSERT_TRUE(server.wait_requests(1));
  EXPECT_EQ(h.rt->ConnectToWS(), "");
  ASSERT_TRUE(h.waitEvent("realtime:connected"));
  h.signOut();
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RealtimeSession, NoTokenNoDial) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  h.setToken("");
  EXPECT_EQ(h.rt->ConnectToWS(), "access token unavailable");
  h.rt->startOnlineWSConnect("startup_watchdog_nil_socket");
  h.rt->restartOnlineWSForRecovery("system_wake");
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(server.accepted(), 0u);
}

TEST(RealtimeSession, StartRequestLogsAndSkips) {
  text::LogCapture log;
  WssServer server;
  Harness h(server.url("/online/ws"));
  h.rt->startOnlineWSConnect("  ");
  ASSERT_TRUE(h.waitConnected());
  h.rt->startOnlineWSConnect("login_success");
  EXPECT_TRUE(log.contains("[online-ws] reconnect request source=unspecified"));
  EXPECT_TRUE(log.contains("[online-ws] reconnect skip source=login_success reason=already_connected conn_id=" +
                           h.rt->getOnlineWS()->Id));
  EXPECT_EQ(server.requests().size(), 1u);
  auto other = websocket::NewWSConnection(nullptr);
  EXPECT_FALSE(h.rt->clearOnlineWS(other));
  EXPECT_TRUE(log.contains("cleared=false"));
  EXPECT_TRUE(h.rt->getOnlineWS());
}

TEST(RealtimeSession, HeartbeatIsAnAppPingAfterTheInterval) {
  WssServer server;
  OnlineWSTimings t = Harness::fastTimings();
  t.heartbeatInterval = 150ms;
  Harness h(server.url("/online/ws"), t);
  h.rt->startOnlineWSConnect("startup_token_valid");
  ASSERT_TRUE(server.wait_upgrades(1));
  ASSERT_TRUE(server.wait_frames([](auto& f) { return texts(f).size() >= 3; }));
  auto got = texts(server.frames());
  EXPECT_EQ(got[0], kAuthFrame);
  json::Value ping = tv::testing::parsed(got[1]);
  EXPECT_EQ(ping["type"].as_string(), "PING");
  EXPECT_EQ(ping["v"].literal(), "1");
  EXPECT_EQ(ping["source"].as_string(), "app_heartbeat");
  encoding::Time ts;
  ASSERT_FALSE(encoding::parse_rfc3339(*ping["ts"].as_string(), &ts));
  EXPECT_TRUE(ping["ts"].as_string()->ends_with("Z"));
}

TEST(RealtimeSession, FramesReachTheRoutingOneAtATime) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> inside{0}, overlap{0};
  h.setRoute([&](const OnlineWSFrame& f) {
    if (++inside > 1) ++overlap;
    EXPECT_TRUE(OnlineRealtime::inFrameHandler());
    if (!f.contactSnapshotSeen) f.contactSnapshotSeen = true;
    {
      std::lock_guard l(mu);
      seen.emplace_back(f.data);
    }
    --inside;
  });
  h.rt->startOnlineWSConnect("startup_token_valid");
  ASSERT_TRUE(server.wait_upgrades(1));
  for (int i = 0; i < 50; ++i) server.send_text("{\"type\":\"f" + std::to_string(i) + "\"}");
  auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard l(mu);
      if (seen.size() == 50 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard l(mu);
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen[49], "{\"type\":\"f49\"}");
  EXPECT_EQ(overlap, 0);
  EXPECT_FALSE(OnlineRealtime::inFrameHandler());
}

// A teardown waits for the frame in hand, but one started by that frame's
// own handler goes through instead of deadlocking.
TEST(RealtimeSession, TeardownWaitsForTheFrameInHand) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  h.setRoute([&](const OnlineWSFrame&) {
    entered.set_value();
    releaseFuture.wait();
  });
  auto result = h.runSession();
  ASSERT_TRUE(server.wait_upgrades(1));
  server.send_text("{\"type\":\"slow\"}");
  entered.get_future().wait();
  std::atomic<bool> done{false};
  std::thread teardown([&] {
    h.signOut();
    done = true;
  });
  // The teardown thread may be slow to start on a loaded machine: the slot
  // is awaited (the frame still in hand, so only the teardown before the
  // barrier can empty it), then the teardown is given time to return wrongly.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (h.rt->getOnlineWS() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(h.rt->getOnlineWS()) << "the slot is emptied before the barrier";
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done) << "the teardown returned while a frame was still being handled";
  release.set_value();
  teardown.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(h.eventsNamed("realtime:disconnected").empty()) << "a replaced session ends silently";
}

TEST(RealtimeSession, TeardownFromInsideAFrameHandlerDoesNotDeadlock) {
  WssServer server;
  Harness h(server.url("/online/ws"));
  h.setRoute([&](const OnlineWSFrame& f) {
    if (f.data.find("revoked") != std::string_view::npos) h.signOut();
  });
  auto result = h.runSession();
  ASSERT_TRUE(server.wait_upgrades(1));
  server.send_text("{\"type\":\"employee_session_revoked\"}");
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "the session deadlocked on its own teardown";
  EXPECT_EQ(result.get(), "");
  EXPECT_FALSE(h.rt->getOnlineWS());
}

TEST(RealtimeSession, TeardownDoesNotWaitForASilentPeer) {
  WssServer server;
  OnlineWSTimings t = Harness::fastTimings();
  t.connection.readDeadline = 60s;
  Harness h(server.url("/online/ws"), t);
  auto result = h.runSession();
  ASSERT_TRUE(h.waitEvent("realtime:connected"));
  auto start = std::chrono::steady_clock::now();
  h.signOut();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(result.get(), "");
}

TEST(RealtimeSession, ProgramQuitEndsASessionInRead) {
  WssServer server;
  auto h = std::make_unique<Harness>(server.url("/online/ws"));
  h->rt->startOnlineWSConnect("startup_token_valid");
  ASSERT_TRUE(h->waitConnected());
  auto start = std::chrono::steady_clock::now();
  h.reset();  // cancels and joins the task group
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

using tv::testing::ScopedEnv;

TEST(RealtimeSession, DialsThroughTheProxyOfTheEnvironmentWithoutLoggingItsCredentials) {
  static const tv::testing::TestPki pki = tv::testing::make_pki({{"chat.example.test"}, {}});
  WssServer::Options so;
  so.pki = &pki;
  WssServer server(so);
  tv::testing::ConnectProxy proxy;
  ScopedEnv https("HTTPS_PROXY", "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv lower("https_proxy", "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv noProxy("NO_PROXY", "");
  text::LogCapture log;
  Harness h("wss://chat.example.test:" + std::to_string(server.port()) + "/online/ws", Harness::fastTimings(), pki,
            /*environmentProxy=*/true);
  auto result = h.runSession();
  ASSERT_TRUE(h.waitEvent("realtime:connected"));
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"chat.example.test:" + std::to_string(server.port())});
  EXPECT_EQ(proxy.authorizations().at(0), "Basic dXNlcjpzM2NyZXQ=");
  h.signOut();
  EXPECT_EQ(result.get(), "");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_TRUE(log.contains("ws_url=wss://chat.example.test:" + std::to_string(server.port()) + "/online/ws"));
}

}  // namespace
}  // namespace tv::app
