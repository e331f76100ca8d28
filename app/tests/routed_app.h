#pragma once
// An App whose inbound frame table is driven directly, frame by frame, with
// every event recorded in order on the routing thread.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/session/tests/session_test_access.h"
#include "app/tests/recording_desktop.h"
#include "platform/system/memory_credential_store.h"

namespace tv::app::testing {

// 2025-03-01T12:00:00Z: the time a message without one is stamped with.
inline WallTime fixedNow() {
  using namespace std::chrono;
  return sys_days{year{2025} / 3 / 1} + hours(12);
}

struct RoutedApp {
  FakeClock clock{fixedNow()};
  RecordingDesktop desktop;
  std::unique_ptr<App> app;
  bool contactSnapshotSeen = false;
  std::string attempt = "1700000000000000000";
  WSConnectionPtr conn;  // none: a "ping" is answered nowhere

  RoutedApp() : RoutedApp(App::Options{}) {}
  explicit RoutedApp(App::Options o) {
    o.clock = &clock;
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
  }
  void route(std::string_view text) {
    app->inboundFrames().route(OnlineWSFrame{text, false, attempt, conn, contactSnapshotSeen});
  }
  // The events of one frame, but the guild voice state's own ("guild:..."
  // and "voice:..."), which the voice state's tests hold (app/voice/tests).
  std::vector<std::string> routeAndRecord(std::string_view text) {
    desktop.clear();
    route(text);
    std::vector<std::string> lines = desktop.lines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("guild:") || l.starts_with("voice:"); });
    return lines;
  }
  void signIn(std::int64_t id) { SessionTestAccess::setUserID(app->session(), id); }
};

}  // namespace tv::app::testing
