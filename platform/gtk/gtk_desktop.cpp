/*
 * Runs the program's desktop side on GTK and WebKitGTK: the desktop owns the GLib main loop, a web
 * context that serves the bundled assets under the application scheme, at most one main window and
 * one tray, plus file dialogs and clipboard access. The window hosts a web view with an injected
 * bridge script, and page messages arrive on a named script-message channel. A message is acted on
 * only when it carries the window's nonce and the view still shows the application scheme; it is
 * then handled as a call, a window operation, a file drop or a readiness signal. Call results are
 * posted back to the UI thread and dropped if the page has changed since the call, and events sent
 * before the page is ready are held up to a cap. init must succeed before run, and run may be
 * called only once, on the thread that called init.
 */
#include "platform/gtk/gtk_desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>

#include "platform/core.h"
#include "platform/hardware_acceleration.h"
#include "platform/gtk/system_events.h"
#include "platform/gtk/tray_indicator.h"
#include "platform/system/folders.h"

namespace tv::platform {

namespace {

// The same name is used as the signal detail and in the handler registration in build, so the two
// stay in step.
constexpr const char* kMessageChannel = "tromvale";
// Cap on events held while the page is not ready; deliver_event logs and discards any event past
// this count.
constexpr std::size_t kMaxHeldEvents = 4096;

// Base for every page load: build strips leading slashes from the window url, so "/index.html" and
// "index.html" both load <scheme>://app/index.html.
std::string app_root() { return std::string(kAppScheme) + "://app/"; }

// Gives 32 hex characters, each drawn separately from std::random_device; every window gets its
// own value, which handle_message compares exactly.
std::string random_nonce() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out += kHex[rd() % 16];
  return out;
}

// Reads a string member of a page message; empty when absent or not a string.
std::string string_member(JSCValue* obj, const char* name) {
  // The property getter returns a new reference, which is released on every path below.
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    // A null conversion result becomes an empty string rather than crashing the assignment.
    out = s ? s : "";
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

// Reads an integral number member in [0, max]; -1 when absent or not one.
double number_member(JSCValue* obj, const char* name, double max) {
  // Absent members and non-numbers give the sentinel -1 as well, so callers only need to test for
  // a negative result.
  JSCValue* v = jsc_value_object_get_property(obj, name);
  double out = -1;
  if (v && jsc_value_is_number(v)) {
    double d = jsc_value_to_double(v);
    // Rejects NaN, infinities, negatives, values above max and fractions: with max 10, 7 gives 7
    // while 3.5 or 11 give -1.
    if (std::isfinite(d) && d >= 0 && d <= max && std::floor(d) == d) out = d;
  }
  if (v) g_object_unref(v);
  return out;
}

// True only for a real boolean true; the string "true" or the number 1 both read as false.
bool bool_member(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return out;
}

// A list of strings; false when the member is not an array of strings.
bool string_list_member(JSCValue* obj, const char* name, std::vector<std::string>* out, std::size_t max_items) {
  JSCValue* arr = jsc_value_object_get_property(obj, name);
  bool ok = arr && jsc_value_is_array(arr);
  if (ok) {
    // The length goes through number_member, so an array longer than max_items is refused outright
    // rather than cut short: 300 classes against a limit of 256 gives false.
    double n = number_member(arr, "length", static_cast<double>(max_items));
    ok = n >= 0;
    // The loop stops at the first non-string element. Strings already appended stay in out, so
    // callers use out only when the result is true.
    for (unsigned i = 0; ok && i < static_cast<unsigned>(n); ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(arr, i);
      if (item && jsc_value_is_string(item)) {
        char* s = jsc_value_to_string(item);
        out->emplace_back(s ? s : "");
        g_free(s);
      } else {
        ok = false;
      }
      if (item) g_object_unref(item);
    }
  }
  if (arr) g_object_unref(arr);
  return ok;
}

// Case-insensitive prefix test that also requires ':' right after the scheme: "HTTPS:x" and
// "https:" match "https", while "https" alone and "httpsx:" do not.
bool has_scheme(std::string_view uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
}

// Links leave the program only towards the schemes a user expects a link to
// open: the web, mail, and our own deep links.
bool may_open_externally(std::string_view uri) {
  // Any match permits the open; every other scheme, such as file: or javascript:, is refused.
  for (std::string_view s : {"https", "http", "mailto", "tromvale"}) {
    if (has_scheme(uri, s)) return true;
  }
  return false;
}

void open_externally(const char* uri, const std::function<void(const std::string&)>& opener) {
  // A null URI is ignored without logging.
  if (!uri) return;
  if (!may_open_externally(uri)) {
    // The scheme is parsed only for the log line and may come back null when the URI has no valid
    // scheme.
    char* scheme = g_uri_parse_scheme(uri);
    std::fprintf(stderr, "[desktop] link not opened: scheme %s is not allowed\n", scheme ? scheme : "(none)");
    g_free(scheme);
    return;
  }
  // A caller-supplied opener takes precedence over the system handler. The system launch is
  // fire-and-forget with no callback, so its failures go unreported.
  if (opener) {
    opener(uri);
  } else {
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
  }
}

// Returns a pixbuf owned by the caller, or null for empty or undecodable bytes.
GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  // close must succeed too, because the loader may finish decoding only when it is closed.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns; this extra reference keeps the pixbuf alive after the
    // loader is released.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    // The loader is closed on the failure path as well, so it is always closed before it is
    // released.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Declared ahead because the window, dialogs and clipboard all keep a reference to the desktop
// defined later.
class GtkDesktop;

// ---- window ------------------------------------------------------------------

class GtkMainWindow : public Window {
 public:
  // The desktop owns this window through a unique_ptr, so the stored reference outlives the
  // window.
  GtkMainWindow(GtkDesktop& desktop, WindowOptions options) : desktop_(desktop), options_(std::move(options)) {}
  ~GtkMainWindow() override;

  // Must run on the UI thread before any other member is used. On failure it returns before
  // window_ exists, so the destructor has nothing to destroy.
  bool build(WebKitWebContext* context, AccelerationPolicy acceleration, Error* err);

  const std::string& name() const override { return options_.name; }
  void show() override;
  void hide() override;
  void restore() override;
  void focus(std::string_view activation_token = {}) override;
  void minimise() override;
  // The state flags are atomic so any thread can read them, while only UI-thread code writes them.
  bool is_minimised() const override { return minimised_.load(); }
  bool is_visible() const override { return visible_.load(); }
  // Hooks may be set from any thread; mu_ guards them, and readers copy them before calling.
  void set_close_hook(std::function<bool()> allow_close) override {
    std::lock_guard lock(mu_);
    close_hook_ = std::move(allow_close);
  }
  void set_drop_hook(std::function<void(const FileDrop&)> on_drop) override {
    std::lock_guard lock(mu_);
    drop_hook_ = std::move(on_drop);
  }

  // UI thread.
  void deliver_event(const std::string& name, const std::optional<std::string>& payload);
  // Asks the close hook and hides the window if it agrees; the window is never destroyed here.
  void close_window();
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  // Hides the window without consulting the close hook; run uses it after the loop has ended.
  void hide_for_quit() {
    gtk_widget_hide(window_);
    visible_ = false;
  }

 private:
  // Runs work at once on the UI thread, otherwise posts it, so show, hide and the others may
  // return before they take effect.
  void on_ui(std::function<void()> work);
  void call_page(const char* body, GVariant* args);
  void send_event(const std::string& name, const std::optional<std::string>& payload);
  void deliver_result(std::uint64_t generation, double id, const CallResult& result);
  void handle_message(JSCValue* msg);
  void handle_drop_message(JSCValue* msg);
  bool request_close();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  void open_outside(const char* uri);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);

  GtkDesktop& desktop_;
  const WindowOptions options_;
  // A fresh value for each window instance; build embeds it in the bridge script.
  const std::string nonce_ = random_nonce();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  std::atomic<bool> minimised_{false};
  std::atomic<bool> visible_{false};
  // Written only by on_window_state on the UI thread; toggle-maximise and edge resizing read it.
  bool maximised_ = false;

  // UI thread only.
  std::uint64_t page_generation_ = 0;
  // False from each commit until the page sends "ready"; while it is false, events go to
  // held_events_.
  bool page_ready_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> held_events_;
  // Paths from the most recent drag-data-received, kept until the page's drop message claims or
  // discards them.
  std::vector<std::string> dragged_paths_;
  // A button of 0 means no press has been recorded yet, and the page's "drag" operation is ignored
  // until one is.
  guint press_button_ = 0;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;

  // Guards only the two hooks below; all other unsynchronised members belong to the UI thread.
  std::mutex mu_;
  std::function<bool()> close_hook_;
  std::function<void(const FileDrop&)> drop_hook_;
};

// ---- dialogs and clipboard -------------------------------------------------------

class GtkDialogs : public Dialogs {
 public:
  // The desktop reference gives the dialogs the core, to run work on the UI thread, and the parent
  // window.
  explicit GtkDialogs(GtkDesktop& desktop) : desktop_(desktop) {}
  std::vector<std::string> open(const OpenDialogOptions& options) override;
  std::optional<std::string> save(const SaveDialogOptions& options) override;

