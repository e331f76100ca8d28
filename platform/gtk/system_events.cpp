/*
 * Turns desktop signals into application hooks: waking from sleep, network changes and screen
 * unlock. start() connects to the network monitor at once and asks for the system and session
 * buses without blocking. The callbacks for those buses subscribe to D-Bus signals and store the
 * connections and subscription ids that stop() later releases. Each signal handler calls fire(),
 * which copies the matching hook under mu_ and hands it to a worker, so hooks never run on the UI
 * thread.
 */
#include "platform/gtk/system_events.h"

#include <unistd.h>

#include <cstdio>

namespace tv::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";

// PrepareForSleep carries true before suspend and false on resume, so only false is a wake. The
// TRUE default means a payload of any other type fires nothing.
void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer self) {
  gboolean going_to_sleep = TRUE;
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &going_to_sleep);
  if (!going_to_sleep) static_cast<SystemEvents*>(self)->fire(SystemEvents::Kind::wake);
}

void on_unlock(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
  static_cast<SystemEvents*>(self)->fire(SystemEvents::Kind::unlock);
}

// ActiveChanged(false) means the screensaver went away, which counts as an unlock. The TRUE
// default ignores a payload that is not a single boolean.
void on_active_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer self) {
  gboolean active = TRUE;
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &active);
  if (!active) static_cast<SystemEvents*>(self)->fire(SystemEvents::Kind::unlock);
}

void on_network_changed_signal(GNetworkMonitor*, gboolean, gpointer self) {
  static_cast<SystemEvents*>(self)->fire(SystemEvents::Kind::network);
}

}  // namespace

// The hook is copied under the lock and run outside it, so a setter on another thread cannot race
// with it and mu_ is never held while a hook runs. An empty hook does nothing, and any Kind other
// than wake or network selects unlock_.
void SystemEvents::fire(Kind kind) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = kind == Kind::wake ? wake_ : kind == Kind::network ? network_ : unlock_;
  }
  if (hook) core_.run_on_worker(std::move(hook));
}

void SystemEvents::start() {
  if (started_) return;
  started_ = true;
  cancel_ = g_cancellable_new();
  // The default monitor is a reference GIO does not hand over, so it is reffed here to balance the
  // g_clear_object in stop().
  monitor_ = g_network_monitor_get_default();
  if (monitor_) {
    g_object_ref(monitor_);
    network_handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed_signal), this);
  }
  // Both lookups finish later in their callbacks, and cancel_ lets stop() abort any that are still
  // pending.
  g_bus_get(G_BUS_TYPE_SYSTEM, cancel_, on_system_bus, this);
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, on_session_bus, this);
}

void SystemEvents::on_system_bus(GObject*, GAsyncResult* res, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (!bus) {
    // A cancelled lookup comes from stop(), so only a real failure is logged.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      std::fprintf(stderr, "[desktop] no system bus: wake and session unlock are not watched\n");
    }
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SystemEvents*>(data);
  // The connection from g_bus_get_finish is owned here and released in stop().
  self->system_bus_ = bus;
  self->sleep_sub_ = g_dbus_connection_signal_subscribe(bus, kLogind, "org.freedesktop.login1.Manager",
                                                        "PrepareForSleep", kLogindPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, self, nullptr);
  // Unlock is watched for our own session only.
  g_dbus_connection_call(bus, kLogind, kLogindPath, "org.freedesktop.login1.Manager", "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, self->cancel_, on_session_path, self);
}

void SystemEvents::on_session_path(GObject* source, GAsyncResult* res, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (!reply) {
    g_clear_error(&error);  // not in a logind session: the screensaver signal still counts
    return;
  }
  auto* self = static_cast<SystemEvents*>(data);
  const gchar* path = nullptr;
  // "&o" borrows the path from reply, so the subscription must be made before the reply is
  // unreffed.
  g_variant_get(reply, "(&o)", &path);
  self->logind_unlock_sub_ =
      g_dbus_connection_signal_subscribe(self->system_bus_, kLogind, "org.freedesktop.login1.Session", "Unlock", path,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_unlock, self, nullptr);
  g_variant_unref(reply);
}

// A failed session bus is ignored without a log line. With a null sender, both screensaver
// interfaces are heard from whatever service emits them, and each one fires unlock.
void SystemEvents::on_session_bus(GObject*, GAsyncResult* res, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SystemEvents*>(data);
  self->session_bus_ = bus;
  self->screensaver_sub_ =
      g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_active_changed, self, nullptr);
  self->gnome_screensaver_sub_ =
      g_dbus_connection_signal_subscribe(bus, nullptr, "org.gnome.ScreenSaver", "ActiveChanged", nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_active_changed, self, nullptr);
}

void SystemEvents::stop() {
  if (!started_) return;
  started_ = false;
  if (cancel_) {
    // Pending bus lookups are cancelled first, so their callbacks return early without storing a
    // connection.
    g_cancellable_cancel(cancel_);
    g_clear_object(&cancel_);
  }
  if (monitor_) {
    g_signal_handler_disconnect(monitor_, network_handler_);
    g_clear_object(&monitor_);
  }
  if (system_bus_) {
    if (sleep_sub_) g_dbus_connection_signal_unsubscribe(system_bus_, sleep_sub_);
    if (logind_unlock_sub_) g_dbus_connection_signal_unsubscribe(system_bus_, logind_unlock_sub_);
    g_clear_object(&system_bus_);
  }
  if (session_bus_) {
    if (screensaver_sub_) g_dbus_connection_signal_unsubscribe(session_bus_, screensaver_sub_);
    if (gnome_screensaver_sub_) g_dbus_connection_signal_unsubscribe(session_bus_, gnome_screensaver_sub_);
    g_clear_object(&session_bus_);
  }
  // The ids are cleared so that a later start() begins from a clean state.
  sleep_sub_ = logind_unlock_sub_ = screensaver_sub_ = gnome_screensaver_sub_ = 0;
}

}  // namespace tv::platform
