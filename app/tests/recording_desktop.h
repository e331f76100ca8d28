#pragma once
// A desktop whose only working part is an event sink that records every
// event synchronously, in call order, on the caller's thread: enough for App
// to deliver its events to, without a UI thread.
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tv::app::testing {

class RecordingDesktop final : public platform::Desktop, private platform::EventSink {
 public:
  struct Event {
    std::string name;
    std::optional<std::string> payload;
  };

  std::vector<Event> recorded() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // "name payload" lines, "-" for no payload.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Event& e : recorded()) out.push_back(e.name + " " + e.payload.value_or("-"));
    return out;
  }
  // Waits (bounded) until an event line starts with `prefix`.
  bool wait_for_line(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const Event& e : events_) {
        std::string line = e.name + " " + e.payload.value_or("-");
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  // Waits (bounded) until `done` holds for the events so far. It is asked
  // under the lock, once at first and once after each new event, and sees
  // the events in place: nothing is copied, however large the payloads.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // Runs `fn` on the emitting thread after each event is recorded (set it
  // before anything emits).
  void on_event(std::function<void(const Event&)> fn) { onEvent_ = std::move(fn); }

  platform::Bindings& bindings() override { return bindings_; }
  platform::EventSink& events() override { return *this; }
  platform::AppEvents& app_events() override { throw std::logic_error("not recorded"); }
  platform::Dialogs& dialogs() override { throw std::logic_error("not recorded"); }
  platform::Clipboard& clipboard() override { throw std::logic_error("not recorded"); }
  platform::Window* create_window(const platform::WindowOptions&, Error*) override { return nullptr; }
  platform::Window* window(std::string_view) override { return nullptr; }
  platform::Tray* create_tray(platform::TrayOptions, Error*) override { return nullptr; }
  int run() override { return 0; }
  void quit() override {}
  void post(std::function<void()> work) override { work(); }
  bool on_ui_thread() const override { return false; }
  std::string page_origin() const override { return "tromvale-app://app"; }

 private:
  void emit_event(std::string_view name, std::optional<std::string_view> payload_json) override {
    Event e{std::string(name), payload_json ? std::optional<std::string>(*payload_json) : std::nullopt};
    {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
    }
    if (onEvent_) onEvent_(e);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::function<void(const Event&)> onEvent_;
  platform::Bindings bindings_;
};

}  // namespace tv::app::testing