 private:
  GtkDesktop& desktop_;
};

class GtkClipboardImpl : public Clipboard {
 public:
  explicit GtkClipboardImpl(GtkDesktop& desktop) : desktop_(desktop) {}
  // The text is fetched on the UI thread through the core; no text and no result both give
  // nullopt.
  std::optional<std::string> text() override;
  void set_text(std::string text) override;

 private:
  GtkDesktop& desktop_;
};

// ---- the desktop -------------------------------------------------------------------

class GtkDesktop : public Desktop {
 public:
  GtkDesktop(ApplicationOptions options, AssetTree assets);
  ~GtkDesktop() override;

  // Makes the calling thread the UI thread, so it must be the thread that later calls run.
  bool init(Error* err);

  Bindings& bindings() override { return core_.bindings(); }
  EventSink& events() override { return core_; }
  AppEvents& app_events() override { return system_events_; }
  Dialogs& dialogs() override { return dialogs_; }
  Clipboard& clipboard() override { return clipboard_; }
  Window* create_window(const WindowOptions& options, Error* err) override;
  // Only one window can exist, so a lookup is just a name match against it.
  Window* window(std::string_view name) override {
    return window_ && window_->name() == name ? window_.get() : nullptr;
  }
  Tray* create_tray(TrayOptions options, Error* err) override;
  int run() override;
  void quit() override { core_.quit(); }
  void post(std::function<void()> work) override { core_.post(std::move(work)); }
  bool on_ui_thread() const override { return core_.on_ui_thread(); }
  // The origin has no trailing slash, while app_root appends "/app/" for loads.
  std::string page_origin() const override { return std::string(kAppScheme) + "://app"; }

