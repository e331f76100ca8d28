#include "cmd/update-shim/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cmd/update-shim/process_wait.h"
#include "internal/core/spawn_signals.h"
#include "internal/text/format.h"

extern char** environ;

namespace tv::shim {

namespace {

using Clock = std::chrono::steady_clock;

// Without a process descriptor, how often the program is asked whether it
// has exited.
constexpr int kExitPollMs = 50;
// The most read of one stream at a time: after the exit, what is still
// buffered is read, but what a process left behind keeps writing is not.
constexpr std::size_t kDrainBytes = 1 << 20;

void keepTail(std::string& kept, const char* data, std::size_t n) {
  kept.append(data, n);
  if (kept.size() > kOutputTail) kept.erase(0, kept.size() - kOutputTail);
}

std::vector<char*> pointers(std::vector<std::string>& owned) {
  std::vector<char*> out;
  for (std::string& s : owned) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Feeds the program's standard input: the given bytes, then the file. The
// socket is written without waiting and without SIGPIPE: a program that
// ends or stops reading ends the feeding, never the caller.
struct Feeder {
  int socket = -1;
  std::string pending;
  int file = -1;

  bool active() const { return socket >= 0; }
  void step() {
    if (pending.empty() && file >= 0) {
      char buf[64 * 1024];
      ssize_t n;
      while ((n = ::read(file, buf, sizeof buf)) < 0 && errno == EINTR) {
      }
      if (n > 0) pending.assign(buf, static_cast<std::size_t>(n));
      if (n <= 0) file = -1;
    }
    if (pending.empty()) {
      closeFd(socket);  // all of it sent: the program reads its end
      return;
    }
    const ssize_t n = ::send(socket, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
    } else if (errno != EAGAIN && errno != EINTR) {
      closeFd(socket);  // the program closed its input
    }
  }
};

// Reads what is there now, at most kDrainBytes, without waiting; false at
// the end or on an error.
bool readAvailable(int fd, std::string& kept) {
  char buf[8192];
  for (std::size_t read = 0; read < kDrainBytes;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    keepTail(kept, buf, static_cast<std::size_t>(n));
    read += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CapturedRun runCaptured(const std::vector<std::string>& argv, const RunOptions& options) {
  CapturedRun run;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    run.error = Error("run: the program must be named by its absolute path");
    return run;
  }
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  const bool feeds = !options.input.empty() || options.inputFile >= 0;
  bool made = ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
  if (made && feeds) made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) == 0;
  if (!made) {
    run.error = text::errorf("run: pipe: %s", std::strerror(errno));
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1]}) closeFd(*fd);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feeds) {
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, reset_child_signals(attr));
  std::vector<std::string> args = argv;
  std::vector<std::string> env = options.environment.value_or(std::vector<std::string>());
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, argp.data(),
                               options.environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(in[1]);
  if (rc != 0) {
    closeFd(out[0]);
    closeFd(err[0]);
    closeFd(in[0]);
    run.error = text::errorf("run: %s: %s", argv[0], std::strerror(rc));
    return run;
  }
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  Feeder feeder{in[0], options.input, options.inputFile};
  int exitFd = openPidfd(pid);
  const bool limited = options.limit.count() > 0;
  const Clock::time_point deadline = Clock::now() + options.limit;
  int readers[2] = {out[0], err[0]};
  std::string* kept[2] = {&run.output, &run.errors};
  int status = 0;
  bool reaped = false, timedOut = false;
  while (!reaped) {
    pollfd fds[4];
    nfds_t n = 0;
    for (int fd : readers) fds[n++] = {fd, POLLIN, 0};  // -1 is skipped by poll
    fds[n++] = {exitFd, POLLIN, 0};
    fds[n++] = {feeder.socket, POLLOUT, 0};
    int timeout = exitFd >= 0 ? -1 : kExitPollMs;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                            : static_cast<int>(std::clamp<long long>(left, 0, timeout));
    }
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (readers[i] >= 0 && fds[i].revents != 0 && !readAvailable(readers[i], *kept[i])) closeFd(readers[i]);
    }
    if (feeder.active() && fds[3].revents != 0) feeder.step();
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      reaped = w == pid;
      break;
    }
    if (limited && Clock::now() >= deadline) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  if (!reaped) {
    pid_t w;
    while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped = w == pid;
  }
  // What the program wrote before it ended is still in the pipes.
  for (int i = 0; i < 2; ++i) {
    if (readers[i] >= 0) readAvailable(readers[i], *kept[i]);
    closeFd(readers[i]);
  }
  closeFd(exitFd);
  closeFd(feeder.socket);
  if (timedOut) {
    run.error = text::errorf("run: %s did not end within %d seconds and was stopped", argv[0],
                             std::chrono::duration_cast<std::chrono::seconds>(options.limit).count());
  } else if (!reaped) {
    run.error = text::errorf("run: %s: %s", argv[0], std::strerror(errno));
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else {
    run.error = text::errorf("run: %s was killed by signal %d", argv[0], WTERMSIG(status));
  }
  return run;
}

std::vector<std::string> lastLines(const std::string& text, std::size_t n) {
  std::vector<std::string> lines;
  std::size_t end = text.size();
  while (end > 0 && lines.size() < n) {
    std::size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) lines.insert(lines.begin(), std::move(line));
    end = start == 0 ? 0 : start - 1;
  }
  return lines;
}

}  // namespace tv::shim
