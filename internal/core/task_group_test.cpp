#include "internal/core/task_group.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tv {
namespace {

using namespace std::chrono_literals;

// Mappings of /proc/self/maps the size of a new thread's stack: a thread
// that ended and that nobody joined keeps its stack mapped.
std::size_t threadStacks() {
  pthread_attr_t attr;
  std::size_t stackSize = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &stackSize);
  pthread_attr_destroy(&attr);
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos || perms != "rw-p") continue;
    const unsigned long start = std::stoul(range.substr(0, dash), nullptr, 16);
    const unsigned long end = std::stoul(range.substr(dash + 1), nullptr, 16);
    if (end - start == stackSize) ++n;
  }
  return n;
}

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

// A group that lives as long as the program and runs short tasks all along
// keeps no thread of a task that ended; its join still waits for the tasks
// running when it is called.
TEST(TaskGroup, FinishedTasksLeaveNoThreadsBehind) {
  TaskGroup g;
  std::atomic<int> finished{0};
  auto batch = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(g.spawn("short", [&](const Context&) { ++finished; }));
    while (g.running() > 0) std::this_thread::sleep_for(100us);
  };
  for (int round = 0; round < 256; ++round) batch(8);
  // Left: the last batch's threads, which the next spawn joins, and the few
  // stacks of joined threads the thread library keeps for reuse. A stack
  // stayed for every ended task when ended threads were kept: 2,048.
  const std::size_t stacks = threadStacks();
  EXPECT_LT(stacks, 24u) << stacks << " thread stacks mapped with no task running";

  std::atomic<bool> release{false};
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(g.spawn("last", [&, i](const Context&) {
      if (i % 2 == 0) {
        while (!release) std::this_thread::sleep_for(1ms);
      }
      ++finished;
    }));
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  g.join();
  EXPECT_EQ(finished, 256 * 8 + 32);
  EXPECT_EQ(g.running(), 0);
  releaser.join();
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