  DesktopCore& core() { return core_; }
  GtkWindow* gtk_parent() const;
  // May be empty, and then links open through the system default handler.
  const std::function<void(const std::string&)>& external_opener() const { return options_.open_external; }
  const std::function<void()>& page_ready_hook() const { return options_.on_page_ready; }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_idle_drain(gpointer self);
  static gboolean on_terminate_signal(gpointer self);

  ApplicationOptions options_;
  AssetTree assets_;
  GMainLoop* loop_ = nullptr;
  // Members are built in declaration order: options_ and loop_ exist before core_, whose hooks use
  // loop_, and system_events_ is built from core_, so the order of these declarations matters.
  DesktopCore core_;
  SystemEvents system_events_;
  // Only a reference to the desktop is stored, so handing out *this during construction is fine.
  GtkDialogs dialogs_{*this};
  GtkClipboardImpl clipboard_{*this};
  // The desktop holds one reference, released in the destructor after the window that uses it is
  // gone.
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<Tray> tray_;
  // GLib source ids for the signal watches; 0 means none is installed.
  guint sigterm_source_ = 0, sigint_source_ = 0;
  // Set by the first run call, so any second call is refused.
  bool ran_ = false;
};

// ---- window implementation -------------------------------------------------------

GtkMainWindow::~GtkMainWindow() {
  // Destroying the toplevel also destroys the web view inside it.
  if (window_) gtk_widget_destroy(window_);
}

bool GtkMainWindow::build(WebKitWebContext* context, AccelerationPolicy acceleration, Error* err) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal is connected with the channel as detail, so only messages on this channel reach
  // on_script_message. The connection is made before the handler is registered.
  g_signal_connect(content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(on_script_message), this);
  // If registration fails, the content manager is released and nothing else is built.
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageChannel)) {
    g_object_unref(content);
    if (err) *err = Error("could not register the page's message channel");
    return false;
  }
  // The bridge only ever exists in the top frame of our own pages.
  std::string allow = std::string(kAppScheme) + "://*/*";
  // The array points into allow, so allow must still be alive when the script is created on the
  // next line.
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // The bridge is injected at document start in the top frame only, limited by the allow list to
  // URIs of the application scheme, and carries this window's nonce.
  WebKitUserScript* script = webkit_user_script_new(bridge_script(nonce_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager has its own reference to the script after add_script, so this one can be
  // dropped.
  webkit_user_script_unref(script);

  // The view uses the desktop's context, so the registered asset scheme and the chosen data
  // folders apply to it.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Scripts cannot open windows unprompted; any other new-window request is handled by on_create
  // and the new-window policy decision.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Only kNever and kAlways set a policy; any other value leaves WebKit's default in place.
  if (acceleration == AccelerationPolicy::kNever) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (acceleration == AccelerationPolicy::kAlways) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }

  // Each 0–255 channel is scaled to GDK's 0–1 range: 255 gives 1.0 and 128 gives about 0.502.
  GdkRGBA bg{options_.background.r / 255.0, options_.background.g / 255.0, options_.background.b / 255.0,
             options_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), !options_.frameless);
  // Each size as it was drawn: the window manager picks one, and nothing is
  // scaled here.
  GList* icons = nullptr;
  // Each PNG is decoded on its own; ones that fail to decode are skipped, not treated as an error.
  for (std::string_view png : options_.icon_pngs) {
    if (GdkPixbuf* icon = pixbuf_from_png(png)) icons = g_list_append(icons, icon);
  }
  // GTK keeps its own references to the icons, so the list's references are dropped right after.
  // The default icon list is process-wide and also reaches later windows such as dialogs.
  if (icons != nullptr) {
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The window shows the background colour too, until the page first paints.
  GtkCssProvider* css = gtk_css_provider_new();
  // 128 bytes covers the largest rule, rgba(255,255,255,1.000), with room to spare; alpha is
  // printed as a fraction, so 128 gives 0.502.
  char rule[128];
  std::snprintf(rule, sizeof rule, "window { background-color: rgba(%u,%u,%u,%.3f); }", options_.background.r,
                options_.background.g, options_.background.b, options_.background.a / 255.0);
  // If the rule does not parse, the window keeps its theme background. The style context keeps its
  // own reference, so the provider is released either way.
  if (gtk_css_provider_load_from_data(css, rule, -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);

  // Every handler receives this raw pointer; the destructor destroys the widgets, so no signal can
  // outlive the object.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  // Drag data is collected only when file drops are enabled; handle_message checks the same option
  // before handling a drop message.
  if (options_.file_drop) g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  std::string url = options_.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  // Starts the first load; its commit raises page_generation_ to 1 and begins the held-event
  // phase.
  webkit_web_view_load_uri(view_, (app_root() + url).c_str());
  gtk_widget_show_all(window_);
  visible_ = true;
  return true;
}

// Lets the public window methods be called from any thread.
void GtkMainWindow::on_ui(std::function<void()> work) {
  if (desktop_.on_ui_thread()) {
    work();
  } else {
    desktop_.post(std::move(work));
  }
}

void GtkMainWindow::show() {
  on_ui([this] {
    gtk_widget_show(window_);
    visible_ = true;
  });
}

void GtkMainWindow::hide() {
  on_ui([this] {
    gtk_widget_hide(window_);
    visible_ = false;
  });
}

void GtkMainWindow::restore() {
  on_ui([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
}

// The token is copied because the string_view may no longer be valid when posted work runs.
void GtkMainWindow::focus(std::string_view activation_token) {
  on_ui([this, token = std::string(activation_token)] {
    // The token must be set before presenting, or it is not used.
    if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkMainWindow::minimise() {
  on_ui([this] { gtk_window_iconify(GTK_WINDOW(window_)); });
}

// The hook is copied under the lock and called outside it, so a hook that replaces hooks does not
// deadlock on the non-recursive mutex. With no hook, closing is always allowed.
bool GtkMainWindow::request_close() {
  std::function<bool()> hook;
  {
    std::lock_guard lock(mu_);
    hook = close_hook_;
  }
  return hook ? hook() : true;
}

void GtkMainWindow::close_window() {
  // The window itself is kept (and hidden) so every pointer to it stays
  // valid until the desktop goes away.
  if (request_close()) {
    gtk_widget_hide(window_);
    visible_ = false;
  }
}

// Always returns TRUE so GTK never destroys the window itself; a close only hides it, and only if
// the hook allows.
gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->close_window();
  return TRUE;
}

// Both flags are recomputed from the full new state on each event. Returning FALSE lets other
// handlers see the event too.
gboolean GtkMainWindow::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  w->minimised_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximised_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// Records each single press so a later "drag" message from the page can start a window move with
// that press's button, position and time.
gboolean GtkMainWindow::on_button_press(GtkWidget* widget, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // Double and triple clicks come with other event types and return here without changing the
  // recorded press.
  if (ev->type != GDK_BUTTON_PRESS) return FALSE;
  w->press_button_ = ev->button;
  // Screen (root) coordinates are stored because move and resize drags take screen positions.
  w->press_x_ = static_cast<gint>(ev->x_root);
  w->press_y_ = static_cast<gint>(ev->y_root);
  w->press_time_ = ev->time;
  // A frameless window has no borders to resize it by: a press on its
  // outermost pixels starts a resize instead of reaching the page.
  if (w->options_.frameless && ev->button == GDK_BUTTON_PRIMARY && !w->maximised_) {
    // Edge band in view pixels: in an 800-wide view, x < 5 is the left edge and x >= 795 the
    // right, and a press inside both bands on two axes picks a corner.
    constexpr double kEdge = 5;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    const bool left = ev->x < kEdge, right = ev->x >= width - kEdge;
    const bool top = ev->y < kEdge, bottom = ev->y >= height - kEdge;
    std::optional<GdkWindowEdge> edge;
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left) edge = GDK_WINDOW_EDGE_WEST;
    else if (right) edge = GDK_WINDOW_EDGE_EAST;
    if (edge) {
      gtk_window_begin_resize_drag(GTK_WINDOW(w->window_), *edge, static_cast<gint>(ev->button), w->press_x_,
                                   w->press_y_, ev->time);
      // TRUE keeps the press that started a resize from reaching the page.
      return TRUE;
    }
  }
  return FALSE;  // the page still gets the press
}

void GtkMainWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                 gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // Each new drag replaces earlier paths, even when it carries no URIs.
  w->dragged_paths_.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  for (gchar** u = uris; *u; ++u) {
    // URIs that are not local files give null and are skipped.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) w->dragged_paths_.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
}

void GtkMainWindow::handle_drop_message(JSCValue* msg) {
  // The page decides whether the drop carried files; if it says not, the stored paths are thrown
  // away unused.
  FileDrop drop;
  if (bool_member(msg, "files")) drop.paths = std::move(dragged_paths_);
  // Clears the vector whichever branch ran, since a moved-from vector is not guaranteed to be
  // empty.
  dragged_paths_.clear();
  drop.target_id = string_member(msg, "id");
  std::vector<std::string> classes;
  if (string_list_member(msg, "classes", &classes, 256)) drop.classes = std::move(classes);
  // Coordinates that are missing, fractional or out of range read as -1 and are clamped to 0
  // below: x = 12.5 gives 0, x = 40 stays 40.
  double x = number_member(msg, "x", 1e7), y = number_member(msg, "y", 1e7);
  drop.has_target = true;
  drop.x = x < 0 ? 0 : static_cast<int>(x);
  drop.y = y < 0 ? 0 : static_cast<int>(y);
  // The hook is copied under the lock and called outside it, as in request_close.
  std::function<void(const FileDrop&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = drop_hook_;
  }
  if (hook) hook(drop);
}

void GtkMainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  // The JS value belongs to the result, so it is not released here.
  static_cast<GtkMainWindow*>(self)->handle_message(webkit_javascript_result_get_js_value(result));
}

void GtkMainWindow::handle_message(JSCValue* msg) {
  // Anything other than an object is dropped without a log line.
  if (!msg || !jsc_value_is_object(msg)) return;
  // Only our own top-level page may talk to the program: it alone holds the
  // nonce, and the view must still show our scheme.
  const char* uri = webkit_web_view_get_uri(view_);
  // Both conditions must hold: a frame of another origin lacks the nonce, and a view navigated
  // elsewhere fails the scheme test even if the bridge state survived.
  if (!uri || !has_scheme(uri, kAppScheme) || string_member(msg, "nonce") != nonce_) {
    std::fprintf(stderr, "[desktop] refused a page message from outside the application page\n");
    return;
  }
  // Kinds other than the four handled below are ignored.
  const std::string kind = string_member(msg, "kind");
  if (kind == "call") {
    // The upper bound is 2^53 − 1, the largest integer a JS number holds exactly. A message
    // without a valid id gets no reply, since a reply would have nothing to refer to.
    double id = number_member(msg, "id", 9007199254740991.0);
    if (id < 0) return;
    CallArgs args;
    CallTarget target;
    std::string name = string_member(msg, "name");
    // Numeric targets are limited to the uint32 range; a non-empty name takes precedence when both
    // are present.
    double numeric = number_member(msg, "target", 4294967295.0);
    if (!name.empty()) {
      target = std::move(name);
    } else if (numeric >= 0) {
      target = static_cast<std::uint32_t>(numeric);
    } else {
      deliver_result(page_generation_, id, CallResult::failure("a call needs an operation name or identifier"));
      return;
    }
    // Arguments must be an array of at most 1024 strings, or the call fails at once with a reply.
    if (!string_list_member(msg, "args", &args, 1024)) {
      deliver_result(page_generation_, id, CallResult::failure("malformed call arguments"));
      return;
    }
    // The generation is captured now so a result that arrives after the page has been replaced is
    // dropped.
    std::uint64_t generation = page_generation_;
    // The completion only posts, so deliver_result always runs on the UI thread that owns
    // page_generation_, whichever thread completes the call.
    desktop_.core().dispatch_call(std::move(target), std::move(args), [this, generation, id](CallResult r) {
      desktop_.post([this, generation, id, r = std::move(r)] { deliver_result(generation, id, r); });
    });
  } else if (kind == "window") {
    // Unknown operations are ignored without a reply.
    const std::string op = string_member(msg, "op");
    if (op == "minimise") {
      gtk_window_iconify(GTK_WINDOW(window_));
    } else if (op == "toggle-maximise") {
      if (maximised_) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(window_));
      }
    } else if (op == "close") {
      close_window();
    } else if (op == "drag" && press_button_ != 0) {
      gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_button_), press_x_, press_y_,
                                 press_time_);
    }
  } else if (kind == "drop") {
    // Drop messages are ignored when file drops are disabled.
    if (options_.file_drop) handle_drop_message(msg);
  } else if (kind == "ready") {
    // Held events are moved out first so the vector is empty before sending, then sent in arrival
    // order, and only after that does the page-ready hook run.
    page_ready_ = true;
    auto held = std::move(held_events_);
    held_events_.clear();
    for (const auto& [name, payload] : held) send_event(name, payload);
    if (const auto& hook = desktop_.page_ready_hook()) hook();
  }
}

