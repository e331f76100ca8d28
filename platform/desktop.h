#pragma once
// The desktop facilities the program asks of its window system, each behind a
// small interface. Nothing here names GTK, WebKit or GLib: the real layer
// (platform/gtk) and the headless double (platform/headless) both implement
// these, and the program root only ever sees these.
//
// JSON crosses this boundary as JSON text, never as a value of
// any JSON library, so the layer stays independent of how the program builds
// its payloads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "platform/bindings.h"
#include "platform/hardware_acceleration.h"

namespace tv::platform {

// Sends named events to the front end. Every emit is queued in call order on
// one FIFO queue that the UI thread drains; emit never waits, so it is safe
// to call while holding locks and from any thread.
//
// The name and the payload text are lent for the call only: a sink that
// keeps them (a queue) copies them, so an emitter may write each payload
// into a buffer it reuses instead of a string of its own per event.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // An event with one JSON payload (`payload_json` is JSON text).
  void emit(std::string_view name, std::string_view payload_json) {
    emit_event(name, std::optional<std::string_view>(payload_json));
  }
  // An event with no payload at all: the listener is called with no
  // argument, which the front end can tell apart from a null payload.
  void emit(std::string_view name) { emit_event(name, std::nullopt); }

  virtual void emit_event(std::string_view name, std::optional<std::string_view> payload_json) = 0;
  // An event with one payload whose text the caller gives away (a large
  // one written for this event alone): a sink that keeps it takes it as it
  // is, without a copy.
  virtual void emit_event_owned(std::string_view name, std::string payload_json) {
    emit_event(name, std::optional<std::string_view>(payload_json));
  }

  // For a producer that can pause (the realtime reader): waits while the
  // page is behind with the events it already has, until `stop` holds.
  // Emitting itself never waits.
  virtual void wait_for_room(const std::function<bool()>& stop) { (void)stop; }
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Files dropped onto the window, with the page element under the drop.
struct FileDrop {
  std::vector<std::string> paths{};
  bool has_target = false;  // false when the page could not say where it landed
  std::string target_id{};
  std::vector<std::string> classes{};
  int x = 0;
  int y = 0;
};

struct WindowOptions {
  std::string name = "main";
  std::string title{};
  int width = 1200;
  int height = 800;
  bool frameless = false;
  Rgba background{};
  // The icon at each size the desktop may show it, smallest first: embedded
  // PNG bytes that must outlive the window.
  std::vector<std::string_view> icon_pngs{};
  std::string url = "/";      // path inside the embedded front end
  bool file_drop = false;
};

// The main window. Methods may be called from any thread: off the UI thread
// they are queued to it (in order) and return without waiting.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& name() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void restore() = 0;  // un-minimise
  // Brings the window to the front. A desktop that raises windows only for
  // an activation token (Wayland) needs the one it handed with the user's
  // action (a notification click); without one it may refuse.
  virtual void focus(std::string_view activation_token = {}) = 0;
  virtual void minimise() = 0;
  virtual bool is_minimised() const = 0;
  virtual bool is_visible() const = 0;
  // Asked on the UI thread whenever the window is about to close (its own
  // close control, the window manager, the page's close button); returning
  // false cancels the close. Without a hook the window closes.
  virtual void set_close_hook(std::function<bool()> allow_close) = 0;
  // Called on the UI thread for each drop of items onto the window.
  virtual void set_drop_hook(std::function<void(const FileDrop&)> on_drop) = 0;
};

struct TrayMenuItem {
  std::string label{};  // empty label: a separator
  std::function<void()> action{};  // runs on the UI thread
  static TrayMenuItem separator() { return {}; }
};

