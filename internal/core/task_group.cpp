#include "internal/core/task_group.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tv {

struct TaskGroup::State {
  Context ctx;
  CancelFunc cancel;
  mutable std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // cancel() or join() began: no new tasks
  int running = 0;
  std::vector<std::thread> threads;
};

TaskGroup::TaskGroup(const Context& parent) : state_(std::make_unique<State>()) {
  auto [ctx, cancel] = with_cancel(parent);
  state_->ctx = std::move(ctx);
  state_->cancel = std::move(cancel);
}

TaskGroup::~TaskGroup() { join(); }

bool TaskGroup::spawn(std::string name, std::function<void(const Context&)> fn) {
  State* st = state_.get();
  std::lock_guard lock(st->mu);
  if (st->closed) return false;
  ++st->running;
  try {
    st->threads.emplace_back([st, name = std::move(name), fn = std::move(fn)] {
      // Linux caps thread names at 15 bytes.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      fn(st->ctx);
      // Notified under the lock: once a joiner sees zero, this thread no
      // longer touches the group's state.
      std::lock_guard l(st->mu);
      --st->running;
      st->cv.notify_all();
    });
  } catch (...) {
    --st->running;
    throw;
  }
  return true;
}

void TaskGroup::cancel() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  state_->cancel();
}

void TaskGroup::join() {
  cancel();
  State* st = state_.get();
  std::vector<std::thread> mine;
  {
    std::lock_guard lock(st->mu);
    mine.swap(st->threads);
  }
  for (auto& t : mine) {
    if (t.get_id() == std::this_thread::get_id()) {
      // Joining itself would deadlock; this is a programming error.
      std::fputs("TaskGroup::join called from one of its own tasks\n", stderr);
      std::terminate();
    }
    t.join();
  }
  // A concurrent join() may hold some of the threads: wait for their tasks too.
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [st] { return st->running == 0; });
}

const Context& TaskGroup::context() const { return state_->ctx; }

int TaskGroup::running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace tv
