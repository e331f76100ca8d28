#include "internal/core/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, JoinWaitsForEveryTask) {
  std::atomic<int> finished{0};
  TaskGroup g;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(g.spawn("worker", [&](const Context&) {
      std::this_thread::sleep_for(5ms);
      ++finished;
    }));
  }
  g.join();
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(g.running(), 0);
  g.join();  // twice is fine
}

TEST(TaskGroup, CancelReachesTasksAndDestructorJoins) {
  std::atomic<int> saw_cancel{0};
  std::atomic<int> started{0};
  {
    TaskGroup g;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(g.spawn("a-rather-long-thread-name", [&](const Context& ctx) {
        ++started;
        ctx.wait();
        if (ctx.err().is(context_canceled())) ++saw_cancel;
      }));
    }
    while (started < 3) std::this_thread::yield();
    EXPECT_EQ(g.running(), 3);
  }  // the destructor cancels and joins
  EXPECT_EQ(saw_cancel, 3);
}

TEST(TaskGroup, SpawnIsRefusedOnceClosed) {
  struct Case {
    const char* name;
    void (*close)(TaskGroup&);
  };
  const Case cases[] = {
      {"cancel", [](TaskGroup& g) { g.cancel(); }},
      {"join", [](TaskGroup& g) { g.join(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskGroup g;
    c.close(g);
    EXPECT_TRUE(g.context().done());
    bool ran = false;
    EXPECT_FALSE(g.spawn("late", [&](const Context&) { ran = true; }));
    g.join();
    EXPECT_FALSE(ran);
  }
}

TEST(TaskGroup, ParentCancellationReachesTasks) {
  auto [parent, cancel] = with_cancel(Context());
  TaskGroup g(parent);
  std::atomic<bool> done{false};
  ASSERT_TRUE(g.spawn("waiter", [&](const Context& ctx) {
    ctx.wait();
    done = true;
  }));
  cancel();
  g.join();
  EXPECT_TRUE(done);
}

TEST(TaskGroup, TasksMaySpawnTasksWhileOpen) {
  TaskGroup g;
  std::atomic<bool> inner{false};
  std::atomic<bool> outer_spawned{false};
  ASSERT_TRUE(g.spawn("outer", [&](const Context&) {
    outer_spawned = g.spawn("inner", [&](const Context&) { inner = true; });
  }));
  while (g.running() > 0) std::this_thread::sleep_for(1ms);
  g.join();
  EXPECT_TRUE(outer_spawned);
  EXPECT_TRUE(inner);
}

TEST(TaskGroup, ConcurrentJoinsBothWaitForAllTasks) {
  TaskGroup g;
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(g.spawn("slow", [&](const Context&) {
      while (!release) std::this_thread::sleep_for(1ms);
      ++finished;
    }));
  }
  std::atomic<int> joined{0};
  std::atomic<bool> early{false};
  auto joiner = [&] {
    g.join();
    if (finished != 4) early = true;
    ++joined;
  };
  std::thread j1(joiner), j2(joiner);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(joined, 0);
  release = true;
  j1.join();
  j2.join();
  EXPECT_FALSE(early);
  EXPECT_EQ(joined, 2);
}

}  // namespace
}  // namespace tv
