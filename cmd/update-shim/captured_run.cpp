#include "cmd/update-shim/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/core/spawn_signals.h"
#include "internal/text/format.h"

extern char** environ;

namespace tv::shim {

namespace {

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

}  // namespace

CapturedRun runCaptured(const std::vector<std::string>& argv,
                        const std::optional<std::vector<std::string>>& environment) {
  CapturedRun run;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    run.error = Error("run: the program must be named by its absolute path");
    return run;
  }
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.error = text::errorf("run: pipe: %s", std::strerror(errno));
    return run;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.error = text::errorf("run: pipe: %s", std::strerror(errno));
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, reset_child_signals(attr));
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment.value_or(std::vector<std::string>());
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, argp.data(),
                               environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    run.error = text::errorf("run: %s: %s", argv[0], std::strerror(rc));
    return run;
  }

  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* kept[2] = {&run.output, &run.errors};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        keepTail(*kept[i], buf, static_cast<std::size_t>(n));
        continue;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (w < 0) {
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
