/*
 * submit queues work under mu_ and either wakes an idle thread or starts one; each thread runs
 * loop(), taking work FIFO and running it unlocked. stop() marks stopping_ and drops queued work,
 * and shutdown() then joins the threads.
 */
#include "platform/worker_pool.h"

#include <algorithm>

namespace tv::platform {

namespace {
// Set by each pool thread so on_worker_thread() can tell its own threads from others.
thread_local const WorkerPool* current_pool = nullptr;
}

// A ceiling of 0 becomes 1, so queued work always has a thread to run it.
WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(work));
  // Notifies when enough idle threads can take the queue, or when at the ceiling; for example,
  // with 0 idle, 1 queued and 0 threads, a thread starts.
  if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
    cv_.notify_one();
  } else {
    threads_.emplace_back([this] { loop(); });
  }
  return true;
}

void WorkerPool::loop() {
  current_pool = this;
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
}

void WorkerPool::stop() {
  // The dropped work is destroyed after the lock is released, so captures' destructors never run
  // under mu_.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
}

void WorkerPool::shutdown() {
  stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Threads are joined outside the lock because each needs mu_ to see stopping_ and return.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

bool WorkerPool::on_worker_thread() const { return current_pool == this; }

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace tv::platform
