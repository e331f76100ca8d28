/*
 * submit appends work and starts a drain loop on the pool while fewer than workers_ loops are
 * running. Each loop takes items one at a time until none waits or the queue is stopped. draining_
 * counts those loops, and every change to it happens under mu_ together with the look at waiting_.
 */
#include "app/notifications/notification_queue.h"

#include <optional>
#include <utility>

#include "internal/text/log.h"

namespace tv::app {

NotificationQueue::NotificationQueue(std::string_view name, std::size_t workers, std::size_t capacity)
    : name_(name), workers_(workers), capacity_(capacity), pool_(workers) {}

NotificationQueue::~NotificationQueue() { shutdown(); }

bool NotificationQueue::submit(std::string label, std::function<void()> work) {
  std::optional<std::string> dropped;
  bool startWorker = false;
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    // The bound counts waiting items only: with capacity 2 and A, B waiting, submitting C drops A.
    if (waiting_.size() >= capacity_) {
      dropped = std::move(waiting_.front().label);
      waiting_.pop_front();
    }
    waiting_.push_back({std::move(label), std::move(work)});
    waiting = waiting_.size();
    if (draining_ < workers_) {
      ++draining_;
      startWorker = true;
    }
  }
  if (dropped && dropped->empty()) {
    text::log_printf("[notify] %s queue full: oldest waiting notification dropped waiting=%d", name_, waiting);
  } else if (dropped) {
    text::log_printf("[notify] %s queue full: oldest waiting notification dropped id=%s waiting=%d", name_, *dropped,
                     waiting);
  }
  // If the pool refuses the task, the count is undone and the item stays queued for the next drain
  // loop.
  if (startWorker && !pool_.submit([this] { drain(); })) {
    std::lock_guard lock(mu_);
    --draining_;
  }
  return true;
}

void NotificationQueue::drain() {
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mu_);
      // The empty check and the release of the count happen under one lock, so a submit never
      // finds a slot held by a loop that is about to exit.
      if (stopped_ || waiting_.empty()) {
        --draining_;
        return;
      }
      item = std::move(waiting_.front());
      waiting_.pop_front();
    }
    item.work();
  }
}

void NotificationQueue::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    waiting_.clear();
  }
  pool_.shutdown();
}

}  // namespace tv::app
