#include "cmd/update-shim/install.h"

#include <unistd.h>

#include "cmd/update-shim/root_step.h"
#include "internal/core/file_path.h"
#include "internal/text/format.h"

namespace tv::shim {

namespace {

// How many lines of the step as root (and of pkexec) reach the log.
constexpr std::size_t kReportedLines = 40;

}  // namespace

Error applyLinuxUpdate(const Options& options, const InstallEnvironment& env, Logger& log) {
  if (lower_extension(options.packagePath) != kPackageExtension) return Error("linux package must be .deb");
  std::string digest;
  if (Error err = sha256File(options.packagePath, &digest)) return text::errorf("hash package: %w", err);
  std::vector<std::string> argv = rootStepCommand(env.self, options.packagePath, digest);
  if (env.needsAuthorization) {
    if (::access(env.authorizer.c_str(), X_OK) != 0) {
      return text::errorf("authorization program %s is missing", env.authorizer);
    }
    argv.insert(argv.begin(), env.authorizer);
  }
  log.line("running linux installer silently");
  CapturedRun r = env.rootStep(argv, std::nullopt);
  for (const std::string& line : lastLines(r.errors, kReportedLines)) log.printf("installer: %s", line);
  if (r.error) return r.error;
  if (r.status == 126) return Error("installer exited with status 126 (authorization dismissed)");
  if (r.status == 127) return Error("installer exited with status 127 (not authorized or no authorization agent)");
  if (r.status != 0) return text::errorf("installer exited with status %d", r.status);
  return Error();
}

Error restartApp(const std::string& appPath, const platform::CommandRunner& starter, Logger& log) {
  log.printf("restarting app: %s", appPath);
  return starter({appPath}).error;
}

}  // namespace tv::shim
