/*
 * Implements the test desktop: a window that records its operations and flags under its own mutex,
 * dialogs answered from queues, a clipboard, app-event hooks run on workers, and a UI loop that
 * waits on one condition variable. The DesktopCore is given hooks: wake sets work_pending_,
 * deliver appends to delivered_, stop_loop sets stop_, and spin_until drains the UI queue while
 * waiting. start() runs run() on a thread that becomes the UI thread; call(), inject_*(),
 * request_close() and the tray activations hand work to the core and wait for it; stop() quits and
 * joins. mu_ guards the loop flags, delivered_ and startups_.
 */
#include "platform/headless/headless_desktop.h"

#include <cstdio>
#include <future>

namespace tv::platform {

namespace {
// Bounds how long call() waits for a dispatched call's result before it reports a failure instead.
constexpr auto kCallWait = std::chrono::seconds(10);
}

// ---- window ------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessDesktop& desktop, WindowOptions options)
    : desktop_(desktop), options_(std::move(options)) {}

// The op is captured by value so a posted lambda still owns its string after apply returns. Off
// the UI thread the change only lands when the loop drains, so calls() and the flags reflect it
// after a sync().
void HeadlessWindow::apply(std::string op) {
  auto run = [this, op] {
    std::lock_guard lock(mu_);
    // Each op changes at most one flag; a focus op changes none and is only recorded.
    if (op == "show") visible_ = true;
    if (op == "hide") visible_ = false;
    if (op == "restore") minimised_ = false;
    if (op == "minimise") minimised_ = true;
    calls_.push_back(op);
  };
  // On the UI thread the op runs at once, so a hook's own window calls are recorded before
  // whatever the caller records next.
  if (desktop_.on_ui_thread()) {
    run();
  } else {
    desktop_.post(run);
  }
}

void HeadlessWindow::show() { apply("show"); }
void HeadlessWindow::hide() { apply("hide"); }
void HeadlessWindow::restore() { apply("restore"); }
void HeadlessWindow::focus(std::string_view activation_token) {
  // A token "abc" records "focus:abc"; an empty token records plain "focus".
  apply(activation_token.empty() ? std::string("focus") : "focus:" + std::string(activation_token));
}
void HeadlessWindow::minimise() { apply("minimise"); }

bool HeadlessWindow::is_minimised() const {
  std::lock_guard lock(mu_);
  return minimised_;
}

bool HeadlessWindow::is_visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

void HeadlessWindow::set_close_hook(std::function<bool()> allow_close) {
  std::lock_guard lock(mu_);
  close_hook_ = std::move(allow_close);
}

void HeadlessWindow::set_drop_hook(std::function<void(const FileDrop&)> on_drop) {
  std::lock_guard lock(mu_);
  drop_hook_ = std::move(on_drop);
}

std::vector<std::string> HeadlessWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// With no hook set the close is allowed. An allowed close hides the window and records "close"; a
// refused one records "close-cancelled" and leaves visibility alone.
bool HeadlessWindow::close_requested() {
  std::function<bool()> hook;
  {
    std::lock_guard lock(mu_);
    hook = close_hook_;
  }
  // The hook may call back into the window (hide), so it runs unlocked.
  bool allow = hook ? hook() : true;
  // Relocked after the hook, so anything the hook did (a hide on the UI thread runs directly) is
  // recorded before the close entry.
  std::lock_guard lock(mu_);
  if (allow) {
    visible_ = false;
    calls_.push_back("close");
  } else {
    calls_.push_back("close-cancelled");
  }
  return allow;
}

// Same copy-then-call pattern as closing; with no drop hook set the drop is discarded.
void HeadlessWindow::drop(const FileDrop& drop) {
  std::function<void(const FileDrop&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = drop_hook_;
  }
  if (hook) hook(drop);
}

// ---- tray, dialogs, clipboard, app events -------------------------------------

std::vector<std::string> HeadlessTray::labels() const {
  // Labels in menu order, empty ones included.
  std::vector<std::string> out;
  for (const auto& item : options_.menu) out.push_back(item.label);
  return out;
}

// Every request is recorded, answered or not; answers are consumed oldest first and an empty queue
// yields an empty list.
std::vector<std::string> HeadlessDialogs::open(const OpenDialogOptions& options) {
  std::lock_guard lock(mu_);
  open_requests_.push_back(options);
  if (open_answers_.empty()) return {};
  auto answer = std::move(open_answers_.front());
  open_answers_.pop_front();
  return answer;
}

// As open(), with nullopt when no answer is queued.
std::optional<std::string> HeadlessDialogs::save(const SaveDialogOptions& options) {
  std::lock_guard lock(mu_);
  save_requests_.push_back(options);
  if (save_answers_.empty()) return std::nullopt;
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

// Answers may be queued before the dialog is opened, and each one serves a single request.
void HeadlessDialogs::answer_open(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  open_answers_.push_back(std::move(paths));
}

void HeadlessDialogs::answer_save(std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  save_answers_.push_back(std::move(path));
}

std::vector<OpenDialogOptions> HeadlessDialogs::open_requests() const {
  std::lock_guard lock(mu_);
  return open_requests_;
}

std::vector<SaveDialogOptions> HeadlessDialogs::save_requests() const {
  std::lock_guard lock(mu_);
  return save_requests_;
}

std::optional<std::string> HeadlessClipboard::text() {
  std::lock_guard lock(mu_);
  return text_;
}

void HeadlessClipboard::set_text(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

void HeadlessAppEvents::on_system_wake(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  wake_ = std::move(hook);
}

void HeadlessAppEvents::on_network_changed(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  network_ = std::move(hook);
}

void HeadlessAppEvents::on_screen_unlocked(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  unlock_ = std::move(hook);
}

// The hook is one of this object's members, copied under mu_ so a concurrent on_* replacement
// cannot race the copy; it then runs on a worker, not the injecting thread. An unset hook does
// nothing.
void HeadlessAppEvents::fire(const std::function<void()>& hook) {
  std::function<void()> copy;
  {
    std::lock_guard lock(mu_);
    copy = hook;
  }
  if (copy) core_.run_on_worker(std::move(copy));
}

// ---- desktop -------------------------------------------------------------------

HeadlessDesktop::HeadlessDesktop(ApplicationOptions options)
    : options_(std::move(options)),
      core_(DesktopCore::Hooks{
          .wake = [this] { wake(); },
          .deliver =
              [this](const std::string& name, const std::optional<std::string>& payload) {
                {
                  // Appends under mu_ and notifies cv_, which wakes wait_for_events; the loop
                  // shares cv_ but rechecks its own predicate and sleeps again.
                  std::lock_guard lock(mu_);
                  delivered_.push_back(Event{name, payload});
                }
                cv_.notify_all();
              },
          .stop_loop =
              [this] {
                {
                  // Setting stop_ ends run()'s loop after its current drain.
                  std::lock_guard lock(mu_);
                  stop_ = true;
                }
                cv_.notify_all();
              },
          .spin_until = [this](const std::function<bool()>& done) { spin_until(done); },
      }),
      app_events_(core_) {}

// Joins the UI thread before the members it uses are destroyed.
HeadlessDesktop::~HeadlessDesktop() { stop(); }

Window* HeadlessDesktop::create_window(const WindowOptions& options, Error* err) {
  // One window per desktop whatever its name: a second creation fails and fills err when given.
  if (window_) {
    if (err) *err = Error("window " + options.name + " already exists");
    return nullptr;
  }
  window_ = std::make_unique<HeadlessWindow>(*this, options);
  return window_.get();
}

Window* HeadlessDesktop::window(std::string_view name) {
  // Finds the single window only when its name matches.
  return window_ && window_->name() == name ? window_.get() : nullptr;
}

Tray* HeadlessDesktop::create_tray(TrayOptions options, Error* err) {
  // One tray per desktop, like the window.
  if (tray_) {
    if (err) *err = Error("the tray already exists");
    return nullptr;
  }
  tray_ = std::make_unique<HeadlessTray>(std::move(options));
  return tray_.get();
}

void HeadlessDesktop::wake() {
  {
    // The flag is set under mu_ before the notify, so a waiter between its predicate check and its
    // wait cannot miss the wake.
    std::lock_guard lock(mu_);
    work_pending_ = true;
  }
  cv_.notify_all();
}

// Lets the core wait on the UI thread without stalling the queue. The 50 ms bound rechecks done
// even when no wake arrives, and the queue is drained after every wait, timed out or not.
void HeadlessDesktop::spin_until(const std::function<bool()>& done) {
  while (!done()) {
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return work_pending_ || stop_; });
      work_pending_ = false;
    }
    core_.drain_ui();
  }
}

