// The program keeps one authenticated realtime connection through server
// restarts, dropped TCP connections and a suspend of the machine: App made by
// NewApp with its start-up tasks running (token wait and watchdog), against a
// loopback WSS server that trusts nothing but the test CA made at test time.
//
// Every scenario checks the same invariants at the server: every connection
// it upgraded began with the authentication frame carrying the session's
// token, no two connections were ever live at once, and exactly one is live
// when the scenario ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/desktop_main.h"
#include "internal/core/task_group.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/test_pki.h"
#include "tests/support/eventually.h"
#include "tests/support/wss_server.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessDesktop;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;
using tv::testing::eventually;

// A bearer token the session accepts without refreshing: a JSON Web Token
// whose "exp" lies in 2100 (the client never checks its signature).
std::string validJWT(std::string_view subject) {
  const std::string header = encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string claims =
      encoding::base64_raw_url_encode(std::string(R"({"exp":4102444800,"sub":")") + std::string(subject) + "\"}");
  return header + "." + claims + ".c2ln";
}

std::vector<std::string> textFrames(const std::vector<WsFrameRecord>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.kind == WsFrameKind::text) out.push_back(f.data);
  }
  return out;
}

std::string member(std::string_view frame, std::string_view key) {
  json::Value v;
  if (json::decode(frame, v)) return "<invalid>";
  const json::Value* m = v.get(key);
  if (m == nullptr) return "";
  auto s = m->as_string();
  return s ? std::string(*s) : std::string("<not text>");
}

