#include "platform/core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tv::platform {
namespace {

TEST(UiQueue, RunsWorkInPostingOrderAndWakesOncePerBatch) {
  int wakes = 0;
  UiQueue q([&] { ++wakes; });
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) q.post([&, i] { ran.push_back(i); });
  EXPECT_EQ(wakes, 1);
  q.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // Work posted while draining runs in the same drain, after what was there.
  q.post([&] {
    ran.push_back(3);
    q.post([&] { ran.push_back(5); });
  });
  q.post([&] { ran.push_back(4); });
  q.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(wakes, 2);
}

TEST(UiQueue, ClosedQueueDropsWork) {
  UiQueue q([] {});
  bool ran = false;
  q.post([&] { ran = true; });
  q.close();
  EXPECT_FALSE(q.post([&] { ran = true; }));
  q.drain();
  EXPECT_FALSE(ran);
}

TEST(WorkerPool, GrowsSoThatBlockingWorkDoesNotStarveOtherWork) {
  // Eight tasks that each wait for all the others: they finish only when
  // they run at the same time.
  WorkerPool pool(16);
  constexpr int kTasks = 8;
  std::latch all_started(kTasks);
  std::atomic<int> done{0};
  std::promise<void> all_done;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      all_started.count_down();
      all_started.wait();
      if (++done == kTasks) all_done.set_value();
    }));
  }
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.shutdown();
}

