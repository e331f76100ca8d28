// The real desktop layer's system side under a display and a session bus
// (scripts/desktop-session.sh): a screensaver's unlock signal reaches the
// unlock hook on a worker, and a native dialog left open does not keep the
// program from quitting. Skipped without a display.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/gtk/gtk_desktop.h"

namespace tv::platform {
namespace {

// Quits the desktop if the test's own condition never comes.
class Watchdog {
 public:
  Watchdog(Desktop& d, std::chrono::seconds limit)
      : thread_([&d, limit, f = stop_.get_future()] {
          if (f.wait_for(limit) != std::future_status::ready) d.quit();
        }) {}
  ~Watchdog() {
    stop_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> stop_;
  std::thread thread_;
};

TEST(GtkSystem, ScreenSaverUnlockRunsTheHookOnAWorker) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no desktop session";
  Error err;
  auto desktop = create_gtk_desktop(ApplicationOptions{}, AssetTree(), &err);
  ASSERT_NE(desktop, nullptr) << err.message();
  Desktop& d = *desktop;
  std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> unlocks{0};
  std::atomic<bool> on_ui{false};
  d.app_events().on_screen_unlocked([&] {
    if (std::this_thread::get_id() == ui) on_ui = true;
    if (++unlocks == 1) d.quit();
  });

  // A separate connection plays the screensaver. The subscription is made
  // asynchronously at start, so the signal is repeated until it is seen;
  // ActiveChanged(true) (locking) must never count.
  GDBusConnection* screensaver = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(screensaver, nullptr);
  g_dbus_connection_emit_signal(screensaver, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                "ActiveChanged", g_variant_new("(b)", TRUE), nullptr);
  // Each round locks twice for every unlock: a hook that also ran on
  // locking would count more unlocks than were sent.
  struct Rounds {
    GDBusConnection* conn;
    std::atomic<int> unlocks_sent{0};
  } rounds{screensaver};
  guint timer = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Rounds*>(data);
        for (int active : {1, 1, 0}) {
          g_dbus_connection_emit_signal(r->conn, nullptr, "/org/freedesktop/ScreenSaver",
                                        "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", static_cast<gboolean>(active)),
                                        nullptr);
        }
        g_dbus_connection_flush_sync(r->conn, nullptr, nullptr);
        ++r->unlocks_sent;
        return G_SOURCE_CONTINUE;
      },
      &rounds);
  int status;
  {
    Watchdog watchdog(d, std::chrono::seconds(30));
    status = d.run();
  }
  g_source_remove(timer);
  g_object_unref(screensaver);
  EXPECT_EQ(status, 0);
  EXPECT_GE(unlocks.load(), 1);
  EXPECT_LE(unlocks.load(), rounds.unlocks_sent.load());
  EXPECT_FALSE(on_ui.load());
}

TEST(GtkSystem, OpenDialogIsReleasedWhenTheProgramQuits) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::promise<std::vector<std::string>> answer;
  std::atomic<Desktop*> self{nullptr};
  ApplicationOptions options;
  options.on_started = [&] {
    OpenDialogOptions open;
    open.title = "Pick a file";
    open.filters = {{"Images", {"*.png", "*.jpg"}}};
    answer.set_value(self.load()->dialogs().open(open));
  };
  Error err;
  auto desktop = create_gtk_desktop(std::move(options), AssetTree(), &err);
  ASSERT_NE(desktop, nullptr) << err.message();
  Desktop& d = *desktop;
  self = &d;

  // Quit as soon as the dialog is on screen, while the worker still waits.
  std::atomic<bool> saw_dialog{false};
  struct Poll {
    Desktop* d;
    std::atomic<bool>* saw;
  } poll{&d, &saw_dialog};
  guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l; l = l->next) {
          if (GTK_IS_FILE_CHOOSER(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) *p->saw = true;
        }
        g_list_free(windows);
        if (*p->saw) p->d->quit();
        return G_SOURCE_CONTINUE;
      },
      &poll);
  int status;
  {
    Watchdog watchdog(d, std::chrono::seconds(30));
    status = d.run();
  }
  g_source_remove(timer);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(saw_dialog.load());
  auto got = answer.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "run() returned before the worker";
  EXPECT_TRUE(got.get().empty());
}

}  // namespace
}  // namespace tv::platform
