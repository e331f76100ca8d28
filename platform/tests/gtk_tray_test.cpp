// The tray indicator without a tray host: scripts/desktop-session.sh runs no
// StatusNotifierWatcher, so the indicator library takes its GtkStatusIcon
// fallback, whose icon-folder lookup is only safe when the folder is already
// on the default icon theme's search path. Skipped without a display.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gtk/tray_indicator.h"

namespace tv::platform {
namespace {

int occurrences(const std::string& dir) {
  gchar** paths = nullptr;
  gint n = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &n);
  int count = 0;
  for (gint i = 0; i < n; ++i) count += dir == paths[i] ? 1 : 0;
  g_strfreev(paths);
  return count;
}

// Runs what the main loop has pending, so the indicator's own start-up
// (bus look-ups, fallback) gets the chance to run while the tray lives.
void drain_main_loop() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

TEST(GtkTray, IconFolderIsOnTheSearchPathBeforeTheFallbackLooksForIt) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/tromvale-tray";
  static const char kPNG[] = "\x89PNG\r\n\x1a\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TrayOptions options;
    options.id = "tromvale-tray-test";
    options.label = "Tromvale";
    options.icon_png = std::string_view(kPNG, sizeof kPNG - 1);
    options.menu.push_back(TrayMenuItem{"Show", [] {}});
    options.activate_item = 0;
    Error err;
    auto tray = create_indicator_tray(std::move(options), &err);
    ASSERT_NE(tray, nullptr) << err.message();
    // Once, however often a tray is made.
    EXPECT_EQ(occurrences(dir), 1);
    drain_main_loop();
    tray.reset();
    drain_main_loop();
  }
}

}  // namespace
}  // namespace tv::platform
