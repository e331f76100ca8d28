#pragma once
// Owns background tasks: each runs on its own thread with a context that the
// group cancels; join() waits for all of them. No task outlives its group.
#include <functional>
#include <memory>
#include <string>

#include "internal/core/context.h"

namespace tv {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Context());
  ~TaskGroup();  // cancel() then join()
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a new thread. After cancel() or join() began, the task is
  // not started and false is returned.
  bool spawn(std::string name, std::function<void(const Context&)> fn);
  void cancel();
  // Cancels, then waits for every task. Safe to call twice; must not be
  // called from one of the group's own tasks.
  void join();
  const Context& context() const;
  int running() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tv