int countLines(const text::LogCapture& log, std::string_view needle) {
  auto lines = log.lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

// The realtime socket pointed at the loopback server, its CA trusted, with
// timings short enough for tests.
OnlineWSOptions loopbackRealtime(const WssServer& server) {
  OnlineWSOptions o;
  o.realtimeURL = server.url("/online/ws");
  // The derived candidate is the same URL: only the loopback server is ever
  // dialed.
  o.chatBaseURL = "https://127.0.0.1:" + std::to_string(server.port());
  o.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
  o.dial.proxy_env = net::ProxyEnvironment{};
  o.timings.handshakeTimeout = 5000ms;
  // Application heartbeats are not what keeps this connection; they stay out
  // of the server's frame records.
  o.timings.heartbeatInterval = std::chrono::hours(1);
  o.timings.connectionWait = 300ms;
  o.timings.connectionPoll = 5ms;
  return o;
}

// Every connection the server upgraded began with the authentication frame
// carrying `token`, and authenticated once.
void expectAuthenticatedFirst(const WssServer& server, const std::string& token) {
  const std::vector<int> sessions = server.upgraded_sessions();
  ASSERT_FALSE(sessions.empty());
  for (int s : sessions) {
    SCOPED_TRACE("server session " + std::to_string(s));
    std::vector<std::string> texts = textFrames(server.frames(s));
    ASSERT_FALSE(texts.empty()) << "a connection that never authenticated";
    EXPECT_EQ(member(texts.front(), "type"), "auth") << texts.front();
    EXPECT_EQ(member(texts.front(), "token"), "Bearer " + token);
    for (size_t i = 1; i < texts.size(); ++i) EXPECT_NE(member(texts[i], "type"), "auth") << "authenticated twice";
  }
}

// A signed-in App with its background tasks running against a loopback
// server that a test can stop and start again at the same address.
class ResilienceRig {
 public:
  // With a fake clock the watchdog passes only when the test advances it;
  // with the real one it passes every 20 ms.
  explicit ResilienceRig(FakeClock* fake = nullptr) {
    server = std::make_unique<WssServer>();
    port_ = server->port();
    App::Options opts;
    opts.clock = fake;
    opts.credentials = std::make_shared<platform::MemoryCredentialStore>();
    opts.timings.tokenWaitStep = 10ms;
    opts.timings.watchdogStep = fake != nullptr ? Duration(2s) : Duration(20ms);
    opts.timings.watchdogGap = 45s;
    opts.online = loopbackRealtime(*server);
    app = App::NewApp(std::move(opts));
    app->setDesktop(&desktop);
    registerAppOperations(*app, desktop.bindings());
    EXPECT_FALSE(desktop.bindings().seal());
    EXPECT_TRUE(desktop.start());
  }

  ~ResilienceRig() {
    app->shutdown();
    app.reset();
    desktop.stop();
  }

  // A stored session, then the program's start-up: the token wait finds the
  // token and opens the socket.
  void signInAndStart() {
    auth::User u;
    u.ID = 7;
    ASSERT_FALSE(app->session().setAuthenticatedSession(token, validJWT("r"), &u).err);
    app->startup(Context());
  }

  void stopServer() { server.reset(); }
  void startServer() {
    WssServer::Options o;
    o.port = port_;
    server = std::make_unique<WssServer>(o);
  }

  // The server holds `n` upgraded connections, the latest one authenticated,
  // and the program holds a connection with no dial in progress.
  ::testing::AssertionResult awaitAuthenticated(size_t n) {
    if (!server->wait_upgrades(n, 15s)) {
      return ::testing::AssertionFailure() << "upgrades: " << server->upgraded_sessions().size() << ", want " << n;
    }
    if (!server->wait_frames([](const auto& f) { return !textFrames(f).empty(); }, 15s)) {
      return ::testing::AssertionFailure() << "no frame on the latest connection";
    }
    if (!eventually([&] { return app->onlineRealtime().getOnlineWS() != nullptr && !app->onlineRealtime().isOnlineWSConnecting(); })) {
      return ::testing::AssertionFailure() << "no connection installed";
    }
    return ::testing::AssertionSuccess();
  }

  // The invariants every scenario ends with.
  void expectOneAuthenticatedConnection() {
    expectAuthenticatedFirst(*server, token);
    const std::vector<int> sessions = server->upgraded_sessions();
    for (size_t i = 0; i + 1 < sessions.size(); ++i) {
      EXPECT_TRUE(server->wait_ended(5s, sessions[i])) << "session " << sessions[i] << " still open";
    }
    EXPECT_EQ(server->live(), 1u);
    EXPECT_EQ(server->max_live(), 1u) << "two connections were live at once";
    EXPECT_NE(app->onlineRealtime().getOnlineWS(), nullptr);
  }

  std::vector<HeadlessDesktop::Event> eventsNamed(std::string_view name) {
    EXPECT_TRUE(desktop.sync());
    std::vector<HeadlessDesktop::Event> out;
    for (auto& e : desktop.delivered())
      if (e.name == name) out.push_back(e);
    return out;
  }

  const std::string token = validJWT("u7");
  std::unique_ptr<WssServer> server;
  HeadlessDesktop desktop;
  std::unique_ptr<App> app;

 private:
  uint16_t port_ = 0;
};

// A front-end caller that keeps sending through the write path while the
// connection comes and goes: its frames must never precede authentication
// and its reconnect requests must never make a second connection.
class BusySender {
 public:
  explicit BusySender(App& app)
      : thread_([this, &app] {
          const OnlineWSSendLabels labels{"probe_no_socket", "probe_enqueue_failed", "probe unavailable"};
          for (int n = 0; !stop_.load(); ++n) {
            app.onlineRealtime().sendOnlineWSFrame(json::Value::object({{"type", "PROBE"}, {"n", n}}), labels);
            std::this_thread::sleep_for(1ms);  // a pace, not a synchronisation
          }
        }) {}
  ~BusySender() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool probesOnLatest(const WssServer& server, size_t n) {
  return server.wait_frames(
      [n](const auto& f) {
        auto texts = textFrames(f);
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
                 return member(t, "type") == "PROBE";
               })) >= n;
      },
      15s);
}

