#pragma once
// The two background tasks that start-up runs beside the notification
// set-up: the token wait, which opens the realtime socket once a valid access
// token exists, and the watchdog, which reopens a missing socket and restarts
// it after the machine slept. They reach the session and the socket slot only
// through these hooks, which App binds to its own operations.
#include <functional>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/context.h"

namespace tv::app {

struct RealtimeHooks {
  std::function<std::string()> accessToken;                  // GetAccessToken
  std::function<bool()> hasOnlineSocket;                     // getOnlineWS() != null
  std::function<bool()> onlineConnecting;                    // isOnlineWSConnecting
  std::function<void(std::string_view)> startConnect;        // startOnlineWSConnect(source)
  std::function<void(std::string_view)> restartForRecovery;  // restartOnlineWSForRecovery(reason)
  std::function<void()> resetChatState;                      // the direct-message state
};

// Source labels and reasons these tasks report.
inline constexpr std::string_view kTokenValidSource = "startup_token_valid";
inline constexpr std::string_view kWatchdogNilSocketSource = "startup_watchdog_nil_socket";
inline constexpr std::string_view kTimerGapReason = "timer_gap";

// Polls for an access token every `step` until one exists, then resets the
// direct-message state and requests a realtime connection once. Returns
// without connecting when `ctx` ends first.
void runTokenWait(const Context& ctx, Clock& clock, Duration step, const RealtimeHooks& hooks);

// The watchdog. The gap between passes is measured on the suspend-aware boot
// clock: the monotonic clock stops while the machine sleeps and would never
// show the gap.
class Watchdog {
 public:
  Watchdog(Clock& clock, Duration step, Duration maxGap, RealtimeHooks hooks);
  // Takes the first reference time (the moment the task starts).
  void begin();
  // One pass: restart after a long gap, open a missing socket.
  void pass();
  // begin, then pass and sleep `step` until `ctx` ends.
  void run(const Context& ctx);

 private:
  Clock& clock_;
  Duration step_;
  Duration maxGap_;
  RealtimeHooks hooks_;
  Duration previous_{};
};

}  // namespace tv::app
