#include "internal/core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/timer_queue.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;

// Waits (bounded) for a flag set by another thread.
bool eventually(const std::atomic<bool>& flag) {
  auto until = std::chrono::steady_clock::now() + kBound;
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return flag;
}

TEST(RealClock, ReadingsAreConsistent) {
  Clock& c = real_clock();
  // The boot clock counts suspends on top of the monotonic one, so a boot
  // reading taken after a monotonic one is never behind it, however long this
  // thread is descheduled between the two reads.
  Duration mono = c.monotonic();
  Duration boot = c.boot_time();
  EXPECT_GE(boot, mono);
  EXPECT_GT(mono, Duration::zero());
  auto wall = c.wall();
  EXPECT_LT(std::chrono::abs(wall - std::chrono::system_clock::now()), 5s);
  EXPECT_GE(c.monotonic(), mono);
}

TEST(RealClock, SleepRunsItsCourse) {
  Clock& c = real_clock();
  Duration start = c.monotonic();
  EXPECT_TRUE(c.sleep(5ms, Context()));
  EXPECT_GE(c.monotonic() - start, 5ms);
  EXPECT_TRUE(c.sleep(0ns, Context()));
  EXPECT_TRUE(c.sleep(-1s, Context()));
}

TEST(RealClock, SleepEndsEarlyOnCancel) {
  auto [ctx, cancel] = with_cancel(Context());
  std::atomic<bool> returned{false};
  bool result = true;
  std::thread sleeper([&, c = ctx] {
    result = real_clock().sleep(1h, c);
    returned = true;
  });
  cancel();
  ASSERT_TRUE(eventually(returned));
  sleeper.join();
  EXPECT_FALSE(result);
  // Already done: no sleep at all, even for zero.
  EXPECT_FALSE(real_clock().sleep(0ns, ctx));
}

TEST(RealClock, TimerFiresOnce) {
  std::atomic<bool> fired{false};
  std::atomic<int> runs{0};
  auto t = real_clock().after(1ms, [&] {
    ++runs;
    fired = true;
  });
  ASSERT_TRUE(eventually(fired));
  EXPECT_FALSE(t->stop());  // already ran
  EXPECT_EQ(runs, 1);
}

// Holds the shared timer thread inside a callback until released, so that
// timers armed meanwhile are all due before any of them can run.
class TimerThreadHold {
 public:
  TimerThreadHold() {
    // Shared with the callback: a timer's stop() never waits for a running
    // callback, so the flags must outlive this object.
    timer_ = real_clock().after(0ns, [f = flags_] {
      f->entered = true;
      while (!f->release) std::this_thread::sleep_for(1ms);
    });
    EXPECT_TRUE(eventually(flags_->entered));
  }
  ~TimerThreadHold() { flags_->release = true; }

