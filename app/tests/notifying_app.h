#pragma once
// A routed App with the notification engine attached (recording desktop
// notifier, the App's fake clock) whose chat service is the loopback HTTPS
// fixture, for the names a channel message's notification looks up. The
// signed-in user is 1; the window starts focused, as at start-up.
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "app/tests/chat_app_fixture.h"
#include "app/tests/loopback_clients.h"
#include "app/tests/quiet_sounds.h"
#include "app/tests/routed_app.h"
#include "internal/json/parse.h"
#include "platform/system/recording_notifier.h"
#include "tests/support/https_server.h"

namespace tv::app::testing {

struct NotifyingApp {
  QuietSounds sounds;
  tv::testing::HttpsServer chat;
  platform::RecordingNotifier notifier;
  std::unique_ptr<RoutedApp> routed;
  std::shared_ptr<notifications::Service> engine;

  // `soundFiles` false: no chat sound file can be found or written.
  explicit NotifyingApp(bool soundFiles = true) {
    App::Options o;
    o.sounds = sounds.options(soundFiles);
    useLoopbackClients(o, chat.ca_file());
    o.online.chatBaseURL = chat.url("/");
    routed = std::make_unique<RoutedApp>(std::move(o));
    SessionTestAccess::setAccessToken(app().session(), std::string(kChatToken));
    routed->signIn(1);
    engine = notifications::NewService(&notifier, {&routed->clock, "/nonexistent-tromvale-test",
                                                   "/nonexistent-tromvale-test/bin/tromvale"});
    app().notifications().setService(engine);
  }
  ~NotifyingApp() { app().shutdown(); }

  App& app() { return *routed->app; }
  RecordingDesktop& desktop() { return routed->desktop; }
  void route(std::string_view frame) { routed->route(frame); }

  // The payloads of one event so far, decoded.
  std::vector<json::Value> payloads(std::string_view name) const {
    std::vector<json::Value> out;
    for (const auto& e : routed->desktop.recorded()) {
      if (e.name != name || !e.payload) continue;
      json::Value v;
      (void)json::decode(*e.payload, v);
      out.push_back(std::move(v));
    }
    return out;
  }
  // Waits (bounded, and long: lookups on a loaded machine are slow) until
  // `count` events of that name were recorded.
  bool waitFor(std::string_view name, std::size_t count) const {
    for (int i = 0; i < 12000; ++i) {
      std::size_t seen = 0;
      for (const auto& e : routed->desktop.recorded()) seen += e.name == name;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : routed->desktop.recorded()) out.push_back(e.name);
    return out;
  }
};

inline std::string member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  if (m == nullptr) return "<missing>";
  if (auto s = m->as_string()) return std::string(*s);
  if (auto n = m->literal()) return std::string(*n);
  return "<other>";
}

}  // namespace tv::app::testing
