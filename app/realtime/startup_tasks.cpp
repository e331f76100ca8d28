/*
 * Runs the two start-up loops through the hooks alone. The token wait polls until an access token
 * exists, then resets the direct-message state and asks once for a connection. The watchdog
 * compares successive boot-clock readings, asks for a recovery restart after a gap above maxGap,
 * and asks for a connection whenever none is current or being made.
 */
#include "app/realtime/startup_tasks.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "internal/text/log.h"

namespace tv::app {

void runTokenWait(const Context& ctx, Clock& clock, Duration step, const RealtimeHooks& hooks) {
  for (;;) {
    // The session is saved by shutdown after every task has ended, so a
    // cancelled wait has nothing left to do.
    if (ctx.done()) return;
    if (!hooks.accessToken().empty()) {
      hooks.resetChatState();
      hooks.startConnect(kTokenValidSource);
      return;
    }
    // A false return from sleep ends the wait without connecting, the same as a cancelled context
    // at the top of the loop.
    if (!clock.sleep(step, ctx)) return;
  }
}

Watchdog::Watchdog(Clock& clock, Duration step, Duration maxGap, RealtimeHooks hooks)
    : clock_(clock), step_(step), maxGap_(maxGap), hooks_(std::move(hooks)) {}

void Watchdog::begin() { previous_ = clock_.boot_time(); }

void Watchdog::pass() {
  const Duration now = clock_.boot_time();
  // With a 5 s step and a 10-minute sleep, the gap is about 605 s, so any maxGap below that
  // triggers the restart; previous_ moves on either way, so one sleep is reported once.
  const Duration gap = now - previous_;
  previous_ = now;
  if (gap > maxGap_ && !hooks_.accessToken().empty()) {
    const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    text::log_printf("[online-ws] watchdog detected suspended timer gap_ms=%d", static_cast<std::int64_t>(gapMs));
    hooks_.restartForRecovery(kTimerGapReason);
  }
  // Runs in the same pass even after a restart, and in passes with no gap, so a socket lost for
  // any reason is asked for again each step.
  if (!hooks_.accessToken().empty() && !hooks_.hasOnlineSocket() && !hooks_.onlineConnecting()) {
    hooks_.startConnect(kWatchdogNilSocketSource);
  }
}

void Watchdog::run(const Context& ctx) {
  begin();
  while (!ctx.done()) {
    pass();
    if (!clock_.sleep(step_, ctx)) return;
  }
}

}  // namespace tv::app