TEST(WorkerPool, CeilingQueuesWorkInOrder) {
  WorkerPool pool(1);
  std::vector<int> order;
  std::mutex mu;
  std::promise<void> all;
  for (int i = 0; i < 5; ++i) {
    pool.submit([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      if (i == 4) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, RefusesWorkAfterShutdown) {
  WorkerPool pool;
  pool.shutdown();
  EXPECT_FALSE(pool.submit([] {}));
}

// A core driven by a hand-made UI loop on the test's own thread.
struct LoopCore {
  std::mutex mu;
  std::condition_variable cv;
  bool pending = false, stop = false;
  std::vector<std::string> delivered;
  DesktopCore core{DesktopCore::Hooks{
      .wake = [this] { std::lock_guard l(mu); pending = true; cv.notify_all(); },
      .deliver = [this](const std::string& n, const std::optional<std::string>& p) {
        delivered.push_back(n + "=" + p.value_or("<none>"));
      },
      .stop_loop = [this] { std::lock_guard l(mu); stop = true; cv.notify_all(); },
      .spin_until = [this](const std::function<bool()>& done) {
        while (!done()) core.drain_ui();
      },
  }};
  void loop() {
    core.bind_ui_thread();
    std::unique_lock l(mu);
    while (!stop) {
      cv.wait(l, [&] { return pending || stop; });
      pending = false;
      l.unlock();
      core.drain_ui();
      l.lock();
    }
  }
};

TEST(DesktopCore, WaiterForUiWorkIsReleasedWhenTheLoopEnds) {
  LoopCore lc;
  lc.core.bind_ui_thread();  // the test thread is the UI thread
  std::promise<std::optional<int>> got;
  std::atomic<bool> started{false};
  std::thread worker([&] {
    // Starts UI work that never completes (as a dialog left open).
    got.set_value(lc.core.run_on_ui_async<int>([&](std::function<void(int)>) { started = true; }));
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!started && std::chrono::steady_clock::now() < deadline) {
    lc.core.drain_ui();
    std::this_thread::yield();
  }
  ASSERT_TRUE(started);
  lc.core.quit();
  lc.core.finish(nullptr);
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(fut.get().has_value());
  worker.join();
  // After the end, UI work is refused at once rather than waited for.
  std::optional<int> late;
  std::thread([&] { late = lc.core.run_on_ui<int>([] { return 1; }); }).join();
  EXPECT_FALSE(late.has_value());
}

TEST(DesktopCore, QuitFromAWorkerWaitsForTheUiAndQuitOnTheUiIsInline) {
  LoopCore lc;
  std::thread ui([&] { lc.loop(); });
  std::promise<void> quit_returned;
  ASSERT_TRUE(lc.core.run_on_worker([&] {
    lc.core.quit();
    quit_returned.set_value();
  }));
  ASSERT_EQ(quit_returned.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ui.join();  // the loop really ended
  EXPECT_TRUE(lc.core.quitting());

  LoopCore inline_case;
  inline_case.core.bind_ui_thread();
  inline_case.core.quit();  // would hang if it waited for its own thread
  EXPECT_TRUE(inline_case.stop);
  inline_case.core.finish(nullptr);
}

TEST(DesktopCore, ShutdownHookRunsOnce) {
  LoopCore lc;
  lc.core.bind_ui_thread();
  int runs = 0;
  lc.core.finish([&] { ++runs; });
  lc.core.finish([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(lc.core.finished());
}

TEST(DesktopCore, CallsRunOffTheUiThreadAndFailuresCarryTheirText) {
  LoopCore lc;
  lc.core.bind_ui_thread();
  std::thread::id ui_id = std::this_thread::get_id();
  lc.core.bindings().add("T", "Where", [&](const CallArgs&) {
    return CallResult::success(std::this_thread::get_id() == ui_id ? "\"ui\"" : "\"worker\"");
  });
  lc.core.bindings().add("T", "Throws", [](const CallArgs&) -> CallResult { throw std::runtime_error("boom"); });
  lc.core.bindings().add("T", "Fails", [](const CallArgs&) { return CallResult::failure("no such guild"); });
  ASSERT_TRUE(lc.core.bindings().seal().ok());

  auto call = [&](CallTarget t) {
    std::promise<CallResult> p;
    lc.core.dispatch_call(std::move(t), {}, [&](CallResult r) { p.set_value(std::move(r)); });
    auto f = p.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return f.get();
  };
  struct Case {
    CallTarget target;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {std::string("T.Where"), true, "\"worker\""},
      {std::string("T.Throws"), false, "T.Throws: boom"},
      {std::string("T.Fails"), false, "no such guild"},
      {std::string("T.Nope"), false, "unknown bound operation T.Nope"},
      {operation_id("T.Fails"), false, "no such guild"},
  };
  for (const auto& c : cases) {
    CallResult r = call(c.target);
    EXPECT_EQ(r.ok, c.ok) << describe(c.target);
    EXPECT_EQ(r.value, c.value) << describe(c.target);
  }
  lc.core.finish(nullptr);
  CallResult late = call(std::string("T.Where"));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.value, "the application is shutting down");
}

// The page starts loading before the program has bound its services: what
// it calls meanwhile waits for the table and is answered from it.
TEST(DesktopCore, CallsBeforeTheTableIsSealedWaitForIt) {
  struct Case {
    const char* name;
    bool duplicate;  // the table fails to seal
    CallTarget target;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {"bound by name", false, std::string("T.Echo"), true, "[\"a\"]"},
      {"bound by identifier", false, operation_id("T.Echo"), true, "[\"a\"]"},
      {"never bound", false, std::string("T.Nope"), false, "unknown bound operation T.Nope"},
      {"table refused", true, std::string("T.Echo"), false, "bound operation T.Echo registered twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopCore lc;
    lc.core.bind_ui_thread();
    std::promise<CallResult> answered;
    lc.core.dispatch_call(c.target, {"\"a\""}, [&](CallResult r) { answered.set_value(std::move(r)); });
    auto got = answered.get_future();
    EXPECT_EQ(got.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered before sealing";
    lc.core.bindings().add("T", "Echo", [](const CallArgs& args) { return CallResult::success("[" + args[0] + "]"); });
    if (c.duplicate) lc.core.bindings().add("T", "Echo", [](const CallArgs&) { return CallResult::success("1"); });
    EXPECT_EQ(static_cast<bool>(lc.core.seal_bindings()), c.duplicate);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    CallResult r = got.get();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value.substr(0, c.value.size()), c.value);
    lc.core.finish(nullptr);
  }
}

}  // namespace
}  // namespace tv::platform

namespace tv::platform {
namespace {

// A page that takes its time with every event, on a UI thread of its own.
struct SlowPage {
  std::mutex mu;
  std::condition_variable cv;
  bool pending = false, stop = false;
  std::vector<std::string> seen;  // mu
  DesktopCore core{
      DesktopCore::Hooks{
          .wake = [this] { std::lock_guard l(mu); pending = true; cv.notify_all(); },
          .deliver = [this](const std::string& n, const std::optional<std::string>&) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard l(mu);
            seen.push_back(n);
          },
          .stop_loop = [this] { std::lock_guard l(mu); stop = true; cv.notify_all(); },
          .spin_until = [this](const std::function<bool()>& done) {
            while (!done()) core.drain_ui();
          },
      },
      64, LaneLimits{}, UiQueue::Bound{.events = 50, .bytes = 256 * 1024}};
  std::thread ui{[this] {
    core.bind_ui_thread();
    std::unique_lock l(mu);
    while (!stop) {
      cv.wait(l, [&] { return pending || stop; });
      pending = false;
      l.unlock();
      core.drain_ui();
      l.lock();
    }
  }};
  ~SlowPage() {
    core.quit();
    ui.join();
    core.finish(nullptr);
  }
  std::size_t count() {
    std::lock_guard l(mu);
    return seen.size();
  }
};

// A producer that waits for room before each burst (as the realtime reader
// does before each read) never grows the queue past its bound by more than
// one burst; every event arrives, in order; and a call's result posted
// while the queue is full is taken at once.
TEST(UiQueueBound, SlowPageHoldsTheProducerBackAndKeepsEveryEventInOrder) {
  SlowPage page;
  constexpr int kBursts = 300;
  constexpr int kPerBurst = 3;
  const std::string payload(16 * 1024, 'x');
  std::atomic<bool> result_posted{false};
  std::thread reader([&] {
    for (int i = 0; i < kBursts; ++i) {
      page.core.wait_for_room({});
      for (int j = 0; j < kPerBurst; ++j) page.core.emit_event("e" + std::to_string(i * kPerBurst + j), payload);
      if (i == kBursts / 2) {
        // The queue is at its bound now; a result does not wait for room.
        EXPECT_TRUE(page.core.post([] {}));
        result_posted = true;
      }
    }
  });
  reader.join();
  EXPECT_TRUE(result_posted);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (page.count() < kBursts * kPerBurst && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  UiQueue::Stats st = page.core.page_queue();
  const std::size_t per_event = payload.size() + 64 + 8;
  EXPECT_LE(st.peak_events, 50u + kPerBurst);
  EXPECT_LE(st.peak_bytes, 256u * 1024 + kPerBurst * per_event);
  EXPECT_GE(st.peak_bytes, 256u * 1024);  // it really was full: the producer was held back
  std::lock_guard l(page.mu);
  ASSERT_EQ(page.seen.size(), static_cast<std::size_t>(kBursts * kPerBurst));
  for (int i = 0; i < kBursts * kPerBurst; ++i) ASSERT_EQ(page.seen[i], "e" + std::to_string(i));
}

// A waiter is let go when the queue closes or its own stop holds.
TEST(UiQueueBound, WaitersAreReleasedByCloseAndStop) {
  UiQueue q([] {}, UiQueue::Bound{.events = 1, .bytes = 1024});
  ASSERT_TRUE(q.post_counted([] {}, 10));
  std::atomic<bool> stop{false};
  std::thread stopped([&] { q.wait_for_room([&] { return stop.load(); }); });
  std::thread closed([&] { q.wait_for_room({}); });
  stop = true;
  stopped.join();
  q.close();
  closed.join();
  EXPECT_EQ(q.stats().events, 0u);
}

}  // namespace
}  // namespace tv::platform