// The server goes away for a while (every dial meanwhile is refused) and comes
// back at the same address: the program reconnects and authenticates again.
TEST(RealtimeResilience, ServerRestartReconnectsAndAuthenticatesAgain) {
  text::LogCapture log;
  ResilienceRig rig;
  rig.signInAndStart();
  ASSERT_TRUE(rig.awaitAuthenticated(1));
  BusySender sender(*rig.app);
  ASSERT_TRUE(probesOnLatest(*rig.server, 3));

  rig.stopServer();
  ASSERT_TRUE(eventually([&] { return rig.app->onlineRealtime().getOnlineWS() == nullptr; })) << "the dead connection stayed";
  // Down long enough for the watchdog to find the slot empty and fail to dial.
  ASSERT_TRUE(eventually([&] { return countLines(log, "reason=dial_failed") >= 3; }));

  rig.startServer();
  ASSERT_TRUE(rig.awaitAuthenticated(1));
  ASSERT_TRUE(probesOnLatest(*rig.server, 20)) << "the new connection does not carry the sender's frames";
  sender.stop();

  rig.expectOneAuthenticatedConnection();
  EXPECT_EQ(rig.server->upgraded_sessions().size(), 1u);
  EXPECT_TRUE(eventually([&] { return rig.eventsNamed("realtime:connected").size() == 2; }));
  EXPECT_FALSE(log.contains(rig.token)) << "the token reached the log";
}

// The server ends a live connection in each way a server can: the program
// notices, tells the front end once why, and the watchdog makes one new
// authenticated connection.
TEST(RealtimeResilience, ServerSideFaultsLeadToOneNewAuthenticatedConnection) {
  struct Case {
    std::string name;
    std::function<void(WssServer&)> fault;
    std::string reason;  // of "channel_chat_status" reconnecting and "realtime:disconnected"
  };
  const std::vector<Case> cases = {
      {"TCP connection dropped", [](WssServer& s) { s.drop(); },
       "websocket: close 1006 (abnormal closure): unexpected EOF"},
      {"close frame: going away", [](WssServer& s) { s.send_close(1001, "maintenance"); },
       "websocket: close 1001 (going away): maintenance"},
      {"close frame: service restart", [](WssServer& s) { s.send_close(1012, ""); },
       "websocket: close 1012 (service restart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResilienceRig rig;
    rig.signInAndStart();
    ASSERT_TRUE(rig.awaitAuthenticated(1));

    c.fault(*rig.server);
    ASSERT_TRUE(rig.awaitAuthenticated(2));

    rig.expectOneAuthenticatedConnection();
    EXPECT_EQ(rig.server->upgraded_sessions().size(), 2u);
    // The server can hold the authentication frame before the program told
    // the front end.
    ASSERT_TRUE(eventually([&] { return rig.eventsNamed("realtime:connected").size() == 2; }));
    std::vector<std::string> status, down;
    for (const auto& e : rig.eventsNamed("channel_chat_status")) status.push_back(e.payload.value_or("-"));
    for (const auto& e : rig.eventsNamed("realtime:disconnected")) down.push_back(e.payload.value_or("-"));
    const std::string quoted = "\"" + c.reason + "\"";
    EXPECT_EQ(status, (std::vector<std::string>{R"({"status":"authenticated"})",
                                                R"({"reason":)" + quoted + R"(,"status":"reconnecting"})",
                                                R"({"status":"authenticated"})"}));
    EXPECT_EQ(down, std::vector<std::string>{R"({"reason":)" + quoted + R"(,"status":"disconnected"})"});
  }
}

// The machine sleeps: the suspend-aware clock jumps past the watchdog's gap
// while the monotonic one stands still. Each suspend restarts the connection
// once, with a fresh authenticated connection; ordinary passes restart
// nothing.
TEST(RealtimeResilience, SuspendPastTheWatchdogGapGivesOneFreshAuthenticatedConnection) {
  FakeClock clock;
  text::LogCapture log;
  ResilienceRig rig(&clock);
  rig.signInAndStart();
  ASSERT_TRUE(rig.awaitAuthenticated(1));

  // Moves the clock one watchdog step at a time until `done` holds. The
  // watchdog may be between two passes when the clock moves; the next step
  // then wakes it.
  auto pump = [&](auto done) {
    for (int i = 0; i < 40; ++i) {
      clock.advance(2s);
      if (eventually(done, 500ms)) return true;
    }
    return false;
  };
  auto timerGapRestarts = [&] {
    auto down = rig.eventsNamed("realtime:disconnected");
    return std::count_if(down.begin(), down.end(), [](const auto& e) {
      return e.payload == R"({"reason":"recovery_timer_gap","status":"disconnected"})";
    });
  };

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("suspend " + std::to_string(round));
    // Steady state: the watchdog and the connection's heartbeat both asleep.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 2; }));
    clock.suspend(10min);
    ASSERT_TRUE(pump([&] { return rig.server->upgraded_sessions().size() == static_cast<size_t>(round + 1); }));
    ASSERT_TRUE(rig.awaitAuthenticated(round + 1));
    EXPECT_EQ(timerGapRestarts(), round);
  }
  EXPECT_EQ(countLines(log, "[online-ws] watchdog detected suspended timer gap_ms="), 2);

  // Ordinary passes afterwards keep the connection.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 2; }));
    clock.advance(2s);
  }
  ASSERT_TRUE(rig.awaitAuthenticated(3));
  EXPECT_EQ(rig.server->upgraded_sessions().size(), 3u);
  EXPECT_EQ(timerGapRestarts(), 2);
  rig.expectOneAuthenticatedConnection();
  EXPECT_TRUE(eventually([&] { return rig.eventsNamed("realtime:connected").size() == 3; }));
}

