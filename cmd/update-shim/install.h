#pragma once
// The install and restart steps of the update shim.
#include <string>
#include <string_view>
#include <vector>

#include "cmd/update-shim/flags.h"
#include "cmd/update-shim/shim_log.h"
#include "internal/core/error.h"
#include "platform/system/command_runner.h"

namespace tv::shim {

inline constexpr std::string_view kPackageExtension = ".deb";

// The system's package tool installs the package without asking questions
// and keeps changed configuration files. pkexec clears the environment, so
// the setting travels through env; as root pkexec is left out. Silent means
// no installer questions: pkexec still asks for the administrator's consent.
std::vector<std::string> installerCommand(const std::string& package, bool as_root);

// The package must be a ".deb"; then the installer runs and is waited for
// without a time limit. Its failure to start or a non-zero exit status is
// the error.
Error applyLinuxUpdate(const Options& options, unsigned euid, const platform::CommandRunner& installer,
                       Logger& log);

// Starts the desktop program without arguments, not waiting for it.
Error restartApp(const std::string& appPath, const platform::CommandRunner& starter, Logger& log);

}  // namespace tv::shim
