#include "cmd/update-shim/shim.h"

#include <unistd.h>

#include "cmd/update-shim/install.h"
#include "configs/device_platform.h"

namespace tv::shim {

ShimEnvironment ShimEnvironment::process() {
  ShimEnvironment env;
  env.identity.folders = platform::FolderEnvironment::process();
  env.identity.euid = ::geteuid();
  // The search path of the process could name a program of anyone's.
  env.installer = platform::spawn_runner(
      {.search_path = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}, .timeout = std::nullopt});
  env.starter = platform::spawn_runner({.detached = true});
  return env;
}

int runShim(std::span<const std::string> args, const ShimEnvironment& env) {
  FlagsResult flags = parseFlags(args);
  if (flags.exitCode) {
    [[maybe_unused]] auto n = ::write(env.stderrFd, flags.output.data(), flags.output.size());
    return *flags.exitCode;
  }
  Options options = flags.options;
  std::unique_ptr<Logger> log = newLogger(env.identity.folders, env.stderrFd);
  log->printf("update-shim start pid=%d package=%q app=%q version=%q restart=%t os=%s arch=%s", options.pid,
              options.packagePath, options.appPath, options.version, options.restart, configs::kDeviceOS,
              configs::kDeviceArch);

  if (Error err = validateInputs(options, env.identity)) {
    log->printf("validation failed: %v", err);
    return 1;
  }
  if (Error err = waitForPIDExit(options.pid, env.waitLimit, *log, env.waitStep)) {
    log->printf("wait for app pid failed: %v", err);
    return 1;
  }
  if (Error err = applyLinuxUpdate(options, env.identity.euid, env.installer, *log)) {
    log->printf("apply update failed: %v", err);
    return 1;
  }
  if (options.restart) {
    if (Error err = restartApp(options.appPath, env.starter, *log)) {
      log->printf("restart failed: %v", err);
      return 1;
    }
  }
  log->line("update-shim completed successfully");
  return 0;
}

}  // namespace tv::shim
