/*
 * Provides the process-wide real clock and a manual FakeClock for tests. The real clock reads
 * CLOCK_BOOTTIME, CLOCK_MONOTONIC and the system clock, and delegates timers to the timer queue.
 * FakeClock keeps all its state in one mutex-guarded shared State. sleep and after register
 * entries keyed by due monotonic offset and arrival number, and advance releases them in that
 * order while moving the monotonic reading forward. Timer handles stop on destruction; a FakeTimer
 * holds the State only weakly.
 */
#include "internal/core/clock.h"

#include <time.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "internal/core/timer_queue.h"

namespace tv {
namespace {

// CLOCK_BOOTTIME keeps counting through system suspend while CLOCK_MONOTONIC does not, which is
// the difference between boot_time and monotonic.
Duration read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class RealTimer final : public Timer {
 public:
  explicit RealTimer(detail::TimerId id) : id_(id) {}
  ~RealTimer() override { stop(); }
  // An id of 0 marks a stopped timer, so a second stop, including the one from the destructor,
  // returns false without touching the queue.
  bool stop() override {
    if (id_ == 0) return false;
    bool stopped = detail::cancel_timer(id_);
    id_ = 0;
    return stopped;
  }

 private:
  detail::TimerId id_;
};

class RealClock final : public Clock {
 public:
  Duration boot_time() const override { return read_clock(CLOCK_BOOTTIME); }
  Duration monotonic() const override { return read_clock(CLOCK_MONOTONIC); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }

  bool sleep(Duration d, const Context& ctx) override {
    if (ctx.done()) return false;
    if (d <= Duration::zero()) return true;
    return !ctx.wait_for(d);
  }

  std::unique_ptr<Timer> after(Duration d, std::function<void()> fn) override {
    auto now = std::chrono::steady_clock::now();
    // Deadlines that would pass time_point::max are clamped to it, and negative delays count as
    // zero, so huge or negative durations cannot overflow.
    auto room = std::chrono::steady_clock::time_point::max() - now;
    auto when = d >= room ? std::chrono::steady_clock::time_point::max()
                          : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::max(d, Duration::zero()));
    return std::make_unique<RealTimer>(detail::schedule_timer(when, std::move(fn)));
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

// Time is kept as offsets from the start. Everything that waits (sleepers and
// timers) waits on the monotonic reading, like the real clock's waits, which
// is why a suspend wakes nobody.
struct FakeClock::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  WallTime start;
  Duration mono{0};
  Duration suspended{0};  // added to boot time and wall time only
  // Number of threads currently blocked inside sleep; wait_for_sleepers waits on it.
  int sleeping = 0;
  // A shared arrival counter for sleepers and timers, so ties at the same due time keep their
  // order across both maps.
  std::uint64_t seq = 0;

  struct Waiter {
    bool is_timer = false;
    bool woken = false;  // sleepers
    std::function<void()> fn;  // timers
  };
  // Keyed by (due monotonic offset, arrival order): equal times keep FIFO order.
  std::map<std::pair<Duration, std::uint64_t>, Waiter*> sleepers_by_due;
  std::map<std::pair<Duration, std::uint64_t>, std::function<void()>> timers;
};

namespace {

class FakeTimer final : public Timer {
 public:
  // The stopper returns true only if it removed a still-pending timer; it is cleared after one
  // use.
  explicit FakeTimer(std::function<bool()> stopper) : stopper_(std::move(stopper)) {}
  ~FakeTimer() override { stop(); }
  bool stop() override {
    if (!stopper_) return false;
    bool r = stopper_();
    stopper_ = nullptr;
    return r;
  }

