#include "cmd/update-shim/caller_state.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cmd/update-shim/process_wait.h"
#include "cmd/update-shim/root_step.h"
#include "internal/core/os_error.h"
#include "internal/text/format.h"

namespace tv::shim {

namespace {

// What the caller's terminal or a closed report stream would deliver: the
// step must not stop or end for them. SIGXFSZ too: a refusal written before
// the caller's file-size limit is replaced fails instead of ending the step.
constexpr int kIgnored[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ};

// The step's own limits: nothing the copy or the installer does may be cut
// short by a limit, a crash leaves no core of root's memory behind, and the
// descriptor limit is the usual one. Raising a limit the caller lowered
// takes CAP_SYS_RESOURCE, which root has outside some containers; without
// it the step refuses before it reads anything.
struct Limit {
  int resource;
  rlim_t value;
  const char* name;
};
constexpr Limit kLimits[] = {
    {RLIMIT_FSIZE, RLIM_INFINITY, "file size"}, {RLIMIT_CPU, RLIM_INFINITY, "CPU time"},
    {RLIMIT_AS, RLIM_INFINITY, "address space"}, {RLIMIT_DATA, RLIM_INFINITY, "data"},
    {RLIMIT_STACK, RLIM_INFINITY, "stack"},     {RLIMIT_NOFILE, 1024, "open files"},
    {RLIMIT_CORE, 0, "core files"},
};

// Linux's I/O priority call has no wrapper: "the process itself" and "no
// class", the default that follows the CPU priority.
constexpr int kIoprioWhoProcess = 1;

// Without a process descriptor, how often the process pkexec started asks
// whether the step has ended.
constexpr int kExitPollMs = 50;

// What a SIGTERM removes in the step. Read by the signal handler only.
volatile sig_atomic_t gArmed = 0;
char gFolder[PATH_MAX];
char gFile[PATH_MAX];

void onTerminate(int) {
  if (gArmed) {
    ::unlink(gFile);
    ::rmdir(gFolder);
  }
  ::_exit(kRootStepFailed);
}

Error setSignals() {
  // Ignoring a signal first discards any the caller left pending, which the
  // empty mask would otherwise deliver at once.
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &action, nullptr);  // SIGKILL and SIGSTOP refuse
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return text::errorf("signal mask: %s", errno_text(errno));
  action.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (std::find(std::begin(kIgnored), std::end(kIgnored), s) == std::end(kIgnored)) ::sigaction(s, &action, nullptr);
  }
  action.sa_handler = onTerminate;
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0) return text::errorf("SIGTERM: %s", errno_text(errno));
  // A timer the caller set survives pkexec and would end the step.
  const itimerval off{};
  for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) ::setitimer(timer, &off, nullptr);
  return {};
}

// Standard input, output and error open (the null device for a closed one,
// which the next file opened would otherwise take, reports and all), every
// other descriptor closed.
Error setDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return path_errno("open", "/dev/null", errno);
    if (null != fd && (::dup2(null, fd) < 0 || ::close(null) != 0)) return text::errorf("dup2: %s", errno_text(errno));
  }
  if (::close_range(3, ~0U, 0) != 0) return text::errorf("close descriptors: %s", errno_text(errno));
  return {};
}

Error setProcess() {
  for (const Limit& limit : kLimits) {
    const rlimit value{limit.value, limit.value};
    if (::setrlimit(limit.resource, &value) != 0) {
      return text::errorf("%s limit: %s", limit.name, errno_text(errno));
    }
  }
  ::umask(022);
  if (::chdir("/") != 0) return path_errno("chdir", "/", errno);
  const sched_param normal{};
  if (::sched_setscheduler(0, SCHED_OTHER, &normal) != 0) return text::errorf("scheduling: %s", errno_text(errno));
  if (::setpriority(PRIO_PROCESS, 0, 0) != 0) return text::errorf("priority: %s", errno_text(errno));
  if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, 0) != 0) {
    return text::errorf("I/O priority: %s", errno_text(errno));
  }
  return {};
}

// The process pkexec started: waits for the step and passes a SIGTERM on
// to it. SIGTERM is blocked here and read from a descriptor, so that it is
// seen whatever call the process is in.
[[noreturn]] void waitForStep(pid_t step, const sigset_t& term) {
  const int signals = ::signalfd(-1, &term, SFD_CLOEXEC);
  const int exited = openPidfd(step);
  while (true) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {exited, POLLIN, 0}};  // -1 is skipped by poll
    ::poll(fds, 2, exited >= 0 ? -1 : kExitPollMs);
    signalfd_siginfo info;
    if ((fds[0].revents & POLLIN) != 0 && ::read(signals, &info, sizeof info) == sizeof info) {
      ::kill(step, SIGTERM);
    }
    int status = 0;
    const pid_t w = ::waitpid(step, &status, WNOHANG);
    if (w == step) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kRootStepFailed);
    if (w < 0 && errno != EINTR) ::_exit(kRootStepFailed);
  }
}

}  // namespace

Error leaveCallerState() {
  if (Error err = setDescriptors()) return err;
  if (Error err = setSignals()) return err;
  if (Error err = setProcess()) return err;
  // A process group's leader (pkexec run from a shell is one) cannot start
  // a session: the step is a new process, which can.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  const pid_t step = ::fork();
  if (step < 0) {
    const int e = errno;
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    return text::errorf("fork: %s", errno_text(e));
  }
  if (step > 0) waitForStep(step, term);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
  if (::setsid() < 0) return text::errorf("setsid: %s", errno_text(errno));
  return {};
}

void removeOnTerminate(const std::string& folder, const std::string& file) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, &old);
  std::snprintf(gFolder, sizeof gFolder, "%s", folder.c_str());
  std::snprintf(gFile, sizeof gFile, "%s", file.c_str());
  gArmed = folder.size() < sizeof gFolder && file.size() < sizeof gFile;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void forgetOnTerminate() { gArmed = 0; }

}  // namespace tv::shim