void GtkMainWindow::call_page(const char* body, GVariant* args) {
  // The keys of the args dictionary become parameters of the function body, so each body must use
  // the same names as the keys its caller inserts. Any return value is discarded and errors are
  // only logged.
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, args, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (v) g_object_unref(v);
        if (error) {
          std::fprintf(stderr, "[desktop] page script failed: %s\n", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void GtkMainWindow::deliver_result(std::uint64_t generation, double id, const CallResult& result) {
  // Also drops results for a page that has been reloaded, because every commit raises the
  // generation.
  if (generation != page_generation_) return;  // the page that asked is gone
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The id goes back as the same double the page sent, so the page can match it to its pending
  // call.
  g_variant_dict_insert_value(&dict, "id", g_variant_new_double(id));
  g_variant_dict_insert_value(&dict, "ok", g_variant_new_int32(result.ok ? 1 : 0));  // booleans do not cross
  g_variant_dict_insert_value(&dict, "text", g_variant_new_string(result.value.c_str()));
  call_page("window.__tromvaleDeliver.result(id, ok, text)", g_variant_dict_end(&dict));
}

void GtkMainWindow::send_event(const std::string& name, const std::optional<std::string>& payload) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "name", g_variant_new_string(name.c_str()));
  // has tells an absent payload from an empty one: nullopt sends has 0 with text "", while ""
  // sends has 1 with text "".
  g_variant_dict_insert_value(&dict, "has", g_variant_new_int32(payload ? 1 : 0));
  g_variant_dict_insert_value(&dict, "text", g_variant_new_string(payload ? payload->c_str() : ""));
  call_page("window.__tromvaleDeliver.event(name, has, text)", g_variant_dict_end(&dict));
}

void GtkMainWindow::deliver_event(const std::string& name, const std::optional<std::string>& payload) {
  // Events go out at once only after the page has reported ready; before that they are held.
  if (page_ready_) {
    send_event(name, payload);
    return;
  }
  // Once kMaxHeldEvents events are waiting, any further ones are logged and discarded rather than
  // queued.
  if (held_events_.size() >= kMaxHeldEvents) {
    std::fprintf(stderr, "[desktop] event %s dropped: the page is not ready\n", name.c_str());
    return;
  }
  held_events_.emplace_back(name, payload);
}

gboolean GtkMainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Navigations that are not link clicks (a script setting the location)
    // cannot be told apart from frames loading until an answer arrives: the
    // top-level answer from elsewhere is never shown here but handed to the
    // browser.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // Only the main frame's main resource from another scheme is diverted; subresources and
    // subframe responses pass.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && uri && !has_scheme(uri, kAppScheme)) {
      w->open_outside(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Decision types other than navigation, new-window and response all proceed unchanged.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New-window requests never create a second view; they go to the scheme filter in
  // open_externally.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    w->open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The application scheme and the in-page schemes about, data and blob stay in the view.
  if (uri && (has_scheme(uri, kAppScheme) || has_scheme(uri, "about") || has_scheme(uri, "data") ||
              has_scheme(uri, "blob"))) {
    return FALSE;
  }
  // A followed link or a submitted form leaves for the system browser. Other
  // navigations (frames loading their own content) proceed; should one turn
  // out to be the top-level page, the response decision above catches it.
  auto nav = webkit_navigation_action_get_navigation_type(action);
  if (nav == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || nav == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
      nav == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
    w->open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkMainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // Only the commit matters: a new document starts here, even if it later fails to finish loading.
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: replies meant for the old one are dropped, and events
    // wait until the new page has set up its listeners.
    ++w->page_generation_;
    w->page_ready_ = false;
  }
}

// The scheme filter in open_externally applies to each caller of this method.
void GtkMainWindow::open_outside(const char* uri) { open_externally(uri, desktop_.external_opener()); }

// Failures on the application scheme return FALSE, so WebKit shows its own error page for them.
gboolean GtkMainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  // A top-level load elsewhere that was stopped (or failed) leaves our page
  // in place rather than an error page in its stead.
  return uri && !has_scheme(uri, kAppScheme);
}

