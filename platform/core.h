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
#include <vector>

#include "platform/bindings.h"
#include "platform/call_lanes.h"
#include "platform/desktop.h"
#include "platform/worker_pool.h"

namespace tv::platform {

// FIFO of work for the UI thread. `wake` is called (from the posting thread)
// when the queue goes from idle to having work; the UI thread then calls
// drain(). Nothing posted ever waits.
//
// Events for the page are counted against a bound (a number of events and
// their bytes) until the UI thread has handed them over. Posting never waits
// and nothing is dropped or reordered; instead a producer that can pause,
// such as the realtime reader, calls wait_for_room() before it takes more
// input, so a page that falls behind slows the producer (and, through the
// socket, the server) rather than growing the queue.
struct UiQueueBound {
  std::size_t events = 2048;
  std::size_t bytes = 8u << 20;
};

class UiQueue {
 public:
  using Bound = UiQueueBound;
  struct Stats {
    std::size_t events = 0;  // counted work queued or running now
    std::size_t bytes = 0;
    std::size_t peak_events = 0;
    std::size_t peak_bytes = 0;
  };

  explicit UiQueue(std::function<void()> wake, Bound bound = {});
  // False (and `work` dropped) once closed.
  bool post(std::function<void()> work);
  // As post(), counting `bytes` against the bound until `work` has run.
  bool post_counted(std::function<void()> work, std::size_t bytes);
  // Waits until the counted work is under the bound, the queue closed or
  // `stop` holds (checked every few milliseconds). Returns at once on the
  // thread that drains, which must never wait for itself.
  void wait_for_room(const std::function<bool()>& stop);
  // Runs queued work in order until the queue is empty, including work
  // posted meanwhile. UI thread only.
  void drain();
  // Refuses further work and drops what is queued.
  void close();
  Stats stats() const;

 private:
  struct Item {
    std::function<void()> work;
    std::size_t bytes = 0;
    bool counted = false;
  };
  bool push(Item item);
  bool full() const;  // mu_ held

  std::function<void()> wake_;
  const Bound bound_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<Item> queue_;
  Stats stats_;
  std::thread::id drainer_{};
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

  explicit DesktopCore(Hooks hooks, std::size_t max_workers = 64, LaneLimits lanes = {},
                       UiQueueBound page_bound = {});
  ~DesktopCore() override;

  Bindings& bindings() { return bindings_; }
  WorkerPool& workers() { return workers_; }
  CallLanes& lanes() { return lanes_; }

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

  // Resolves `target` and runs it on its operation's lane. `done` receives
  // the result on that lane's thread (or at once on this thread when the
  // call cannot start). The page starts loading while the program still
  // binds its services: a call made before the table is sealed waits for
  // seal_bindings() and is dispatched then, never refused as unknown.
  void dispatch_call(CallTarget target, CallArgs args, std::function<void(CallResult)> done);

  // Seals the bound-operation table and dispatches the calls that waited
  // for it; when sealing fails they are answered with its error.
  Error seal_bindings();

  // EventSink: queued on the UI FIFO, delivered through hooks.deliver, and
  // counted against the queue's bound until delivered.
  void emit_event(std::string_view name, std::optional<std::string_view> payload_json) override;
  void emit_event_owned(std::string_view name, std::string payload_json) override;
  void wait_for_room(const std::function<bool()>& stop) override { queue_.wait_for_room(stop); }
  UiQueue::Stats page_queue() const { return queue_.stats(); }

  // Quit from any thread, as Desktop::quit describes.
  void quit();
  bool quitting() const { return quit_requested_.load(); }

  // After the loop returned, on the UI thread: releases every waiter, closes
  // the queue, runs `shutdown` once, then stops the workers.
  void finish(const std::function<void()>& shutdown);
  bool finished() const;

 private:
  struct Waiter;
  struct HeldCall {
    CallTarget target;
    CallArgs args;
    std::function<void(CallResult)> done;
  };
  void release_waiters();
  void run_call(CallTarget target, CallArgs args, std::function<void(CallResult)> done);
  void queue_event(std::string name, std::optional<std::string> payload);

  Hooks hooks_;
  Bindings bindings_;
  // Calls that arrived before the table was sealed, and whether it is.
  std::mutex held_mu_;
  std::vector<HeldCall> held_calls_;
  bool sealed_ = false;
  UiQueue queue_;
  WorkerPool workers_;
  CallLanes lanes_;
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
