#pragma once
// The install and restart steps of the update shim, on the user's side: the
// package's digest is taken here, and the shim itself, run as root through
// pkexec, installs only what has that digest.
#include <string>
#include <string_view>
#include <vector>

#include "cmd/update-shim/captured_run.h"
#include "cmd/update-shim/flags.h"
#include "cmd/update-shim/shim_log.h"
#include "internal/core/error.h"
#include "platform/system/command_runner.h"

namespace tv::shim {

inline constexpr std::string_view kPackageExtension = ".deb";
// The authorisation program: the system's own, never one found on a search
// path.
inline constexpr std::string_view kAuthorizerPath = "/usr/bin/pkexec";

struct InstallEnvironment {
  // Not root: the step as root is asked for through `authorizer`.
  bool needsAuthorization = true;
  std::string authorizer = std::string(kAuthorizerPath);
  // The shim's own file, which the step as root runs.
  std::string self;
  CapturingRunner rootStep;
};

// The package must be a ".deb"; its digest is taken, then the step as root
// runs and is waited for without a time limit. A missing authorisation
// program, a refused or failed authorisation (pkexec's 126 and 127, named),
// and a failure as root are the error; what the step as root reported goes
// to the log first.
Error applyLinuxUpdate(const Options& options, const InstallEnvironment& env, Logger& log);

// Starts the desktop program without arguments, not waiting for it.
Error restartApp(const std::string& appPath, const platform::CommandRunner& starter, Logger& log);

}  // namespace tv::shim
