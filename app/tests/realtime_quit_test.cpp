// Quitting while the realtime session is stuck: a server that accepts TCP and
// never speaks TLS, one that never answers the upgrade, one that goes silent
// after it. App's shutdown must not wait for the handshake limit or for the
// peer; and ConnectToWS, as the front end calls it, runs one session.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/app_bindings.h"
#include "internal/encoding/base64.h"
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
using tv::testing::WssServer;
using tv::testing::eventually;

// Far beyond any bound below: a dial that waits for it shows as a failure.
constexpr auto kHandshakeLimit = 120s;

std::string validJWT(std::string_view subject) {
  const std::string header = encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string claims =
      encoding::base64_raw_url_encode(std::string(R"({"exp":4102444800,"sub":")") + std::string(subject) + "\"}");
  return header + "." + claims + ".c2ln";
}

struct QuitRig {
  // With a fake clock the start-up tasks look for a token and a socket only
  // when the test moves it; with the real one, every 20 ms.
  explicit QuitRig(WssServer::Options so, FakeClock* fake = nullptr) : server(so) {
    App::Options opts;
    opts.clock = fake;
    opts.credentials = std::make_shared<platform::MemoryCredentialStore>();
    opts.timings.tokenWaitStep = 20ms;
    opts.timings.watchdogStep = 20ms;
    opts.online.realtimeURL = server.url("/online/ws");
    opts.online.chatBaseURL = "https://127.0.0.1:" + std::to_string(server.port());
    opts.online.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    opts.online.dial.proxy_env = net::ProxyEnvironment{};
    opts.online.timings.handshakeTimeout = kHandshakeLimit;
    opts.online.timings.heartbeatInterval = std::chrono::hours(1);
    app = App::NewApp(std::move(opts));
    app->setDesktop(&desktop);
    registerAppOperations(*app, desktop.bindings());
    EXPECT_FALSE(desktop.bindings().seal());
    EXPECT_TRUE(desktop.start());
  }
  ~QuitRig() {
    app->shutdown();
    desktop.stop();
    app->setDesktop(nullptr);
    app.reset();
  }
  void signIn() {
    auth::User u;
    u.ID = 7;
    ASSERT_FALSE(app->session().setAuthenticatedSession(validJWT("u7"), validJWT("r"), &u).err);
  }
  // How long App's shutdown took.
  std::chrono::steady_clock::duration quit() {
    const auto start = std::chrono::steady_clock::now();
    app->shutdown();
    return std::chrono::steady_clock::now() - start;
  }

  WssServer server;
  HeadlessDesktop desktop;
  std::unique_ptr<App> app;
};

TEST(RealtimeQuit, ShutdownEndsAStuckSessionAtOnce) {
  enum class Stage { tls, upgrade, afterUpgrade };
  struct Case {
    const char* name;
    Stage stage;
  };
  const Case cases[] = {{"TCP accepted, TLS never answered", Stage::tls},
                        {"upgrade request never answered", Stage::upgrade},
                        {"silent after the upgrade", Stage::afterUpgrade}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text::LogCapture log;
    WssServer::Options so;
    so.hang_before_tls = c.stage == Stage::tls;
    so.hang_before_upgrade = c.stage == Stage::upgrade;
    QuitRig rig(so);
    rig.signIn();
    rig.app->startup(Context());
    switch (c.stage) {
      case Stage::tls:
        ASSERT_TRUE(eventually([&] { return rig.server.accepted() >= 1; }));
        break;
      case Stage::upgrade:
        ASSERT_TRUE(rig.server.wait_requests(1, 15s));
        break;
      case Stage::afterUpgrade:
        ASSERT_TRUE(rig.server.wait_upgrades(1, 15s));
        ASSERT_TRUE(eventually([&] { return rig.app->onlineRealtime().getOnlineWS() != nullptr; }));
        break;
    }
    // The session is stuck in the stage under test; quitting ends it.
    std::this_thread::sleep_for(100ms);
    const auto took = rig.quit();
    EXPECT_LT(took, 10s) << "shutdown waited "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(rig.app->onlineRealtime().getOnlineWS(), nullptr);
    EXPECT_FALSE(rig.app->onlineRealtime().isOnlineWSConnecting());
    EXPECT_EQ(rig.server.upgraded_sessions().size(), c.stage == Stage::afterUpgrade ? 1u : 0u);
    if (c.stage == Stage::afterUpgrade) {
      EXPECT_TRUE(rig.server.wait_ended(5s)) << "the program left its connection open";
    }
    // Quitting is no lost connection: nothing tells the page it dropped.
    EXPECT_FALSE(log.contains("reason=read_error"));
  }
}

TEST(RealtimeQuit, ConnectToWSIsBoundAndRunsOneSession) {
  // The start-up tasks look once (signed out) and then wait on a clock that
  // does not move: only the call below connects.
  FakeClock clock;
  QuitRig rig(WssServer::Options{}, &clock);
  rig.app->startup(Context());
  clock.wait_for_sleepers(2);  // the token wait and the watchdog
  // Signed out: nothing to connect.
  platform::CallResult out = rig.desktop.call("App.ConnectToWS");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, "\"access token unavailable\"");
  EXPECT_EQ(rig.server.accepted(), 0u);

  // Signed in: the call runs the session, which authenticates, and answers
  // when the session ends (here, because the program quits).
  rig.signIn();
  auto call = std::async(std::launch::async, [&] { return rig.desktop.call("App.ConnectToWS"); });
  ASSERT_TRUE(rig.server.wait_upgrades(1, 15s));
  ASSERT_TRUE(rig.server.wait_frames([](const auto& f) { return !f.empty(); }, 15s));
  EXPECT_NE(rig.app->onlineRealtime().getOnlineWS(), nullptr);
  EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout) << "the call ended while the session runs";
  rig.quit();
  ASSERT_EQ(call.wait_for(15s), std::future_status::ready);
  platform::CallResult ended = call.get();
  ASSERT_TRUE(ended.ok) << ended.value;
  EXPECT_EQ(ended.value, "\"\"");
  EXPECT_EQ(rig.server.upgraded_sessions().size(), 1u);
}

}  // namespace
}  // namespace tv::app
