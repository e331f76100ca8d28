#pragma once
// A desktop without a display, for tests: the same UI-thread queue, worker
// pool and bound-call dispatch as the real layer, with the page, the window,
// the tray, the dialogs and the system replaced by recorders and injectors.
//
// Typical use: register operations, start() (the UI thread runs in the
// background), drive it through call(), inject_*() and the recorders, then
// stop() for the exit status.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core.h"
#include "platform/desktop.h"

namespace tv::platform {

class HeadlessDesktop;

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessDesktop& desktop, WindowOptions options);
  const std::string& name() const override { return options_.name; }
  void show() override;
  void hide() override;
  void restore() override;
  void focus(std::string_view activation_token = {}) override;
  void minimise() override;
  bool is_minimised() const override;
  bool is_visible() const override;
  void set_close_hook(std::function<bool()> allow_close) override;
  void set_drop_hook(std::function<void(const FileDrop&)> on_drop) override;

  const WindowOptions& options() const { return options_; }
  // Every window operation carried out, in order ("show", "hide",
  // "restore", "focus" or "focus:<activation token>", "minimise", "close",
  // "close-cancelled").
  std::vector<std::string> calls() const;

 private:
  friend class HeadlessDesktop;
  void apply(std::string op);
  bool close_requested();  // UI thread
  void drop(const FileDrop& drop);  // UI thread

  HeadlessDesktop& desktop_;
  const WindowOptions options_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  bool visible_ = true;
  bool minimised_ = false;
  std::function<bool()> close_hook_;
  std::function<void(const FileDrop&)> drop_hook_;
};

class HeadlessTray : public Tray {
 public:
  explicit HeadlessTray(TrayOptions options) : options_(std::move(options)) {}
  const TrayOptions& options() const { return options_; }
  std::vector<std::string> labels() const;
  // A tray host is present unless a test takes it away.
  bool has_host() const override { return host_.load(); }
  void set_host(bool present) { host_.store(present); }

 private:
  TrayOptions options_;
  std::atomic<bool> host_{true};
};

class HeadlessDialogs : public Dialogs {
 public:
  std::vector<std::string> open(const OpenDialogOptions& options) override;
  std::optional<std::string> save(const SaveDialogOptions& options) override;

  // The next answers, oldest first; an exhausted queue answers "cancelled".
  void answer_open(std::vector<std::string> paths);
  void answer_save(std::optional<std::string> path);
  std::vector<OpenDialogOptions> open_requests() const;
  std::vector<SaveDialogOptions> save_requests() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::vector<std::string>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::vector<OpenDialogOptions> open_requests_;
  std::vector<SaveDialogOptions> save_requests_;
};

class HeadlessClipboard : public Clipboard {
 public:
  std::optional<std::string> text() override;
  void set_text(std::string text) override;

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

class HeadlessAppEvents : public AppEvents {
 public:
  explicit HeadlessAppEvents(DesktopCore& core) : core_(core) {}
  void on_system_wake(std::function<void()> hook) override;
  void on_network_changed(std::function<void()> hook) override;
  void on_screen_unlocked(std::function<void()> hook) override;

 private:
  friend class HeadlessDesktop;
  void fire(const std::function<void()>& hook);

  DesktopCore& core_;
  std::mutex mu_;
  std::function<void()> wake_, network_, unlock_;
};

class HeadlessDesktop : public Desktop {
 public:
  struct Event {
    std::string name;
    std::optional<std::string> payload;  // nullopt: emitted without payload
    bool operator==(const Event&) const = default;
  };

  explicit HeadlessDesktop(ApplicationOptions options = {});
  ~HeadlessDesktop() override;

  Bindings& bindings() override { return core_.bindings(); }
  EventSink& events() override { return core_; }
  AppEvents& app_events() override { return app_events_; }
  Dialogs& dialogs() override { return dialogs_; }
  Clipboard& clipboard() override { return clipboard_; }
  Window* create_window(const WindowOptions& options, Error* err) override;
  Window* window(std::string_view name) override;
  Tray* create_tray(TrayOptions options, Error* err) override;
  int run() override;
  void quit() override { core_.quit(); }
  void post(std::function<void()> work) override { core_.post(std::move(work)); }
  bool on_ui_thread() const override { return core_.on_ui_thread(); }
  // The GTK layer's origin, so the program sees the same page in tests.
  std::string page_origin() const override { return "tromvale-app://app"; }

  // --- test controls -----------------------------------------------------
  // Runs run() on a background thread that becomes the UI thread, and waits
  // until the loop turns. False when run() refused to start.
  bool start();
  // Quits (if still running) and returns run()'s exit status.
  int stop();

  // A call as the page makes it; waits (bounded) for the result.
  CallResult call(std::string_view qualified_name, CallArgs args = {});
  // A call as the page makes it, without waiting: `done` gets the result.
  void call_async(std::string_view qualified_name, CallArgs args, std::function<void(CallResult)> done) {
    core_.dispatch_call(std::string(qualified_name), std::move(args), std::move(done));
  }
  CallResult call(std::uint32_t id, CallArgs args = {});

  // Events delivered to the page so far, in delivery order.
  std::vector<Event> delivered() const;
  // Waits until at least `count` events were delivered.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until everything queued for the UI thread so far has run.
  bool sync();

  void inject_system_wake() { app_events_.fire(app_events_.wake_); }
  void inject_network_changed() { app_events_.fire(app_events_.network_); }
  void inject_screen_unlocked() { app_events_.fire(app_events_.unlock_); }
  // A drop onto the window, handled on the UI thread; waits for the hook.
  void inject_drop(FileDrop drop);
  // The page reports that it is ready, handled on the UI thread; waits.
  void inject_page_ready();
  // The user (or the page's close button) asks to close the window; returns
  // true when the close went ahead.
  bool request_close();
  // Runs the tray menu entry with this label, or the entry the indicator's
  // activation names, on the UI thread; false when there is none.
  bool activate_tray_item(std::string_view label);
  bool activate_tray();

  HeadlessWindow* headless_window() { return window_.get(); }
  HeadlessTray* headless_tray() { return tray_.get(); }
  HeadlessDialogs& headless_dialogs() { return dialogs_; }
  bool shutdown_ran() const { return core_.finished(); }
  int startups() const;

 private:
  CallResult call_target(CallTarget target, CallArgs args);
  void wake();
  void spin_until(const std::function<bool()>& done);

  ApplicationOptions options_;
  DesktopCore core_;
  HeadlessAppEvents app_events_;
  HeadlessDialogs dialogs_;
  HeadlessClipboard clipboard_;
  std::unique_ptr<HeadlessWindow> window_;
  std::unique_ptr<HeadlessTray> tray_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool work_pending_ = false;
  bool stop_ = false;
  bool running_ = false;
  bool ran_ = false;
  int startups_ = 0;
  std::vector<Event> delivered_;
  std::thread ui_thread_;
  std::optional<int> exit_status_;
};

}  // namespace tv::platform