struct TrayOptions {
  std::string id{};       // stable identifier of the indicator
  std::string label{};
  std::string tooltip{};  // shown as the indicator's title where tooltips are unsupported
  std::string_view icon_png{};       // small (the indicator draws it at panel size); must outlive the tray
  std::string_view icon_png_dark{};  // used when the desktop theme is dark; may be empty
  std::vector<TrayMenuItem> menu{};
  // The menu entry that the indicator's own activation runs. Linux
  // indicators have no left-click event; their secondary activation (a
  // middle click on most panels) stands in for it.
  std::optional<std::size_t> activate_item{};
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether a tray host shows the icon right now (a StatusNotifier host on
  // the session bus). Without one a window hidden "to the tray" could not be
  // brought back. Safe from any thread; it changes as hosts come and go.
  virtual bool has_host() const = 0;
};

// Application-level events of the system. Every hook runs on a worker
// thread, never on the UI thread, so it may block.
class AppEvents {
 public:
  virtual ~AppEvents() = default;
  virtual void on_system_wake(std::function<void()> hook) = 0;
  virtual void on_network_changed(std::function<void()> hook) = 0;
  virtual void on_screen_unlocked(std::function<void()> hook) = 0;
};

struct FileFilter {
  std::string name{};                   // "Images"
  std::vector<std::string> patterns{};  // "*.png", "*.jpg"
};

struct OpenDialogOptions {
  std::string title{};
  std::string directory{};  // starting folder; empty for the default
  std::vector<FileFilter> filters{};
  bool multiple = false;
  bool folders = false;  // choose folders instead of files
};

struct SaveDialogOptions {
  std::string title{};
  std::string directory{};
  std::string file_name{};  // suggested name
  std::vector<FileFilter> filters{};
};

// Native dialogs. Called from worker threads (bound operations); they wait
// for the user. A cancelled dialog gives no paths.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::vector<std::string> open(const OpenDialogOptions& options) = 0;
  virtual std::optional<std::string> save(const SaveDialogOptions& options) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> text() = 0;
  virtual void set_text(std::string text) = 0;
};

struct ApplicationOptions {
  std::string name{};         // "Tromvale"
  std::string description{};  // "Tromvale-Meeting"
  // Runs once on a worker thread right after the event loop started.
  std::function<void()> on_started{};
  // Runs exactly once, after the event loop ended (on the thread that called
  // run), before run returns.
  std::function<void()> on_shutdown{};
  // Runs on the UI thread each time the main window's page reports that it
  // is ready (its listeners are set up), on its first load and after every
  // reload.
  std::function<void()> on_page_ready{};
  // Whether the web view composites with the GPU, decided before the
  // program's threads start (platform/hardware_acceleration.h).
  AccelerationPolicy hardware_acceleration = AccelerationPolicy::kEngineDefault;
  // Opens an address outside the program (links the page follows away from
  // itself). Empty: the desktop's default handler. Only http, https, mailto
  // and tromvale addresses are ever handed over.
  std::function<void(const std::string& uri)> open_external{};
};

// The application: its event loop, the UI thread and the services bound to
// the front end. One per process.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Bound operations. Register every service before run(); run() refuses to
  // start when two qualified names share an identifier.
  virtual Bindings& bindings() = 0;
  virtual EventSink& events() = 0;
  virtual AppEvents& app_events() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Clipboard& clipboard() = 0;

  // Creates the window (once, before run); the pointer stays valid until the
  // desktop is destroyed. Returns null with an error when it cannot.
  virtual Window* create_window(const WindowOptions& options, Error* err) = 0;
  virtual Window* window(std::string_view name) = 0;
  virtual Tray* create_tray(TrayOptions options, Error* err) = 0;

  // Runs the event loop on the calling thread, which becomes the UI thread,
  // until quit. Returns the exit status: 0 after an orderly quit, non-zero
  // when the loop could not run (the error is logged).
  virtual int run() = 0;
  // Ends the event loop. On the UI thread this happens inline; elsewhere the
  // request is queued to the UI thread and the caller waits until it was
  // carried out or the loop already ended, so it never deadlocks.
  virtual void quit() = 0;
  // Queues work for the UI thread (FIFO, shared with event delivery) and
  // returns at once. Work queued after the loop ended is dropped.
  virtual void post(std::function<void()> work) = 0;
  virtual bool on_ui_thread() const = 0;
  // The origin ("scheme://host") the embedded front end is served under,
  // as the page's own requests name it.
  virtual std::string page_origin() const = 0;
};

}  // namespace tv::platform
