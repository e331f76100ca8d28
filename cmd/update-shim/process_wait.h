#pragma once
// Waiting for the desktop program's process to end before its files are
// replaced.
#include <sys/types.h>

#include <chrono>

#include "cmd/update-shim/shim_log.h"
#include "internal/core/error.h"

namespace tv::shim {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(180);
inline constexpr std::chrono::milliseconds kWaitStep = std::chrono::milliseconds(500);

// A descriptor that becomes readable once process `pid` has exited, or -1
// (errno set) where the kernel offers none or the process is gone.
int openPidfd(pid_t pid);

struct RunningResult {
  bool running = false;
  Error error;
};

// Through a process file descriptor when the kernel offers one (a process
// that exited reads as ended even before anyone reaped it); otherwise
// isProcessRunningFromProc.
RunningResult isProcessRunning(pid_t pid);
// kill(pid, 0) (a process of another user counts as running) and the state
// in /proc/PID/stat, where "Z", an exit nobody reaped yet, counts as ended.
RunningResult isProcessRunningFromProc(pid_t pid);

// Asks at once, then after each step (woken early when the process ends)
// until `limit` has passed: "target pid %d has exited" is logged on success,
// "timed out waiting for pid %d" is the error after the limit.
Error waitForPIDExit(pid_t pid, std::chrono::milliseconds limit, Logger& log,
                     std::chrono::milliseconds step = kWaitStep);

}  // namespace tv::shim
