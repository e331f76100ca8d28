#include "cmd/update-shim/shim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "configs/device_platform.h"
#include "internal/core/file_path.h"
#include "internal/core/owned_fd.h"
#include "internal/updater/signed_package.h"

namespace tv::shim {

namespace {

// False when another shim holds the lock. Without a private log folder
// there is nowhere safe to put one, and the run goes on.
bool lockOneShim(const Logger& log, OwnedFd* held) {
  if (log.folder().empty()) return true;
  bool busy = false;
  held->fd = updater::tryShimLock(log.folder().string(), &busy);
  return !busy;
}

// After a failed installation nothing was changed: the program the user had
// is started again, once its old process has ended, when it was asked to be
// and its file is there.
void restartUnchanged(const Options& options, const ShimEnvironment& env, bool waited, Logger& log) {
  if (!options.restart) return;
  if (!waited && options.pid > 0 && waitForPIDExit(options.pid, env.waitLimit, log, env.waitStep)) {
    log.line("the app is still running: not restarted");
    return;
  }
  PathResult app = clean_absolute_path(options.appPath);
  struct stat st{};
  if (options.appPath.empty() || app.error || ::stat(app.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(app.path.c_str(), X_OK) != 0) {
    log.printf("app %q not found: not restarted", options.appPath);
    return;
  }
  log.printf("installation did not complete; restarting unchanged app: %s", app.path.string());
  if (Error err = env.starter({app.path.string()}).error) log.failf("restart failed: %v", err);
}

// Root's rights on behalf of another user (pkexec's or sudo's, or a real
// user that is not root): the rest of a run would wait for, and start, a
// program that user named, as root.
bool forAnotherUser(const ShimEnvironment& env) {
  const auto other = [](const std::optional<std::string>& uid) { return uid && *uid != "0"; };
  return env.identity.euid == 0 && (env.ruid != 0 || other(env.pkexecUID) || other(env.sudoUID));
}

}  // namespace

ShimEnvironment ShimEnvironment::process() {
  ShimEnvironment env;
  env.identity.folders = platform::FolderEnvironment::process();
  env.identity.euid = ::geteuid();
  env.ruid = ::getuid();
  std::error_code ec;
  env.install.self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  env.install.needsAuthorization = env.identity.euid != 0;
  env.install.rootStep = runCaptured;
  env.rootStep = RootStepEnvironment::process();
  if (const char* uid = std::getenv("PKEXEC_UID")) env.pkexecUID = uid;
  if (const char* uid = std::getenv("SUDO_UID")) env.sudoUID = uid;
  env.starter = platform::spawn_runner({.detached = true});
  return env;
}

int runShim(std::span<const std::string> args, const ShimEnvironment& env) {
  if (!args.empty() && args[0] == kRootStepFlag) return runRootStep(args, env.rootStep);
  FlagsResult flags = parseFlags(args);
  if (flags.exitCode) {
    [[maybe_unused]] auto n = ::write(env.stderrFd, flags.output.data(), flags.output.size());
    return *flags.exitCode;
  }
  if (forAnotherUser(env)) {
    const std::string refusal = "update-shim: as root for another user, only the install step runs\n";
    [[maybe_unused]] auto n = ::write(env.stderrFd, refusal.data(), refusal.size());
    return 1;
  }
  Options options = flags.options;
  std::unique_ptr<Logger> log = newLogger(env.identity.folders, env.stderrFd);
  log->printf("update-shim start pid=%d package=%q app=%q version=%q restart=%t os=%s arch=%s", options.pid,
              options.packagePath, options.appPath, options.version, options.restart, configs::kDeviceOS,
              configs::kDeviceArch);
  OwnedFd lock;  // held, and so locked, until the run ends
  if (!lockOneShim(*log, &lock)) {
    log->fail("another update-shim is already running");
    restartUnchanged(options, env, false, *log);
    return 1;
  }

  if (Error err = validateInputs(options, env.identity)) {
    log->failf("validation failed: %v", err);
    restartUnchanged(options, env, false, *log);
    return 1;
  }
  if (Error err = waitForPIDExit(options.pid, env.waitLimit, *log, env.waitStep)) {
    log->failf("wait for app pid failed: %v", err);  // the program still runs
    return 1;
  }
  if (Error err = applyLinuxUpdate(options, env.install, env.rootStep.trust, *log)) {
    log->failf("apply update failed: %v", err);
    restartUnchanged(options, env, true, *log);
    return 1;
  }
  if (options.restart) {
    if (Error err = restartApp(options.appPath, env.starter, *log)) {
      log->failf("restart failed: %v", err);
      return 1;
    }
  }
  log->line("update-shim completed successfully");
  return 0;
}

}  // namespace tv::shim
