#pragma once
// System events for the application: wake from sleep (logind's
// PrepareForSleep(false) on the system bus), network changes (GIO's network
// monitor) and screen unlock (logind's Unlock for our own session, or a
// screensaver's ActiveChanged(false) on the session bus). Every hook is handed
// to a worker. A missing bus only means that event is never seen.
#include <gio/gio.h>

#include <functional>
#include <mutex>

#include "platform/core.h"
#include "platform/desktop.h"

namespace tv::platform {

class SystemEvents : public AppEvents {
 public:
  explicit SystemEvents(DesktopCore& core) : core_(core) {}
  ~SystemEvents() override { stop(); }

  void on_system_wake(std::function<void()> hook) override { set(wake_, std::move(hook)); }
  void on_network_changed(std::function<void()> hook) override { set(network_, std::move(hook)); }
  void on_screen_unlocked(std::function<void()> hook) override { set(unlock_, std::move(hook)); }

  // UI thread: subscribe / unsubscribe.
  void start();
  void stop();

  enum class Kind { wake, network, unlock };
  void fire(Kind kind);

 private:
  void set(std::function<void()>& slot, std::function<void()> hook) {
    std::lock_guard lock(mu_);
    slot = std::move(hook);
  }
  static void on_system_bus(GObject*, GAsyncResult*, gpointer self);
  static void on_session_bus(GObject*, GAsyncResult*, gpointer self);
  static void on_session_path(GObject*, GAsyncResult*, gpointer self);

  DesktopCore& core_;
  std::mutex mu_;
  std::function<void()> wake_, network_, unlock_;

  bool started_ = false;
  GCancellable* cancel_ = nullptr;
  GNetworkMonitor* monitor_ = nullptr;
  unsigned long network_handler_ = 0;
  GDBusConnection* system_bus_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;
  unsigned sleep_sub_ = 0, logind_unlock_sub_ = 0, screensaver_sub_ = 0, gnome_screensaver_sub_ = 0;
};

}  // namespace tv::platform