// Returning null means no new view is created; the requested URI is offered outside, subject to
// the scheme filter.
GtkWidget* GtkMainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkMainWindow*>(self)->open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// ---- dialogs and clipboard ---------------------------------------------------------

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  // Each filter gets a display name and every glob pattern of its entry.
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Heap carrier for the completion, freed by on_dialog_response once the dialog answers.
struct DialogRun {
  std::function<void(std::vector<std::string>)> complete;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  std::vector<std::string> paths;
  // Any other response, such as cancel or closing the dialog, completes with an empty list.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      // The list owns each filename: each is copied into paths, then freed.
      paths.emplace_back(static_cast<char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(files);
  }
  run->complete(std::move(paths));
  delete run;
  // Releases the reference from gtk_file_chooser_native_new once the response has been handled.
  g_object_unref(dialog);
}

// make runs on the UI thread inside run_on_ui_async. When the core returns no value, the result is
// an empty list.
std::vector<std::string> run_chooser(GtkDesktop& desktop, std::function<GtkFileChooserNative*()> make) {
  auto result = desktop.core().run_on_ui_async<std::vector<std::string>>(
      [make = std::move(make)](std::function<void(std::vector<std::string>)> complete) {
        GtkFileChooserNative* dialog = make();
        auto* run = new DialogRun{std::move(complete)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
      });
  return result.value_or(std::vector<std::string>{});
}

std::vector<std::string> GtkDialogs::open(const OpenDialogOptions& options) {
  return run_chooser(desktop_, [this, options] {
    // Folder mode and file mode use different chooser actions; multiple selection applies to both.
    auto action = options.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(options.title.c_str(), desktop_.gtk_parent(), action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (!options.directory.empty()) gtk_file_chooser_set_current_folder(chooser, options.directory.c_str());
    add_filters(chooser, options.filters);
    return d;
  });
}

// Returns the first chosen path, or nullopt when the dialog is cancelled.
std::optional<std::string> GtkDialogs::save(const SaveDialogOptions& options) {
  auto paths = run_chooser(desktop_, [this, options] {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(options.title.c_str(), desktop_.gtk_parent(),
                                                          GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    // GTK asks before replacing an existing file, so a returned path has already been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.directory.empty()) gtk_file_chooser_set_current_folder(chooser, options.directory.c_str());
    if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
    add_filters(chooser, options.filters);
    return d;
  });
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

// The completion moves to the heap because the clipboard request answers later; the callback calls
// it once and deletes it.
std::optional<std::string> GtkClipboardImpl::text() {
  using Result = std::optional<std::string>;
  auto got = desktop_.core().run_on_ui_async<Result>([](std::function<void(Result)> complete) {
    auto* done = new std::function<void(Result)>(std::move(complete));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* cb = static_cast<std::function<void(Result)>*>(data);
          (*cb)(text ? Result(text) : std::nullopt);
          delete cb;
        },
        done);
  });
  // No clipboard text and no result from the core both give nullopt.
  return got.value_or(std::nullopt);
}

// The text moves into the work, so posting it to the UI thread needs no copy.
void GtkClipboardImpl::set_text(std::string text) {
  auto work = [text = std::move(text)] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
  };
  if (desktop_.on_ui_thread()) {
    work();
  } else {
    desktop_.post(std::move(work));
  }
}

// ---- desktop implementation --------------------------------------------------------

GtkDesktop::GtkDesktop(ApplicationOptions options, AssetTree assets)
    : options_(std::move(options)),
      assets_(std::move(assets)),
      loop_(g_main_loop_new(nullptr, FALSE)),
      core_(DesktopCore::Hooks{
          .wake = [this] { g_idle_add_full(G_PRIORITY_DEFAULT, on_idle_drain, this, nullptr); },
          .deliver =
              [this](const std::string& name, const std::optional<std::string>& payload) {
                // Events sent before create_window has made a window are discarded; once a window
                // exists, it sends or holds them depending on page readiness.
                if (window_) window_->deliver_event(name, payload);
              },
          .stop_loop = [this] { g_main_loop_quit(loop_); },
          .spin_until =
              [](const std::function<bool()>& done) {
                while (!done()) g_main_context_iteration(nullptr, TRUE);
              },
      }),
      system_events_(core_) {}

GtkDesktop::~GtkDesktop() {
  // The signal watches go first, so a late signal cannot call quit on an object being torn down.
  if (sigterm_source_) g_source_remove(sigterm_source_);
  if (sigint_source_) g_source_remove(sigint_source_);
  // The core is finished without a shutdown hook; that hook runs only on the path through run.
  core_.finish(nullptr);
  system_events_.stop();
  tray_.reset();
  window_.reset();
  // The context is released only after the window, whose view uses it, has been destroyed.
  if (web_context_) g_object_unref(web_context_);
  // Drop any drain still scheduled for this object.
  while (g_idle_remove_by_data(this)) {
  }
  // Done after the idle sources are removed, since a drain callback could otherwise still run.
  g_main_loop_unref(loop_);
}

bool GtkDesktop::init(Error* err) {
  // Binds the UI thread before GTK starts, so on_ui_thread and run agree on the same thread.
  core_.bind_ui_thread();
  // Fails when no display can be opened; the factory then returns null.
  if (!gtk_init_check(nullptr, nullptr)) {
    if (err) *err = Error("cannot open the display");
    return false;
  }
  if (!options_.name.empty()) g_set_application_name(options_.name.c_str());
  // The engine would name its folders after the program (known once GTK is
  // up) and make them open to other users: they are made private first and
  // handed to it by name, so it derives no folder of its own. When one cannot
  // be made private the engine gets neither and keeps no website data.
  const char* program = g_get_prgname();
  // A null program name is passed on as an empty string.
  const WebEngineFolders folders = prepare_web_engine_folders(FolderEnvironment::process(), program ? program : "");
  if (folders.refused) {
    std::fprintf(stderr, "[desktop] web engine folders: %s; website data is not kept for this start\n",
                 folders.refused.message().c_str());
    // An ephemeral context keeps no website data on disk for this start.
    web_context_ = webkit_web_context_new_ephemeral();
  } else {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager.
    g_object_unref(data);
  }
  // Every request for the application scheme is answered from assets_, with this passed as user
  // data and no destroy notify.
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Registered as secure so its pages count as secure contexts, and as CORS-enabled so the page's
  // fetches to it are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  // GLib delivers these signals as main-loop sources, so quit runs in normal code rather than
  // inside a signal handler.
  sigterm_source_ = g_unix_signal_add(SIGTERM, on_terminate_signal, this);
  sigint_source_ = g_unix_signal_add(SIGINT, on_terminate_signal, this);
  return true;
}

gboolean GtkDesktop::on_terminate_signal(gpointer self) {
  // A session logout or a plain kill ends the program the orderly way, so
  // the shutdown hook still runs.
  static_cast<GtkDesktop*>(self)->quit();
  // Stays installed, so each further signal calls quit again.
  return G_SOURCE_CONTINUE;
}

// Each wake adds its own idle source, so several pending wakes each drain once and then remove
// themselves.
gboolean GtkDesktop::on_idle_drain(gpointer self) {
  static_cast<GtkDesktop*>(self)->core_.drain_ui();
  return G_SOURCE_REMOVE;
}

void GtkDesktop::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* d = static_cast<GtkDesktop*>(self);
  // A null path is served as the root "/".
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetTree::Response r = d->assets_.serve(path ? path : "/");
  // The bodies are compiled into the program: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  // The length is known ahead of time, so WebKit gets the exact body size.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  std::string mime(r.mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Also as a header, for the page's own fetches.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Replaces any earlier value, so the response carries exactly one Content-Type header.
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and response keep what they still need; these drop this function's own references.
  g_object_unref(response);
  g_object_unref(stream);
}

