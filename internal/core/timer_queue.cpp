#include "internal/core/timer_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tv::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Shared with every caller through a shared_ptr so that a timer cancelled
// during static destruction (after the thread was stopped) still finds valid
// bookkeeping.
class TimerQueue {
 public:
  TimerId add(Clock::time_point when, std::function<void()> fn) {
    std::unique_lock lock(mu_);
    TimerId id = ++next_id_;
    auto it = by_time_.emplace(std::make_pair(when, id), std::move(fn));
    (void)it;
    when_of_.emplace(id, when);
    if (!stopping_ && !thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
    }
    // Wake the thread only when the new timer is now the earliest one.
    if (by_time_.begin()->first.second == id) cv_.notify_one();
    return id;
  }

  bool remove(TimerId id) {
    std::lock_guard lock(mu_);
    auto w = when_of_.find(id);
    if (w == when_of_.end()) return false;
    by_time_.erase(std::make_pair(w->second, id));
    when_of_.erase(w);
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "tv-timers");
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (by_time_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = by_time_.begin();
      // A copy: wait_until keeps reading its argument while the lock is
      // released, and the entry may be removed meanwhile.
      const Clock::time_point due = first->first.first;
      if (due > Clock::now()) {
        cv_.wait_until(lock, due);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      when_of_.erase(first->first.second);
      by_time_.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;  // release captures outside the lock as well
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> by_time_;
  std::unordered_map<TimerId, Clock::time_point> when_of_;
  TimerId next_id_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Stops and joins the thread when the process's statics are destroyed.
struct Holder {
  std::shared_ptr<TimerQueue> queue = std::make_shared<TimerQueue>();
  ~Holder() { queue->stop(); }
};

TimerQueue& queue() {
  static Holder holder;
  // Keeps the queue itself alive for statics destroyed after the holder.
  static std::shared_ptr<TimerQueue>* keep = new std::shared_ptr<TimerQueue>(holder.queue);
  return **keep;
}

}  // namespace

TimerId schedule_timer(Clock::time_point when, std::function<void()> fn) {
  return queue().add(when, std::move(fn));
}

bool cancel_timer(TimerId id) { return queue().remove(id); }

}  // namespace tv::detail
