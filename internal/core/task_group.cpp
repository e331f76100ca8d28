#include "internal/core/task_group.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tv {

// A program that runs for days spawns many short tasks; an exited thread
// that nobody joins keeps its stack mapped until it is. So each ending task
// moves its thread to the finished ones, which the next spawn joins (they
// have nothing left to do but exit) and join() joins with the rest.
struct TaskGroup::State {
  Context ctx;
  CancelFunc cancel;
  mutable std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // cancel() or join() began: no new tasks
  int running = 0;
  std::map<std::thread::id, std::thread> threads;  // tasks still running
  std::vector<std::thread> finished;                // tasks that ended, threads not yet joined
};

namespace {

// Joins `t` unless it is the calling thread itself, which would deadlock.
void joinOther(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    std::fputs("TaskGroup::join called from one of its own tasks\n", stderr);
    std::terminate();
  }
  t.join();
}

}  // namespace

TaskGroup::TaskGroup(const Context& parent) : state_(std::make_unique<State>()) {
  auto [ctx, cancel] = with_cancel(parent);
  state_->ctx = std::move(ctx);
  state_->cancel = std::move(cancel);
}

TaskGroup::~TaskGroup() { join(); }

bool TaskGroup::spawn(std::string name, std::function<void(const Context&)> fn) {
  State* st = state_.get();
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(st->mu);
    if (st->closed) return false;
    ended.swap(st->finished);
    ++st->running;
    try {
      // The thread files itself under its id only once this lock is
      // released, so it always finds its entry when it ends.
      std::thread t([st, name = std::move(name), fn = std::move(fn)]() mutable {
        // Linux caps thread names at 15 bytes.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        fn(st->ctx);
        // What the task holds is released before the group learns it ended.
        fn = nullptr;
        std::lock_guard l(st->mu);
        auto it = st->threads.find(std::this_thread::get_id());
        // Absent when join() took it: join() joins this thread itself.
        if (it != st->threads.end()) {
          st->finished.push_back(std::move(it->second));
          st->threads.erase(it);
        }
        // Notified under the lock: once a joiner sees zero, this thread no
        // longer touches the group's state.
        --st->running;
        st->cv.notify_all();
      });
      const std::thread::id id = t.get_id();
      st->threads.emplace(id, std::move(t));
    } catch (...) {
      --st->running;
      st->finished = std::move(ended);
      throw;
    }
  }
  for (auto& t : ended) joinOther(t);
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
    mine.swap(st->finished);
    for (auto& [id, t] : st->threads) mine.push_back(std::move(t));
    st->threads.clear();
  }
  for (auto& t : mine) joinOther(t);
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
