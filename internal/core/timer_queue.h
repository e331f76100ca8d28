#pragma once
// The process's single timer thread. Context deadlines and the real clock's
// after() timers are all served here, so a deadline costs a map entry rather
// than a thread. Callbacks run on the timer thread and must be short: a slow
// callback delays every other timer in the process.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tv::detail {

using TimerId = std::uint64_t;

// Schedules `fn` to run once at `when` (steady clock). Never returns 0.
TimerId schedule_timer(std::chrono::steady_clock::time_point when, std::function<void()> fn);

// Removes a timer that has not started running; returns true when it was
// removed. A timer whose callback already started (or finished) is not
// waited for.
bool cancel_timer(TimerId id);

}  // namespace tv::detail