// Every way of asking for a connection at once: the server drops the
// connection while a network change and a wake ask for a restart and two
// senders find the connection gone. However they interleave, no two
// connections are live at once and the program ends with one authenticated
// connection.
TEST(RealtimeResilience, RacingReconnectRequestsNeverMakeTwoConnections) {
  ResilienceRig rig;
  rig.signInAndStart();
  ASSERT_TRUE(rig.awaitAuthenticated(1));
  BusySender first(*rig.app);
  BusySender second(*rig.app);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(probesOnLatest(*rig.server, 4));
    const size_t before = rig.server->upgraded_sessions().size();
    std::thread network([&] { rig.app->onlineRealtime().restartOnlineWSForRecovery("network_changed"); });
    std::thread wake([&] { rig.app->onlineRealtime().restartOnlineWSForRecovery("system_wake"); });
    rig.server->drop();
    network.join();
    wake.join();
    ASSERT_TRUE(rig.awaitAuthenticated(before + 1));
    ASSERT_TRUE(eventually([&] { return rig.server->live() == 1; }));
    EXPECT_EQ(rig.server->max_live(), 1u) << "two connections were live at once";
  }
  first.stop();
  second.stop();
  // Settled: nothing asks for a connection any more.
  ASSERT_TRUE(rig.awaitAuthenticated(rig.server->upgraded_sessions().size()));
  ASSERT_TRUE(eventually([&] { return rig.server->live() == 1; }));
  rig.expectOneAuthenticatedConnection();
}

