/*
 * Tells whether a process still runs and waits for it to end. Where the kernel offers a process
 * file descriptor it is preferred, since an exited process reads as ended even before it is
 * reaped; otherwise kill and /proc/PID/stat decide. waitForPIDExit opens one descriptor for the
 * whole wait and uses the same poll both to ask and to pause, so an exit wakes the wait early.
 */
#include "cmd/update-shim/process_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal/core/os_error.h"
#include "internal/text/format.h"

namespace tv::shim {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfd_open with no flags gives a new descriptor, or -1 with errno set by the kernel.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  // Without the syscall number, ENOSYS makes callers take the /proc route.
  errno = ENOSYS;
  return -1;
#endif
}

namespace {

// A process file descriptor becomes readable once the process has exited.
bool pidfdExited(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  // 0 is a timeout, meaning still running; a poll error other than EINTR also reads as not exited.
  return rc > 0;
}

}  // namespace

RunningResult isProcessRunningFromProc(pid_t pid) {
  // EPERM means the process exists but belongs to another user, so it falls through to the stat
  // check.
  if (::kill(pid, 0) != 0 && errno != EPERM) {
    if (errno == ESRCH) return {false, Error()};
    return {false, text::errorf("check process %d: %s", pid, errno_text(errno))};
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return {false, Error()};  // gone since the signal check
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string stat = ss.str();
  // "pid (name) state ...": the name may hold blanks and parentheses.
  std::size_t close = stat.rfind(')');
  // With nothing after ") " there is no state to read, and the process counts as running.
  if (close == std::string::npos || close + 2 >= stat.size()) return {true, Error()};
  // For "123 (a) b) Z 1" rfind finds the last ')', and the character two past it is 'Z', so the
  // process counts as ended.
  return {stat[close + 2] != 'Z', Error()};
}

RunningResult isProcessRunning(pid_t pid) {
  int fd = openPidfd(pid);
  if (fd < 0) {
    // ESRCH from pidfd_open means no such process is left.
    if (errno == ESRCH) return {false, Error()};
    return isProcessRunningFromProc(pid);
  }
  bool exited = pidfdExited(fd, 0);
  ::close(fd);
  return {!exited, Error()};
}

Error waitForPIDExit(pid_t pid, std::chrono::milliseconds limit, Logger& log, std::chrono::milliseconds step) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  // Opened once and asked throughout: a number asked anew each time could
  // name another process once the program's has ended and been reaped.
  int fd = openPidfd(pid);
  // Saved now because later calls overwrite errno. When it is set, r keeps running false, so the
  // first pass ends the wait.
  const bool goneAlready = fd < 0 && errno == ESRCH;
  Error result = text::errorf("timed out waiting for pid %d", pid);
  while (Clock::now() < deadline) {
    RunningResult r;
    if (fd >= 0) {
      r.running = !pidfdExited(fd, 0);
    } else if (!goneAlready) {
      r = isProcessRunningFromProc(pid);
    }
    if (r.error) {
      result = r.error;
      break;
    }
    if (!r.running) {
      log.printf("target pid %d has exited", pid);
      result = Error();
      break;
    }
    // The last pause is cut to what is left of the limit. It may come out negative, so the poll
    // timeout is clamped at 0 and the sleep is skipped.
    auto pause = std::min<Clock::duration>(step, deadline - Clock::now());
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(pause);
    if (fd >= 0) {
      // The poll returns as soon as the process exits, or when the pause ends.
      pidfdExited(fd, static_cast<int>(std::max<long long>(ms.count(), 0)));
    } else if (ms.count() > 0) {
      std::this_thread::sleep_for(ms);
    }
  }
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace tv::shim
