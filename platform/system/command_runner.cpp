/*
 * Builds CommandRunner closures that resolve argv[0], spawn it with posix_spawn with the standard
 * streams on /dev/null and signals reset, and then either return at once when detached or wait for
 * the exit, with or without a deadline. Every failure comes back in CommandResult with status -1
 * and an Error naming argv[0].
 */
#include "platform/system/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "internal/core/spawn_signals.h"

extern char** environ;

namespace tv::platform {

namespace fs = std::filesystem;

namespace {

// Without PATH a fixed list is used; empty and relative entries are dropped, so "bin::/usr/bin"
// yields only /usr/bin.
std::vector<fs::path> path_from_env() {
  std::vector<fs::path> out;
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && dir[0] == '/') out.emplace_back(dir);
  }
  return out;
}

// Names holding a slash skip the search; otherwise the first directory holding an executable
// regular file wins, and none gives an empty path. An empty search_path rereads PATH on each call.
fs::path find_program(const std::string& name, const std::vector<fs::path>& search_path) {
  if (name.find('/') != std::string::npos) return fs::path(name);
  for (const auto& dir : search_path.empty() ? path_from_env() : search_path) {
    fs::path candidate = dir / name;
    std::error_code ec;
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

CommandResult wait_for(pid_t pid, const std::string& name, std::optional<std::chrono::milliseconds> timeout) {
  auto finished = [&](int status) -> CommandResult {
    // A normal exit gives its exit status; any other end, such as death by a signal, is reported
    // as killed.
    if (WIFEXITED(status)) return {WEXITSTATUS(status), Error()};
    return {-1, Error("run: " + name + " was killed")};
  };
  if (!timeout) {
    int status = 0;
    pid_t w;
    // Retries waitpid while signals interrupt it.
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) return {-1, Error("run: " + name + ": " + std::strerror(errno))};
    return finished(status);
  }
  // With a timeout the child is polled without blocking every 10 ms; at the deadline it gets
  // SIGKILL and is reaped before the error returns.
  auto deadline = std::chrono::steady_clock::now() + *timeout;
  while (true) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return finished(status);
    if (w < 0 && errno != EINTR) return {-1, Error("run: " + name + ": " + std::strerror(errno))};
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return {-1, Error("run: " + name + " did not finish in time")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

CommandRunner spawn_runner(SpawnOptions options) {
  return [options = std::move(options)](const std::vector<std::string>& argv) -> CommandResult {
    // An empty argv or an empty program name is refused before any lookup.
    if (argv.empty() || argv[0].empty()) return {-1, Error("run: no program")};
    fs::path program = find_program(argv[0], options.search_path);
    if (program.empty()) return {-1, Error("run: " + argv[0] + " not found")};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // reset_child_signals sets up attr and returns its flags; the session flag is added to those,
    // and all are applied in one call so neither overwrites the other.
    short flags = reset_child_signals(attr);
    if (options.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    // posix_spawn takes writable strings; it gets copies of its own.
    std::vector<std::string> owned = argv;
    std::vector<char*> args;
    for (std::string& a : owned) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) return {-1, Error("run: " + argv[0] + ": " + std::strerror(rc))};
    // A detached child is not waited for.
    if (options.detached) return {0, Error()};
    return wait_for(pid, argv[0], options.timeout);
  };
}

}  // namespace tv::platform
