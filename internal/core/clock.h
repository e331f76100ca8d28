#pragma once
// Time sources. Three readings matter here:
//  - boot_time: suspend-aware (CLOCK_BOOTTIME). Gap checks that must notice a
//    suspended machine (the realtime watchdog) use this; steady_clock stops
//    during suspend on Linux and would never see it.
//  - monotonic: CLOCK_MONOTONIC, for short throttles and time-outs.
//  - wall: the calendar time, for timestamps and token expiry.
// Code takes a Clock& so tests can substitute FakeClock.
#include <chrono>
#include <functional>
#include <memory>

#include "internal/core/context.h"

namespace tv {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the callback from running if it has not started yet; returns
  // true when it was stopped before running. Never waits for a running callback.
  virtual bool stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Duration boot_time() const = 0;
  virtual Duration monotonic() const = 0;
  virtual WallTime wall() const = 0;
  // Sleeps for `d` (measured on this clock); returns false early when `ctx` is done.
  virtual bool sleep(Duration d, const Context& ctx) = 0;
  // Runs `fn` once, on a background thread, after `d`. Destroying the
  // returned timer stops it. The real clock runs every timer (and every
  // context deadline) on one shared thread: keep `fn` short and never block
  // in it; hand longer work to a task.
  [[nodiscard]] virtual std::unique_ptr<Timer> after(Duration d, std::function<void()> fn) = 0;
};

// The process's real clock.
Clock& real_clock();

// A clock that moves only when told to. Sleepers and timers wake when
// advance() moves past their time; boot_time, monotonic and wall all move
// together unless suspend() says otherwise. Its timers run on the thread that
// calls advance(), so a test sees their effects when advance() returns.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 56));
  ~FakeClock() override;

  Duration boot_time() const override;
  Duration monotonic() const override;
  WallTime wall() const override;
  bool sleep(Duration d, const Context& ctx) override;
  std::unique_ptr<Timer> after(Duration d, std::function<void()> fn) override;

  // Moves every reading forward by `d`, waking sleepers and firing timers due
  // by then, in time order.
  void advance(Duration d);
  // Simulates a suspend of `d`: boot time and wall time move, the monotonic
  // reading does not, and nothing that waits on this clock wakes early.
  void suspend(Duration d);
  // Blocks until at least `n` threads sleep on this clock (for tests that
  // must advance only after a worker started waiting).
  void wait_for_sleepers(int n) const;
  int sleepers() const;
  // The same for timers armed with after() and not yet fired or stopped.
  void wait_for_timers(int n) const;
  int pending_timers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tv
