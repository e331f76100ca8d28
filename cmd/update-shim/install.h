#pragma once
// The install and restart steps of the update shim, on the user's side: the
// package is checked against the manifest kept beside it, then the manifest
// and the package go to the shim itself, run as root through pkexec, which
// checks both again before it installs.
#include <string>
#include <string_view>
#include <vector>

#include "cmd/update-shim/captured_run.h"
#include "cmd/update-shim/flags.h"
#include "cmd/update-shim/root_step.h"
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

// The package must be a ".deb" whose kept manifest a trusted key signed and
// names its size and digest for this platform; the file opened for that
// check is what the step as root reads, and it is waited for without a time
// limit (the installer has its own). A missing authorisation program, a
// refused or failed authorisation (pkexec's 126 and 127, named), and a
// failure as root are the error; what the step as root reported goes to the
// log first.
// `trust` is the step as root's own: the user's side checks what it will.
Error applyLinuxUpdate(const Options& options, const InstallEnvironment& env, const UpdateTrust& trust, Logger& log);

// Starts the desktop program without arguments, not waiting for it.
Error restartApp(const std::string& appPath, const platform::CommandRunner& starter, Logger& log);

}  // namespace tv::shim
