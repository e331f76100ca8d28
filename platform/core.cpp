#include "platform/core.h"

#include <cstdio>
#include <exception>

namespace tv::platform {

UiQueue::UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool UiQueue::post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
    if (!scheduled_) {
      scheduled_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
  return true;
}

void UiQueue::drain() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        scheduled_ = false;
        return;
      }
      batch.swap(queue_);
    }
    for (auto& work : batch) work();
  }
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mu_);
  closed_ = true;
  dropped.swap(queue_);
}

DesktopCore::DesktopCore(Hooks hooks, std::size_t max_workers)
    : hooks_(std::move(hooks)), queue_(hooks_.wake), workers_(max_workers) {}

DesktopCore::~DesktopCore() {
  release_waiters();
  queue_.close();
  workers_.shutdown();
}

void DesktopCore::bind_ui_thread() { ui_thread_.store(std::this_thread::get_id()); }

bool DesktopCore::on_ui_thread() const { return ui_thread_.load() == std::this_thread::get_id(); }

bool DesktopCore::post(std::function<void()> work) { return queue_.post(std::move(work)); }

void DesktopCore::dispatch_call(CallTarget target, CallArgs args, std::function<void(CallResult)> done) {
  const Bindings::Entry* entry = bindings_.find(target);
  if (entry == nullptr) {
    // A page that calls what the program does not offer is out of step with
    // it: worth a line in the log, not only a rejected promise.
    const std::string what = describe(target);
    std::fprintf(stderr, "[desktop] call refused: unknown bound operation %s\n", what.c_str());
    done(CallResult::failure("unknown bound operation " + what));
    return;
  }
  auto shared_done = std::make_shared<std::function<void(CallResult)>>(std::move(done));
  bool started = workers_.submit([entry, args = std::move(args), shared_done] {
    CallResult result;
    try {
      result = entry->op(args);
    } catch (const std::exception& e) {
      result = CallResult::failure(entry->name + ": " + e.what());
    } catch (...) {
      result = CallResult::failure(entry->name + ": internal error");
    }
    (*shared_done)(std::move(result));
  });
  if (!started) (*shared_done)(CallResult::failure("the application is shutting down"));
}

void DesktopCore::emit_event(std::string name, std::optional<std::string> payload_json) {
  queue_.post([this, name = std::move(name), payload = std::move(payload_json)] { hooks_.deliver(name, payload); });
}

void DesktopCore::quit() {
  quit_requested_.store(true);
  if (on_ui_thread()) {
    hooks_.stop_loop();
    return;
  }
  run_on_ui<bool>([this] {
    hooks_.stop_loop();
    return true;
  });
}

void DesktopCore::release_waiters() {
  {
    std::lock_guard lock(wait_mu_);
    ended_ = true;
  }
  wait_cv_.notify_all();
}

void DesktopCore::finish(const std::function<void()>& shutdown) {
  release_waiters();
  queue_.close();
  bool run_shutdown = false;
  {
    std::lock_guard lock(wait_mu_);
    run_shutdown = !shutdown_ran_;
    shutdown_ran_ = true;
  }
  if (run_shutdown && shutdown) shutdown();
  workers_.shutdown();
}

bool DesktopCore::finished() const {
  std::lock_guard lock(wait_mu_);
  return shutdown_ran_;
}

}  // namespace tv::platform