 private:
  std::function<bool()> stopper_;
};

}  // namespace

FakeClock::FakeClock(WallTime start) : state_(std::make_shared<State>()) { state_->start = start; }

FakeClock::~FakeClock() = default;

Duration FakeClock::boot_time() const {
  std::lock_guard lock(state_->mu);
  return state_->mono + state_->suspended;
}

Duration FakeClock::monotonic() const {
  std::lock_guard lock(state_->mu);
  return state_->mono;
}

WallTime FakeClock::wall() const {
  std::lock_guard lock(state_->mu);
  return state_->start + std::chrono::duration_cast<WallTime::duration>(state_->mono + state_->suspended);
}

bool FakeClock::sleep(Duration d, const Context& ctx) {
  if (ctx.done()) return false;
  if (d <= Duration::zero()) return true;
  auto st = state_;
  // Subscribed before taking the clock's lock: the callback takes it too.
  auto sub = ctx.on_done([st] {
    std::lock_guard lock(st->mu);
    st->cv.notify_all();
  });
  State::Waiter me;
  bool finished;
  {
    std::unique_lock lock(st->mu);
    // The Waiter lives on this stack frame. The map holds only a pointer, which advance removes
    // when waking it, or which this thread removes itself when the context ends first.
    auto key = std::make_pair(st->mono + d, ++st->seq);
    st->sleepers_by_due.emplace(key, &me);
    ++st->sleeping;
    st->cv.notify_all();  // wait_for_sleepers
    st->cv.wait(lock, [&] { return me.woken || ctx.done(); });
    --st->sleeping;
    finished = me.woken;
    // When woken, advance has already erased the entry; when cancelled, it must be erased here
    // before me goes out of scope.
    if (!finished) st->sleepers_by_due.erase(key);
  }
  // True only when advance reached the due time; false when the context ended first.
  return finished;
}

std::unique_ptr<Timer> FakeClock::after(Duration d, std::function<void()> fn) {
  auto st = state_;
  std::pair<Duration, std::uint64_t> key;
  {
    std::lock_guard lock(st->mu);
    key = std::make_pair(st->mono + std::max(d, Duration::zero()), ++st->seq);
    st->timers.emplace(key, std::move(fn));
    st->cv.notify_all();
  }
  // A timer handle that outlives the clock finds the State gone and returns false instead of
  // touching freed memory.
  std::weak_ptr<State> weak = st;
  return std::make_unique<FakeTimer>([weak, key] {
    auto s = weak.lock();
    if (!s) return false;
    std::lock_guard lock(s->mu);
    return s->timers.erase(key) > 0;
  });
}

void FakeClock::advance(Duration d) {
  auto st = state_;
  std::unique_lock lock(st->mu);
  // Negative advances are treated as zero, so monotonic time never moves back.
  const Duration target = st->mono + std::max(d, Duration::zero());
  for (;;) {
    auto s = st->sleepers_by_due.begin();
    auto t = st->timers.begin();
    bool have_s = s != st->sleepers_by_due.end() && s->first.first <= target;
    bool have_t = t != st->timers.end() && t->first.first <= target;
    if (!have_s && !have_t) break;
    // Full keys are compared, so with equal due times the earlier arrival goes first, whether
    // sleeper or timer. Example: timers due at 5 and 10 with advance(7) fire the first at mono 5,
    // then leave mono at 7.
    if (have_s && (!have_t || s->first < t->first)) {
      // max keeps mono from moving back when an entry is due earlier than the current reading, as
      // with a timer armed with zero delay.
      st->mono = std::max(st->mono, s->first.first);
      s->second->woken = true;
      st->sleepers_by_due.erase(s);
      st->cv.notify_all();
      continue;
    }
    st->mono = std::max(st->mono, t->first.first);
    auto fn = std::move(t->second);
    st->timers.erase(t);
    // Timers run on the advancing thread, with the clock unlocked so they may
    // read it, arm new timers (due now or later in this advance) or stop others.
    lock.unlock();
    if (fn) fn();
    fn = nullptr;
    lock.lock();
  }
  // Ends at the target even when nothing was due in between.
  st->mono = std::max(st->mono, target);
}

// Only suspended grows, so boot_time and wall jump forward while sleepers and timers, keyed on
// mono, stay put.
void FakeClock::suspend(Duration d) {
  std::lock_guard lock(state_->mu);
  state_->suspended += std::max(d, Duration::zero());
}

// Relies on the notify in sleep; lets a test advance only once n threads are actually waiting.
void FakeClock::wait_for_sleepers(int n) const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->sleeping >= n; });
}

// Counts pending timers, which are woken by the notify in after; stopped or fired timers lower the
// count.
void FakeClock::wait_for_timers(int n) const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return static_cast<int>(state_->timers.size()) >= n; });
}

int FakeClock::pending_timers() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->timers.size());
}

int FakeClock::sleepers() const {
  std::lock_guard lock(state_->mu);
  return state_->sleeping;
}

}  // namespace tv
