#pragma once
// A bounded queue of notification work on a few threads of its own. When it
// is full the oldest waiting item is dropped, with a log line naming it:
// under a flood the newest notifications are the ones worth showing, and a
// backlog never grows past the bound however fast frames come.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/worker_pool.h"

namespace tv::app {

class NotificationQueue {
 public:
  // `name` names the queue in its log lines; `workers` items run at once and
  // up to `capacity` more wait.
  NotificationQueue(std::string_view name, std::size_t workers, std::size_t capacity);
  ~NotificationQueue();  // shutdown()
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Queues `work`, dropping the oldest waiting item when the queue is full;
  // false (and `work` dropped) once shut down. `label` names the item in the
  // line its drop logs.
  bool submit(std::string label, std::function<void()> work);
  // Drops what waits, refuses more and waits for what runs. Not from a
  // worker of the queue's own.
  void shutdown();

 private:
  struct Item {
    std::string label;
    std::function<void()> work;
  };
  // Runs waiting items until none is left.
  void drain();

  const std::string name_;
  const std::size_t workers_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::deque<Item> waiting_;   // mu_
  std::size_t draining_ = 0;   // mu_: workers taking items
  bool stopped_ = false;       // mu_
  platform::WorkerPool pool_;
};

}  // namespace tv::app