int HeadlessDesktop::run() {
  // The calling thread is bound as the UI thread first, so the drains below run as UI-thread work.
  core_.bind_ui_thread();
  {
    std::lock_guard lock(mu_);
    // A second run() returns 1 without touching the loop.
    if (ran_) return 1;
    ran_ = true;
  }
  // When the bindings cannot be sealed the error is printed, the core is finished with no shutdown
  // hook and run() returns 1, which start() reports as false.
  if (Error err = core_.seal_bindings()) {
    std::fprintf(stderr, "desktop: %s\n", err.message().c_str());
    core_.finish(nullptr);
    return 1;
  }
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  // Wakes start(), which waits for running_.
  cv_.notify_all();
  if (options_.on_started) {
    core_.run_on_worker([this] {
      {
        std::lock_guard lock(mu_);
        // Counted before on_started runs, so startups() sees a start that is still in progress.
        ++startups_;
      }
      options_.on_started();
    });
  }
  std::unique_lock lock(mu_);
  while (!stop_) {
    // The predicate guards against spurious wakes and against a wake sent before the wait began.
    cv_.wait(lock, [this] { return work_pending_ || stop_; });
    work_pending_ = false;
    // The queue is drained unlocked, because drained work can deliver events or wake the loop,
    // both of which take mu_.
    lock.unlock();
    core_.drain_ui();
    lock.lock();
  }
  running_ = false;
  lock.unlock();
  // Runs on_shutdown through the core after the loop ends; shutdown_ran() reports it.
  core_.finish(options_.on_shutdown);
  return 0;
}

