#include "platform/gtk/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tv::platform {

namespace {

// The indicator takes its icon from a file: the embedded PNG is written to
// a folder only this user can read.
std::string icon_folder() {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/tromvale-tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  chmod(dir.c_str(), 0700);
  return dir;
}

bool write_icon(const std::string& dir, const char* name, std::string_view png) {
  std::string path = dir + "/" + name + ".png";
  return g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr);
}

bool on_search_path(GtkIconTheme* theme, const std::string& dir) {
  gchar** paths = nullptr;
  gint n = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &n);
  bool found = false;
  for (gint i = 0; i < n && !found; ++i) found = paths[i] != nullptr && dir == paths[i];
  g_strfreev(paths);
  return found;
}

// Without a StatusNotifierWatcher on the session bus (no tray host, or one
// that went away) the indicator library falls back to a GtkStatusIcon. That
// fallback looks for the indicator's icon folder in the default icon
// theme's search path and, when the folder is missing, reads past the end of
// the path list (a crash under AddressSanitizer, a wild read otherwise). With
// the folder already on the search path, under the name given and under its
// resolved name, the lookup finds it and stops.
void guard_indicator_fallback(const std::string& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme || dir.empty()) return;
  std::string names[2] = {dir, {}};
  if (char* resolved = realpath(dir.c_str(), nullptr)) {
    names[1] = resolved;
    free(resolved);
  }
  for (const std::string& name : names) {
    if (!name.empty() && !on_search_path(theme, name)) gtk_icon_theme_append_search_path(theme, name.c_str());
  }
}

bool prefers_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  gchar* lowered = theme ? g_ascii_strdown(theme, -1) : nullptr;
  bool dark = prefer_dark || (lowered && g_str_has_suffix(lowered, "-dark"));
  g_free(lowered);
  g_free(theme);
  return dark;
}

// Where StatusNotifier hosts register; a tray icon shows only while this
// name has an owner on the session bus.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

class IndicatorTray : public Tray {
 public:
  explicit IndicatorTray(TrayOptions options) : options_(std::move(options)) {}
  ~IndicatorTray() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    if (menu_) gtk_widget_destroy(menu_);
  }

  bool build(Error* err) {
    std::string dir = icon_folder();
    const char* icon_name = "tromvale-tray";
    std::string_view png = options_.icon_png;
    if (!options_.icon_png_dark.empty() && prefers_dark_theme()) png = options_.icon_png_dark;
    if (dir.empty() || png.empty() || !write_icon(dir, icon_name, png)) {
      std::fprintf(stderr, "[desktop] tray icon could not be written; using a generic icon\n");
      icon_name = "application-x-executable";
    }
    // Without a folder of our own the indicator gets no theme path at all: an
    // empty one would be missing from the search path and trip the fallback.
    if (dir.empty()) {
      indicator_ = app_indicator_new(options_.id.c_str(), icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    } else {
      guard_indicator_fallback(dir);
      indicator_ = app_indicator_new_with_path(options_.id.c_str(), icon_name,
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    }
    if (!indicator_) {
      if (err) *err = Error("could not create the tray indicator");
      return false;
    }
    app_indicator_set_title(indicator_, (options_.tooltip.empty() ? options_.label : options_.tooltip).c_str());
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
      const TrayMenuItem& item = options_.menu[i];
      GtkWidget* widget =
          item.label.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.label.empty()) {
        g_signal_connect(widget, "activate", G_CALLBACK(on_item), &options_.menu[i]);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      if (options_.activate_item && *options_.activate_item == i) {
        app_indicator_set_secondary_activate_target(indicator_, widget);
      }
    }
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // Until the bus answers, no host is assumed: the safe side, since a
    // window minimised instead of hidden is never lost.
    watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_host_appeared,
                                 on_host_vanished, this, nullptr);
    return true;
  }

  bool has_host() const override { return host_.load(); }

 private:
  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<IndicatorTray*>(self)->note_host(true);
  }
  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<IndicatorTray*>(self)->note_host(false);
  }
  void note_host(bool present) {
    // Logged on every change, and once at the start.
    if (host_known_ && host_.load() == present) return;
    host_known_ = true;
    host_.store(present);
    std::fprintf(stderr, present ? "[desktop] tray host present: closing the window hides it to the tray\n"
                                 : "[desktop] no tray host: closing the window minimises it\n");
  }

  static void on_item(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<TrayMenuItem*>(data);
    if (item->action) item->action();
  }

  TrayOptions options_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  guint watch_id_ = 0;
  std::atomic<bool> host_{false};
  bool host_known_ = false;  // UI thread
};

}  // namespace

std::unique_ptr<Tray> create_indicator_tray(TrayOptions options, Error* err) {
  auto tray = std::make_unique<IndicatorTray>(std::move(options));
  if (!tray->build(err)) return nullptr;
  return tray;
}

}  // namespace tv::platform
