#pragma once
// The smallest desktop: no window, tray or dialogs, work posted runs at once,
// and every emitted event goes straight to one callback on the emitting
// thread. For benchmarks and fuzz targets that only route events, where the
// recording headless desktop would add its own cost.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop.h"

namespace tv::platform {

class EventSinkDesktop final : public Desktop, private EventSink {
 public:
  // The name and the payload are lent for the call (see EventSink).
  using OnEvent = std::function<void(std::string_view name, std::optional<std::string_view> payload)>;
  explicit EventSinkDesktop(OnEvent onEvent) : onEvent_(std::move(onEvent)) {}

  Bindings& bindings() override { return bindings_; }
  EventSink& events() override { return *this; }
  AppEvents& app_events() override { std::abort(); }
  Dialogs& dialogs() override { std::abort(); }
  Clipboard& clipboard() override { std::abort(); }
  Window* create_window(const WindowOptions&, Error*) override { return nullptr; }
  Window* window(std::string_view) override { return nullptr; }
  Tray* create_tray(TrayOptions, Error*) override { return nullptr; }
  int run() override { return 0; }
  void quit() override {}
  void post(std::function<void()> work) override { work(); }
  bool on_ui_thread() const override { return false; }
  std::string page_origin() const override { return "tromvale-app://app"; }

 private:
  void emit_event(std::string_view name, std::optional<std::string_view> payload) override {
    onEvent_(name, payload);
  }

  OnEvent onEvent_;
  Bindings bindings_;
};

}  // namespace tv::platform