bool HeadlessDesktop::start() {
  ui_thread_ = std::thread([this] {
    int status = run();
    std::lock_guard lock(mu_);
    exit_status_ = status;
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // Waits for either the loop starting or run() returning, so a run() that refused returns false
  // instead of hanging.
  cv_.wait(lock, [this] { return running_ || exit_status_.has_value(); });
  return running_;
}

int HeadlessDesktop::stop() {
  // No joinable thread means never started or already stopped; the recorded status is returned, or
  // 0 when there is none.
  if (!ui_thread_.joinable()) return exit_status_.value_or(0);
  bool still_running = false;
  {
    std::lock_guard lock(mu_);
    still_running = !exit_status_.has_value();
  }
  // Quits only while run() has not returned; the join then waits for the shutdown hook as well.
  if (still_running) core_.quit();
  ui_thread_.join();
  return exit_status_.value_or(1);
}

CallResult HeadlessDesktop::call_target(CallTarget target, CallArgs args) {
  // The promise lives in a shared_ptr so a callback arriving after the wait gave up still sets a
  // live promise.
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  core_.dispatch_call(std::move(target), std::move(args),
                      [promise](CallResult result) { promise->set_value(std::move(result)); });
  // After kCallWait the failure is returned and a later result is dropped.
  if (future.wait_for(kCallWait) != std::future_status::ready) {
    return CallResult::failure("headless desktop: the call did not finish in time");
  }
  return future.get();
}

CallResult HeadlessDesktop::call(std::string_view qualified_name, CallArgs args) {
  return call_target(std::string(qualified_name), std::move(args));
}

CallResult HeadlessDesktop::call(std::uint32_t id, CallArgs args) { return call_target(id, std::move(args)); }

std::vector<HeadlessDesktop::Event> HeadlessDesktop::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}

bool HeadlessDesktop::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Counts every event delivered since construction, not new ones: with 3 delivered,
  // wait_for_events(2) returns true at once. False on timeout.
  return cv_.wait_for(lock, timeout, [&] { return delivered_.size() >= count; });
}

bool HeadlessDesktop::sync() {
  // A round trip through the UI queue that does nothing; false when run_on_ui yields no value.
  return core_.run_on_ui<bool>([] { return true; }).has_value();
}

void HeadlessDesktop::inject_drop(FileDrop drop) {
  // The drop is moved into the lambda; the true result only fits run_on_ui<bool>.
  core_.run_on_ui<bool>([this, drop = std::move(drop)] {
    if (window_) window_->drop(drop);
    return true;
  });
}

void HeadlessDesktop::inject_page_ready() {
  core_.run_on_ui<bool>([this] {
    if (options_.on_page_ready) options_.on_page_ready();
    return true;
  });
}

bool HeadlessDesktop::request_close() {
  // False with no window, when the close hook refuses, or when run_on_ui yields no value.
  return core_.run_on_ui<bool>([this] { return window_ ? window_->close_requested() : false; }).value_or(false);
}

bool HeadlessDesktop::activate_tray_item(std::string_view label) {
  if (!tray_) return false;
  for (const auto& item : tray_->options().menu) {
    // The first entry with a non-empty matching label and an action wins; entries without an
    // action are skipped and the search goes on.
    if (!item.label.empty() && item.label == label && item.action) {
      // The action is copied so the UI thread runs its own copy.
      auto action = item.action;
      return core_.run_on_ui<bool>([action] {
                   action();
                   return true;
                 })
          .value_or(false);
    }
  }
  return false;
}

bool HeadlessDesktop::activate_tray() {
  if (!tray_ || !tray_->options().activate_item) return false;
  // activate_item indexes the menu: with menu ["Open", "Quit"] and index 1, "Quit" is activated.
  std::size_t index = *tray_->options().activate_item;
  if (index >= tray_->options().menu.size()) return false;
  // Activation goes by label, so with duplicate labels the first matching entry with an action
  // runs.
  return activate_tray_item(tray_->options().menu[index].label);
}

int HeadlessDesktop::startups() const {
  std::lock_guard lock(mu_);
  return startups_;
}

}  // namespace tv::platform