// The desktop's own wake, network-change and unlock events reaching the
// running program together (each handled on a task of its own): one restart
// and one fresh authenticated connection.
TEST(RealtimeResilience, DesktopWakeNetworkChangeAndUnlockTogetherRestartOnce) {
  WssServer server;
  const std::string token = validJWT("u7");
  ProgramSettings settings = ProgramSettings::fromBuild();
  settings.timings.tokenWaitStep = 10ms;
  settings.timings.watchdogStep = 20ms;
  settings.online = loopbackRealtime(server);
  // However slowly the three tasks start, they fall in one burst.
  settings.online.timings.recoveryMinInterval = std::chrono::minutes(1);
  settings.credentials = std::make_shared<platform::MemoryCredentialStore>();

  std::mutex mu;
  HeadlessDesktop* live = nullptr;  // mu: the desktop while its loop may run
  DesktopParts parts;
  parts.makeDesktop = [](platform::ApplicationOptions o) -> std::unique_ptr<platform::Desktop> {
    return std::make_unique<HeadlessDesktop>(std::move(o));
  };
  parts.onApp = [&](App* app) {
    auth::User u;
    u.ID = 7;
    EXPECT_FALSE(app->session().setAuthenticatedSession(token, validJWT("r"), &u).err);
  };
  parts.onDesktop = [&](platform::Desktop* d) {
    std::lock_guard lock(mu);
    live = static_cast<HeadlessDesktop*>(d);
  };
  std::atomic<int> status{-1};
  std::thread program([&] { status = runDesktopProgram(settings, std::move(parts)); });
  auto withDesktop = [&](auto fn) {
    std::lock_guard lock(mu);
    if (live != nullptr) fn(*live);
  };
  auto eventsNamed = [&](std::string_view name) {
    std::vector<std::string> out;
    withDesktop([&](HeadlessDesktop& d) {
      for (const auto& e : d.delivered())
        if (e.name == name) out.push_back(e.payload.value_or("-"));
    });
    return out;
  };
  auto quit = [&] {
    withDesktop([](HeadlessDesktop& d) { d.quit(); });
    program.join();
  };

  if (!server.wait_upgrades(1, 15s) || !server.wait_frames([](const auto& f) { return !textFrames(f).empty(); }, 15s) ||
      !eventually([&] { return eventsNamed("realtime:connected").size() == 1; })) {
    quit();
    FAIL() << "the program did not connect";
  }
  withDesktop([](HeadlessDesktop& d) {
    d.inject_system_wake();
    d.inject_network_changed();
    d.inject_screen_unlocked();
  });
  const bool reconnected =
      server.wait_upgrades(2, 15s) &&
      server.wait_frames([](const auto& f) { return !textFrames(f).empty(); }, 15s) &&
      eventually([&] { return eventsNamed("realtime:connected").size() == 2; });
  std::vector<std::string> down = eventsNamed("realtime:disconnected");
  quit();
  ASSERT_TRUE(reconnected);
  EXPECT_EQ(status, 0);

  ASSERT_EQ(down.size(), 1u) << "one restart, and the replaced connection ended silently";
  EXPECT_TRUE(down[0] == R"({"reason":"recovery_system_wake","status":"disconnected"})" ||
              down[0] == R"({"reason":"recovery_network_changed","status":"disconnected"})" ||
              down[0] == R"({"reason":"recovery_screen_unlocked","status":"disconnected"})")
      << down[0];
  EXPECT_EQ(server.upgraded_sessions().size(), 2u);
  EXPECT_EQ(server.max_live(), 1u) << "two connections were live at once";
  expectAuthenticatedFirst(server, token);
}

// Two requests for a connection that both found none: the first request's
// session connects before the second request's task gets to run. That late
// session must leave the new connection alone rather than dial a second one
// and replace it.
TEST(RealtimeResilience, LateStartingSessionLeavesANewConnectionAlone) {
  text::LogCapture log;
  WssServer server;
  std::mutex heldMu;
  std::vector<std::function<void(const Context&)>> held;  // session tasks not started yet
  TaskGroup tasks;
  OnlineWSHooks h;
  h.accessToken = [] { return std::string("tok"); };
  h.authGeneration = [] { return std::uint64_t{1}; };
  const OnlineWSOptions online = loopbackRealtime(server);
  h.realtimeURL = [url = online.realtimeURL] { return url; };
  h.spawn = [&](std::string name, std::function<void(const Context&)> fn) {
    if (name != "online-ws-session") return tasks.spawn(std::move(name), std::move(fn));
    std::lock_guard lock(heldMu);
    held.push_back(std::move(fn));
    return true;
  };
  OnlineRealtime rt(std::move(h), real_clock(), online.timings, online.dial);

  rt.startOnlineWSConnect("first");
  rt.startOnlineWSConnect("second");
  ASSERT_EQ(held.size(), 2u) << "both requests found no connection";
  tasks.spawn("first", held[0]);
  ASSERT_TRUE(server.wait_upgrades(1, 15s));
  ASSERT_TRUE(eventually([&] { return rt.getOnlineWS() != nullptr && !rt.isOnlineWSConnecting(); }));
  tasks.spawn("second", held[1]);
  ASSERT_TRUE(eventually([&] {
    return log.contains("[online-ws] reconnect skip source=second reason=already_connected") ||
           server.upgraded_sessions().size() > 1;
  }));

  EXPECT_EQ(server.upgraded_sessions().size(), 1u);
  EXPECT_EQ(server.max_live(), 1u) << "two connections were live at once";
  EXPECT_EQ(server.live(), 1u);
  tasks.join();
}

}  // namespace
}  // namespace tv::app
