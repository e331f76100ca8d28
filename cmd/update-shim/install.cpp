#include "cmd/update-shim/install.h"

#include "internal/core/file_path.h"
#include "internal/text/format.h"

namespace tv::shim {

std::vector<std::string> installerCommand(const std::string& package, bool as_root) {
  std::vector<std::string> argv;
  if (!as_root) argv.push_back("pkexec");
  for (const char* a : {"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-o",
                        "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"}) {
    argv.emplace_back(a);
  }
  argv.push_back(package);
  return argv;
}

Error applyLinuxUpdate(const Options& options, unsigned euid, const platform::CommandRunner& installer,
                       Logger& log) {
  if (lower_extension(options.packagePath) != kPackageExtension) return Error("linux package must be .deb");
  log.line("running linux installer silently");
  platform::CommandResult r = installer(installerCommand(options.packagePath, euid == 0));
  if (r.error) return r.error;
  if (r.status != 0) return text::errorf("installer exited with status %d", r.status);
  return Error();
}

Error restartApp(const std::string& appPath, const platform::CommandRunner& starter, Logger& log) {
  log.printf("restarting app: %s", appPath);
  return starter({appPath}).error;
}

}  // namespace tv::shim
