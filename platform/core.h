#pragma once
// The machinery that the real desktop layer and the headless double share:
// the UI thread's FIFO work queue (which also carries events, so they reach
// the page in call order), waiting for work on the UI thread without ever
// deadlocking, the worker pool, and bound-call dispatch.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/bindings.h"
#include "platform/desktop.h"
#include "platform/worker_pool.h"

namespace tv::platform {

// FIFO of work for the UI thread. `wake` is called (from the posting thread)
// when the queue goes from idle to having work; the UI thread then calls
// drain(). Nothing posted ever waits.
class UiQueue {
 public:
  explicit UiQueue(std::function<void()> wake);
  // False (and `work` dropped) once closed.
  bool post(std::function<void()> work);
  // Runs queued work in order until the queue is empty, including work
  // posted meanwhile. UI thread only.
  void drain();
  // Refuses further work and drops what is queued.
  void close();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

class DesktopCore : public EventSink {
 public:
  struct Hooks {
    // Asks the UI thread's loop to call drain_ui() soon (any thread).
    std::function<void()> wake;
    // Hands one event to the page (UI thread).
    std::function<void(const std::string& name, const std::optional<std::string>& payload)> deliver;
    // Ends the event loop (UI thread).
    std::function<void()> stop_loop;
    // Keeps the UI thread's loop turning until `done` holds (UI thread);
    // used when a wait for UI work starts on the UI thread itself.
    std::function<void(const std::function<bool()>& done)> spin_until;
  };

  explicit DesktopCore(Hooks hooks, std::size_t max_workers = 64);
  ~DesktopCore() override;

  Bindings& bindings() { return bindings_; }
  WorkerPool& workers() { return workers_; }

  // The calling thread becomes the UI thread.
  void bind_ui_thread();
  bool on_ui_thread() const;
  void drain_ui() { queue_.drain(); }

  bool post(std::function<void()> work);

  // Runs `fn` on the UI thread and waits for its result; inline when already
  // there. Empty when the loop ended before `fn` ran.
  template <class R>
  std::optional<R> run_on_ui(std::function<R()> fn) {
    return run_on_ui_async<R>([fn = std::move(fn)](std::function<void(R)> complete) { complete(fn()); });
  }

  // Starts `start` on the UI thread; it (or a later UI callback) calls
  // `complete` once with the result. The caller waits for it; the wait is
  // released with an empty result when the loop ends first.
  template <class R>
  std::optional<R> run_on_ui_async(std::function<void(std::function<void(R)>)> start);

  // Hands work to a worker; false once the pool is shutting down.
  bool run_on_worker(std::function<void()> work) { return workers_.submit(std::move(work)); }

  // Resolves `target` and runs it on a worker. `done` receives the result
  // on the worker (or at once on this thread when the call cannot start).
  void dispatch_call(CallTarget target, CallArgs args, std::function<void(CallResult)> done);

  // EventSink: queued on the UI FIFO, delivered through hooks.deliver.
  void emit_event(std::string name, std::optional<std::string> payload_json) override;

  // Quit from any thread, as Desktop::quit describes.
  void quit();
  bool quitting() const { return quit_requested_.load(); }

  // After the loop returned, on the UI thread: releases every waiter, closes
  // the queue, runs `shutdown` once, then stops the workers.
  void finish(const std::function<void()>& shutdown);
  bool finished() const;

 private:
  struct Waiter;
  void release_waiters();

  Hooks hooks_;
  Bindings bindings_;
  UiQueue queue_;
  WorkerPool workers_;
  std::atomic<std::thread::id> ui_thread_{};
  std::atomic<bool> quit_requested_{false};

  // Guards the waiting of run_on_ui_async callers.
  mutable std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool ended_ = false;
  bool shutdown_ran_ = false;
};

template <class R>
std::optional<R> DesktopCore::run_on_ui_async(std::function<void(std::function<void(R)>)> start) {
  struct State {
    bool done = false;
    std::optional<R> value;
  };
  auto state = std::make_shared<State>();
  auto complete = [this, state](R value) {
    {
      std::lock_guard lock(wait_mu_);
      if (state->done) return;
      state->value = std::move(value);
      state->done = true;
    }
    wait_cv_.notify_all();
  };
  if (on_ui_thread()) {
    start(complete);
    hooks_.spin_until([this, state] {
      std::lock_guard lock(wait_mu_);
      return state->done || ended_;
    });
  } else {
    {
      std::lock_guard lock(wait_mu_);
      if (ended_) return std::nullopt;
    }
    if (!queue_.post([start = std::move(start), complete]() mutable { start(complete); })) return std::nullopt;
  }
  std::unique_lock lock(wait_mu_);
  wait_cv_.wait(lock, [&] { return state->done || ended_; });
  return std::move(state->value);
}

}  // namespace tv::platform
