// The realtime socket against a loopback WSS server, with shortened timings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/core/task_group.h"
#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

std::vector<std::string> texts(const std::vector<WsFrameRecord>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.kind == WsFrameKind::text) out.push_back(f.data);
  }
  return out;
}


std::string typeOf(std::string_view frame) {
  json::Value v = tv::testing::parsed(frame);
  auto t = v["type"].as_string();
  return t ? std::string(*t) : std::string();
}

struct Event {
  std::string name;
  std::string payload;  // JSON text
};

// The App state the realtime socket works on, the hooks it calls, and a task
// group standing in for App's.
class Harness {
 public:
  // Proxy settings come from the process environment only when asked for;
  // otherwise the machine's own settings are kept out of the tests.
  explicit Harness(std::string url, OnlineWSTimings t = fastTimings(),
                   const tv::testing::TestPki& pki = tv::testing::default_pki(), bool environmentProxy = false)
      : url_(std::move(url)) {
    net::WsDialOptions dial;
    dial.extra_ca_file = pki.ca_cert_path;
    if (!environmentProxy) dial.proxy_env = net::ProxyEnvironment{};
    OnlineWSHooks h;
    h.accessToken = [this] {
      std::lock_guard l(stateMu_);
      return token_;
    };
    h.authGeneration = [this] {
      std::lock_guard l(stateMu_);
      ++generationReads_;
      if (generationHook_) return generationHook_(generationReads_, generation_);
      return generation_;
    };
    h.emit = [this](std::string_view name, json::Value payload) {
      std::lock_guard l(eventsMu_);
      events_.push_back({std::string(name), json::to_json(payload).value_or("?")});
      eventsCv_.notify_all();
    };
    h.realtimeURL = [this] {
      std::lock_guard l(stateMu_);
      return url_;
    };
    h.chatBaseURL = [this] {
      std::lock_guard l(stateMu_);
      return chatBase_;
    };
    h.clientWebSocketURL = [](std::string_view u) { return std::string(u) + "?id_contract=2"; };
    h.rejoinChannels = [this](const WSConnectionPtr&, const std::function<bool(std::string_view)>& send) {
      std::vector<std::string> keys;
      {
        std::lock_guard l(stateMu_);
        keys = joined_;
      }
      for (const std::string& key : keys) send(key);
    };
    h.voiceReplayOps = [this] {
      std::lock_guard l(stateMu_);
      return voiceOps_;
    };
    h.route = [this](const OnlineWSFrame& f) {
      std::function<void(const OnlineWSFrame&)> r;
      {
        std::lock_guard l(stateMu_);
        r = route_;
      }
      if (r) r(f);
    };
    h.spawn = [this](std::string name, std::function<void(const Context&)> fn) {
      return tasks_.spawn(std::move(name), std::move(fn));
    };
    rt = std::make_unique<OnlineRealtime>(std::move(h), real_clock(), t, dial);
  }
  ~Harness() { tasks_.join(); }

  static OnlineWSTimings fastTimings() {
    OnlineWSTimings t;
    // A TLS handshake on a loaded machine under a sanitizer can take
    // seconds; the tests about the handshake deadline set their own.
    t.handshakeTimeout = 30s;
    t.heartbeatInterval = 60s;
    // Senders wait for a dial that a sanitizer on a loaded machine can make
    // last seconds; the tests about giving up set a short wait of their own.
    t.connectionWait = 15s;
    t.connectionPoll = 10ms;
    return t;
  }

  void setToken(std::string t) {
    std::lock_guard l(stateMu_);
    token_ = std::move(t);
  }
  // A sign-out as the session store does it: a new generation, no token, then
  // the realtime part of the teardown.
  void signOut() {
    {
      std::lock_guard l(stateMu_);
      ++generation_;
      token_.clear();
    }
    rt->stopOnlineWSForTeardown();
  }
  void setURL(std::string u) {
    std::lock_guard l(stateMu_);
    url_ = std::move(u);
  }
  void setChatBase(std::string u) {
    std::lock_guard l(stateMu_);
    chatBase_ = std::move(u);
  }
  void setJoined(std::vector<std::string> j) {
    std::lock_guard l(stateMu_);
    joined_ = std::move(j);
  }
  void setVoiceOps(std::vector<json::Value> ops) {
    std::lock_guard l(stateMu_);
    voiceOps_ = std::move(ops);
  }
  void setRoute(std::function<void(const OnlineWSFrame&)> r) {
    std::lock_guard l(stateMu_);
    route_ = std::move(r);
  }
  // Lets a test decide what the n-th generation read returns.
  void setGenerationHook(std::function<std::uint64_t(int, std::uint64_t)> g) {
    std::lock_guard l(stateMu_);
    generationHook_ = std::move(g);
  }

  std::vector<Event> events() const {
    std::lock_guard l(eventsMu_);
    return events_;
  }
  std::vector<Event> eventsNamed(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  bool waitEvent(std::string_view name, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock l(eventsMu_);
    return eventsCv_.wait_for(l, timeout, [&] {
      for (auto& e : events_)
        if (e.name == name) return true;
      return false;
    });
  }
  bool waitConnected(std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (rt->getOnlineWS()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Runs one session on its own thread and hands back its result.
  std::future<std::string> runSession() {
    return std::async(std::launch::async, [this] { return rt->ConnectToWS(); });
  }

  std::unique_ptr<OnlineRealtime> rt;

 private:
  mutable std::mutex stateMu_;
  std::string token_ = "tok-1";
  std::uint64_t generation_ = 1;
  int generationReads_ = 0;
  std::function<std::uint64_t(int, std::uint64_t)> generationHook_;
  std::string url_;
  std::string chatBase_;
  std::vector<std::string> joined_;
  std::vector<json::Value> voiceOps_;
  std::function<void(const OnlineWSFrame&)> route_;

  mutable std::mutex eventsMu_;
  mutable std::condition_variable eventsCv_;
  std::vector<Event> events_;

  TaskGroup tasks_;
};

const char* kAuthFrame = "{\"token\":\"Bearer tok-1\",\"type\":\"auth\"}\n";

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

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
