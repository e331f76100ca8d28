#pragma once
// App signed in and started on a headless desktop, with its notification
// cable pointed at a loopback peer (the test CA trusted, no proxy) and its
// realtime socket at a port that refuses. Signed in before start-up, the
// token-wait task ends at once and the watchdog sleeps an hour after its
// first look, so on a fake clock one sleeper is App's own and the rest are
// the cable's. The log is captured for as long as the rig lives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/notifications/notifications.h"
#include "internal/encoding/base64.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/refusing_port.h"
#include "tests/support/test_pki.h"

namespace tv::app::testing {

using namespace std::chrono_literals;

// A token the session takes as valid until 2100; `subject` tells users apart.
inline std::string cableJWT(std::string_view subject) {
  return encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
         encoding::base64_raw_url_encode(std::string(R"({"exp":4102444800,"sub":")") + std::string(subject) +
                                         "\"}") +
         ".c2ln";
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = 20s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class CableRig {
 public:
  CableRig(std::string cableURL, const std::string& token, Clock* clock = nullptr) {
    App::Options o;
    o.clock = clock;
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    o.timings.tokenWaitStep = 1h;
    o.timings.watchdogStep = 1h;
    o.online.realtimeURL = refusing_.url("wss", "/ws");
    o.online.chatBaseURL = refusing_.url("https", "");
    o.online.dial.proxy_env = net::ProxyEnvironment{};
    o.notificationCable.url = std::move(cableURL);
    o.notificationCable.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    o.notificationCable.dial.proxy_env = net::ProxyEnvironment{};
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
    registerAppOperations(*app, desktop.bindings());
    EXPECT_FALSE(desktop.bindings().seal());
    EXPECT_TRUE(desktop.start());
    signIn(token);
    app->startup(Context());
  }
  ~CableRig() {
    // A failed test shows what the program logged.
    if (::testing::Test::HasFailure()) {
      for (const std::string& line : log.lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    app->shutdown();
    desktop.stop();
    app->setDesktop(nullptr);
    app.reset();
  }

  void signIn(const std::string& token, std::uint64_t userID = 7) {
    auth::User u;
    u.ID = userID;
    ASSERT_FALSE(app->session().setAuthenticatedSession(token, cableJWT("refresh"), &u).err);
  }
  void signOut() { app->session().clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out"); }

  // A bound call as the page makes it.
  platform::CallResult call(std::string_view op, platform::CallArgs args = {}) {
    return desktop.call("App." + std::string(op), std::move(args));
  }

  // The payloads of the delivered events of one name, in order.
  std::vector<std::string> payloads(std::string_view name) {
    EXPECT_TRUE(desktop.sync());
    std::vector<std::string> out;
    for (const auto& e : desktop.delivered()) {
      if (e.name == name) out.push_back(e.payload.value_or("-"));
    }
    return out;
  }
  bool waitPayloads(std::string_view name, std::size_t n) {
    return eventually([&] { return payloads(name).size() >= n; });
  }

  int logCount(std::string_view needle) const {
    int n = 0;
    for (const std::string& l : log.lines()) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  bool waitLog(std::string_view needle, int n = 1) {
    return eventually([&] { return logCount(needle) >= n; });
  }

  // Whether the cable's slot holds a live connection.
  bool live() {
    Notifications& n = app->notifications();
    std::lock_guard lock(n.mu);
    return n.notificationConn != nullptr;
  }

  text::LogCapture log;  // before the app: every line of its life

 private:
  tv::testing::RefusingPort refusing_;

 public:
  platform::HeadlessDesktop desktop;
  std::unique_ptr<App> app;
};

}  // namespace tv::app::testing
