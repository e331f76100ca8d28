// Whether a tray host shows the icon, on a private session bus of the test's
// own (so no other test's bus, and no real desktop's tray, takes part): no
// owner of the StatusNotifier watcher name means no host; an owner that
// appears later is noticed, and so is one that goes away. Skipped without a
// display or without dbus-daemon.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/gtk/tray_indicator.h"

namespace tv::platform {
namespace {

// Runs the default main context until `done` holds or the bound passes.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const gint64 until = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  while (!done() && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

TEST(GtkTrayHost, FollowsTheWatcherNameOnTheSessionBus) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  const bool haveDaemon = daemon != nullptr;
  g_free(daemon);
  if (!haveDaemon) GTEST_SKIP() << "no dbus-daemon";
  // Before anything connects to the session bus: this process's session bus
  // becomes a fresh private one.
  // The private bus also takes DISPLAY away (for tests without a display);
  // this one wants both.
  const std::string display = std::getenv("DISPLAY");
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  g_setenv("DISPLAY", display.c_str(), TRUE);
  // The private bus has no accessibility bus. GTK's accessibility bridge,
  // finding none, drops the two names it had copied for it; whether the leak
  // check then sees them as lost depends on stale copies left in memory, so
  // the check would fail some runs and not others. Nothing here needs it.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  TrayOptions options;
  options.id = "tromvale-tray-host-test";
  options.label = "Tromvale";
  options.menu.push_back(TrayMenuItem{"Show", [] {}});
  Error err;
  auto tray = create_indicator_tray(std::move(options), &err);
  ASSERT_NE(tray, nullptr) << err.message();

  // Nobody owns the name: no host, and the answer stays so once the bus
  // has been asked.
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(tray->has_host());

  // A host starts later (a panel, an extension): noticed.
  GDBusConnection* host = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  guint owner = g_bus_own_name_on_connection(host, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(spin_until([&] { return tray->has_host(); })) << "the host that appeared was not noticed";

  // And it goes away again: noticed too.
  g_bus_unown_name(owner);
  EXPECT_TRUE(spin_until([&] { return !tray->has_host(); })) << "the host that left was not noticed";

  tray.reset();
  g_dbus_connection_close_sync(host, nullptr, nullptr);
  g_object_unref(host);
  spin_until([] { return false; }, std::chrono::seconds(1));
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tv::platform