// Null before a window exists, and dialogs then open without a parent.
GtkWindow* GtkDesktop::gtk_parent() const { return window_ ? window_->gtk_window() : nullptr; }

// Only one window is allowed; a failed build leaves window_ empty, so a later call can try again.
Window* GtkDesktop::create_window(const WindowOptions& options, Error* err) {
  if (window_) {
    if (err) *err = Error("window " + options.name + " already exists");
    return nullptr;
  }
  auto w = std::make_unique<GtkMainWindow>(*this, options);
  if (!w->build(web_context_, options_.hardware_acceleration, err)) return nullptr;
  window_ = std::move(w);
  return window_.get();
}

// Only one tray is allowed; a failed creation leaves tray_ empty, so a later call can try again.
Tray* GtkDesktop::create_tray(TrayOptions options, Error* err) {
  if (tray_) {
    if (err) *err = Error("the tray already exists");
    return nullptr;
  }
  tray_ = create_indicator_tray(std::move(options), err);
  return tray_.get();
}

int GtkDesktop::run() {
  // Refused on a second call or from any thread other than the one bound in init.
  if (ran_ || !core_.on_ui_thread()) {
    std::fprintf(stderr, "[desktop] run() must be called once, on the thread that created the desktop\n");
    return 1;
  }
  ran_ = true;
  // Bindings are sealed before anything can call them; if sealing fails, the core is finished
  // without the shutdown hook.
  if (Error err = core_.seal_bindings()) {
    std::fprintf(stderr, "[desktop] %s\n", err.message().c_str());
    core_.finish(nullptr);
    return 1;
  }
  system_events_.start();
  // The start hook runs on a worker, so a long start does not hold up the main loop.
  if (options_.on_started) core_.run_on_worker(options_.on_started);
  // If quit was already asked for, for example by the start hook or a signal, the loop is skipped.
  if (!core_.quitting()) g_main_loop_run(loop_);
  // Hides without asking the close hook; the window itself stays until the desktop is destroyed.
  if (window_) window_->hide_for_quit();
  system_events_.stop();
  // The shutdown hook is handed to the core only here, after system events have stopped.
  core_.finish(options_.on_shutdown);
  return 0;
}

}  // namespace

// When init fails, the half-built desktop is destroyed and null is returned with err filled in by
// init.
std::unique_ptr<Desktop> create_gtk_desktop(ApplicationOptions options, AssetTree assets, Error* err) {
  auto desktop = std::make_unique<GtkDesktop>(std::move(options), std::move(assets));
  if (!desktop->init(err)) return nullptr;
  return desktop;
}

}  // namespace tv::platform
