#include "platform/core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace tv::platform {

UiQueue::UiQueue(std::function<void()> wake, Bound bound) : wake_(std::move(wake)), bound_(bound) {}

bool UiQueue::push(Item item) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (item.counted) {
      ++stats_.events;
      stats_.bytes += item.bytes;
      stats_.peak_events = std::max(stats_.peak_events, stats_.events);
      stats_.peak_bytes = std::max(stats_.peak_bytes, stats_.bytes);
    }
    queue_.push_back(std::move(item));
    if (!scheduled_) {
      scheduled_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
  return true;
}

bool UiQueue::post(std::function<void()> work) { return push(Item{std::move(work), 0, false}); }

bool UiQueue::post_counted(std::function<void()> work, std::size_t bytes) {
  return push(Item{std::move(work), bytes, true});
}

bool UiQueue::full() const { return stats_.events >= bound_.events || stats_.bytes >= bound_.bytes; }

void UiQueue::wait_for_room(const std::function<bool()>& stop) {
  std::unique_lock lock(mu_);
  if (drainer_ == std::this_thread::get_id()) return;
  while (full() && !closed_) {
    if (stop && stop()) return;
    room_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void UiQueue::drain() {
  for (;;) {
    std::deque<Item> batch;
    {
      std::lock_guard lock(mu_);
      drainer_ = std::this_thread::get_id();
      if (queue_.empty()) {
        scheduled_ = false;
        return;
      }
      batch.swap(queue_);
    }
    for (auto& item : batch) {
      item.work();
      item.work = nullptr;
      if (!item.counted) continue;
      bool had_room;
      {
        std::lock_guard lock(mu_);
        had_room = !full();
        --stats_.events;
        stats_.bytes -= item.bytes;
      }
      if (!had_room) room_.notify_all();
    }
  }
}

void UiQueue::close() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    stats_.events = 0;
    stats_.bytes = 0;
  }
  room_.notify_all();
}

UiQueue::Stats UiQueue::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

DesktopCore::DesktopCore(Hooks hooks, std::size_t max_workers, LaneLimits lanes, UiQueueBound page_bound)
    : hooks_(std::move(hooks)), queue_(hooks_.wake, page_bound), workers_(max_workers), lanes_(lanes) {}

DesktopCore::~DesktopCore() {
  release_waiters();
  queue_.close();
  lanes_.shutdown();
  workers_.shutdown();
}

void DesktopCore::bind_ui_thread() { ui_thread_.store(std::this_thread::get_id()); }

bool DesktopCore::on_ui_thread() const { return ui_thread_.load() == std::this_thread::get_id(); }

bool DesktopCore::post(std::function<void()> work) { return queue_.post(std::move(work)); }

void DesktopCore::dispatch_call(CallTarget target, CallArgs args, std::function<void(CallResult)> done) {
  {
    std::lock_guard lock(held_mu_);
    if (!sealed_ && !bindings_.sealed()) {
      held_calls_.push_back(HeldCall{std::move(target), std::move(args), std::move(done)});
      return;
    }
  }
  run_call(std::move(target), std::move(args), std::move(done));
}

Error DesktopCore::seal_bindings() {
  std::vector<HeldCall> held;
  Error err;
  {
    std::lock_guard lock(held_mu_);
    err = bindings_.seal();
    sealed_ = !err;
    held.swap(held_calls_);
  }
  for (auto& c : held) {
    if (err) {
      c.done(CallResult::failure(err.message()));
    } else {
      run_call(std::move(c.target), std::move(c.args), std::move(c.done));
    }
  }
  return err;
}

void DesktopCore::run_call(CallTarget target, CallArgs args, std::function<void(CallResult)> done) {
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
  bool started = lanes_.submit(entry->lane, [entry, args = std::move(args), shared_done] {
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

void DesktopCore::emit_event(std::string_view name, std::optional<std::string_view> payload_json) {
  // The event waits in the queue: it keeps copies of what it was lent.
  queue_event(std::string(name), payload_json ? std::optional<std::string>(*payload_json) : std::nullopt);
}

void DesktopCore::emit_event_owned(std::string_view name, std::string payload_json) {
  queue_event(std::string(name), std::optional<std::string>(std::move(payload_json)));
}

void DesktopCore::queue_event(std::string name, std::optional<std::string> payload) {
  // What the event holds while it waits, with a little for its own keeping.
  const std::size_t bytes = name.size() + (payload ? payload->size() : 0) + 64;
  queue_.post_counted(
      [this, name = std::move(name), payload = std::move(payload)] { hooks_.deliver(name, payload); }, bytes);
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
  // Calls still waiting for a table that was never sealed are answered.
  std::vector<HeldCall> held;
  {
    std::lock_guard lock(held_mu_);
    held.swap(held_calls_);
  }
  for (auto& c : held) c.done(CallResult::failure("the application is shutting down"));
  lanes_.shutdown();
  workers_.shutdown();
}

bool DesktopCore::finished() const {
  std::lock_guard lock(wait_mu_);
  return shutdown_ran_;
}

}  // namespace tv::platform