 private:
  struct Flags {
    std::atomic<bool> entered{false}, release{false};
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
  std::unique_ptr<Timer> timer_;
};

TEST(RealClock, StoppedOrDestroyedTimerNeverFires) {
  std::atomic<int> runs{0};
  std::atomic<bool> witness{false};
  std::unique_ptr<Timer> w;
  {
    TimerThreadHold hold;
    auto stopped = real_clock().after(0ns, [&] { ++runs; });
    EXPECT_TRUE(stopped->stop());
    EXPECT_FALSE(stopped->stop());
    { auto dropped = real_clock().after(0ns, [&] { ++runs; }); }
    // Due no earlier than the stopped ones and armed after them: it runs after
    // them if they were still queued.
    w = real_clock().after(0ns, [&] { witness = true; });
  }
  ASSERT_TRUE(eventually(witness));
  EXPECT_EQ(runs, 0);
}

TEST(RealClock, TimersFireInTimeOrderNotArmingOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<bool> last{false};
  // Absolute due times and a held timer thread: how long arming takes on a
  // loaded machine cannot change the outcome.
  const auto base = std::chrono::steady_clock::now();
  {
    TimerThreadHold hold;
    for (auto [id, offset] : {std::pair{3, 3ms}, std::pair{1, 1ms}, std::pair{2, 2ms}}) {
      const int i = id;  // clang 14 cannot capture a structured binding
      detail::schedule_timer(base + offset, [&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
        if (order.size() == 3) last = true;
      });
    }
  }
  ASSERT_TRUE(eventually(last));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(FakeClock, ReadingsMoveTogetherOnAdvance) {
  const WallTime start = WallTime{} + std::chrono::hours(1000);
  FakeClock c(start);
  EXPECT_EQ(c.wall(), start);
  Duration boot = c.boot_time(), mono = c.monotonic();
  c.advance(90s);
  EXPECT_EQ(c.boot_time() - boot, 90s);
  EXPECT_EQ(c.monotonic() - mono, 90s);
  EXPECT_EQ(c.wall() - start, 90s);
  c.advance(-5s);  // time never runs backwards
  EXPECT_EQ(c.monotonic() - mono, 90s);
}

TEST(FakeClock, SuspendMovesBootAndWallButNotMonotonic) {
  FakeClock c;
  auto wall = c.wall();
  Duration boot = c.boot_time(), mono = c.monotonic();
  std::atomic<bool> fired{false};
  auto t = c.after(10s, [&] { fired = true; });
  c.suspend(1h);
  EXPECT_EQ(c.boot_time() - boot, 1h);
  EXPECT_EQ(c.wall() - wall, 1h);
  EXPECT_EQ(c.monotonic(), mono);
  EXPECT_FALSE(fired);
  c.advance(10s);
  EXPECT_TRUE(fired);
  EXPECT_EQ(c.boot_time() - boot, 1h + 10s);
}

TEST(FakeClock, TimersFireInTimeOrderAtTheirOwnTime) {
  FakeClock c;
  const Duration t0 = c.monotonic();
  std::vector<std::pair<std::string, Duration>> seen;
  std::vector<std::unique_ptr<Timer>> timers;
  std::unique_ptr<Timer> chained;
  auto arm = [&](std::string name, Duration d) {
    timers.push_back(c.after(d, [&, name] { seen.emplace_back(name, c.monotonic() - t0); }));
  };
  arm("c", 30s);
  arm("a", 10s);
  arm("b1", 20s);
  arm("b2", 20s);  // same time: arming order
  arm("late", 61s);
  // A timer armed by a timer fires in the same advance when it falls due in range.
  timers.push_back(c.after(15s, [&] {
    seen.emplace_back("arm", c.monotonic() - t0);
    chained = c.after(10s, [&] { seen.emplace_back("chained", c.monotonic() - t0); });
  }));
  c.advance(60s);
  std::vector<std::pair<std::string, Duration>> want = {
      {"a", 10s}, {"arm", 15s}, {"b1", 20s}, {"b2", 20s}, {"chained", 25s}, {"c", 30s}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(c.monotonic() - t0, 60s);
  EXPECT_EQ(c.pending_timers(), 1);
  c.advance(1s);  // due exactly at the new time
  EXPECT_EQ(seen.back(), std::make_pair(std::string("late"), Duration(61s)));
  EXPECT_EQ(c.pending_timers(), 0);
}

TEST(FakeClock, StoppedTimersDoNotFire) {
  FakeClock c;
  int runs = 0;
  auto a = c.after(1s, [&] { ++runs; });
  auto b = c.after(2s, [&] { ++runs; });
  EXPECT_EQ(c.pending_timers(), 2);
  EXPECT_TRUE(a->stop());
  b.reset();
  EXPECT_EQ(c.pending_timers(), 0);
  c.advance(5s);
  EXPECT_EQ(runs, 0);
  auto fired = c.after(1s, [&] { ++runs; });
  c.advance(1s);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(fired->stop());
}

TEST(FakeClock, TimerOutlivingItsClockCanBeStopped) {
  std::unique_ptr<Timer> t;
  {
    FakeClock c;
    t = c.after(1s, [] {});
  }
  EXPECT_FALSE(t->stop());
}

TEST(FakeClock, SleepersWakeWhenAdvancedPastTheirTime) {
  FakeClock c;
  std::atomic<bool> short_done{false}, long_done{false};
  bool short_result = false, long_result = false;
  std::thread s([&] {
    short_result = c.sleep(5s, Context());
    short_done = true;
  });
  std::thread l([&] {
    long_result = c.sleep(20s, Context());
    long_done = true;
  });
  c.wait_for_sleepers(2);
  c.advance(4s);
  c.suspend(1h);  // a suspend wakes nobody
  EXPECT_EQ(c.sleepers(), 2);
  c.advance(1s);
  s.join();
  EXPECT_TRUE(short_result);
  EXPECT_FALSE(long_done);
  c.wait_for_sleepers(1);
  c.advance(15s);
  l.join();
  EXPECT_TRUE(long_result);
  EXPECT_EQ(c.sleepers(), 0);
}

TEST(FakeClock, SleepEndsOnCancel) {
  FakeClock c;
  auto [ctx, cancel] = with_cancel(Context());
  bool result = true;
  std::thread t([&, cx = ctx] { result = c.sleep(1h, cx); });
  c.wait_for_sleepers(1);
  cancel();
  t.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(c.sleepers(), 0);
  // The cancelled sleeper left nothing behind that a later advance could trip on.
  c.advance(2h);
  EXPECT_FALSE(c.sleep(1s, ctx));
  EXPECT_TRUE(c.sleep(0s, Context()));
}

TEST(FakeClock, WaitForTimersSeesTimersArmedElsewhere) {
  FakeClock c;
  std::atomic<bool> fired{false};
  std::unique_ptr<Timer> timer;
  std::thread worker([&] { timer = c.after(3s, [&] { fired = true; }); });
  c.wait_for_timers(1);
  worker.join();
  c.advance(3s);
  EXPECT_TRUE(fired);
}

TEST(FakeClock, ManySleepersAndTimersUnderOneAdvance) {
  FakeClock c;
  constexpr int kSleepers = 8;
  std::vector<std::thread> ts;
  std::atomic<int> woke{0};
  for (int i = 0; i < kSleepers; ++i) {
    ts.emplace_back([&, i] {
      if (c.sleep(std::chrono::seconds(i + 1), Context())) ++woke;
    });
  }
  std::atomic<int> fired{0};
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < 8; ++i) timers.push_back(c.after(std::chrono::seconds(i), [&] { ++fired; }));
  c.wait_for_sleepers(kSleepers);
  c.advance(std::chrono::seconds(kSleepers));
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, kSleepers);
  EXPECT_EQ(fired, 8);
}

}  // namespace
}  // namespace tv
