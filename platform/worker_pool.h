#pragma once
// Threads for bound calls and application-event hooks, which may block on the
// network for seconds and so must never run on the UI thread. The pool grows
// a thread whenever work arrives and none is idle, up to a ceiling; beyond it
// work waits in FIFO order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tv::platform {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 64);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`; false (and `work` dropped) once shutdown began.
  bool submit(std::function<void()> work);
  // Refuses new work and drops work not yet started, without waiting.
  void stop();
  // stop(), then waits for the running work to finish. Must not be called
  // from one of the pool's threads.
  void shutdown();
  bool on_worker_thread() const;
  std::size_t threads() const;

 private:
  void loop();

  const std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tv::platform
