#pragma once
// The update shim's step as root: started by the user's shim through pkexec
// (under the package's own polkit action, which allows this form only). It
// trusts nothing it is given: the user's shim writes the signed manifest and
// the package to its standard input, so root reads nothing the user could
// not, and root installs only a copy of its own, in a folder only root can
// write, whose manifest a key compiled into this program signed, whose
// digest and size that manifest names for this platform, and whose control
// file names this program, the manifest's version (newer than the installed
// one) and this machine's architecture. Whatever process state its caller
// handed it, the step replaces first, and its private folder is removed at
// every ending it sees.
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/update-shim/captured_run.h"
#include "internal/core/error.h"
#include "internal/updater/trusted_keys.h"

namespace tv::shim {

// The only argument of this step; never part of the usage.
inline constexpr std::string_view kRootStepFlag = "--install-as-root";
// The package the copy's control file must name.
inline constexpr std::string_view kPackageName = "tromvale";
// How long apt waits for the package system's lock another tool holds.
inline constexpr int kPackageLockTimeoutSeconds = 120;
// How long the installer may run in all (the lock wait included), and each
// of the package tools that read a field or a version.
inline constexpr std::chrono::milliseconds kInstallLimit = std::chrono::minutes(30);
inline constexpr std::chrono::milliseconds kInspectLimit = std::chrono::minutes(1);
// The input must keep coming: this long without a byte ends the step.
inline constexpr std::chrono::milliseconds kInputIdleLimit = std::chrono::seconds(30);
// A report line its reader does not take within this long is dropped.
inline constexpr std::chrono::milliseconds kReportWait = std::chrono::seconds(1);
// In the work folder: the lock one step at a time holds, and the start of
// each step's private folder's name.
inline constexpr std::string_view kInstallLockName = "tromvale-install.lock";
inline constexpr std::string_view kPrivateFolderPrefix = "tromvale-update.";
// The exit status of any failure of this step: neither 126 nor 127, which
// pkexec uses for a refused or impossible authorisation.
inline constexpr int kRootStepFailed = 1;

// What the user's side and the step as root check an update against: the
// update-signing keys built into the program and its platform.
struct UpdateTrust {
  updater::TrustedKeys keys;
  std::string platformKey;  // "linux-amd64"
  std::string arch;         // as Debian names it: "amd64"

  // The build's own; an unusable key setting trusts no key.
  static UpdateTrust build();
};

struct RootStepEnvironment {
  unsigned euid = 0;
  UpdateTrust trust;
  // Where the private copy's folder is made: root's own.
  std::filesystem::path workRoot = "/var/cache";
  // The package system's database; empty: the system's own.
  std::string dpkgAdminDir;
  // Runs the package tools that read the copy and the installed version.
  CapturingRunner inspector;
  // Runs apt-get.
  CapturingRunner installer;
  std::chrono::milliseconds installLimit = kInstallLimit;
  std::chrono::milliseconds inputIdleLimit = kInputIdleLimit;
  // The process's own run leaves its caller's state first; a test that runs
  // the step in its own process does not.
  bool leaveCaller = false;
  // Where the manifest and the package come from.
  int inputFd = 0;
  // Where the report lines go: the user's shim reads them into its log.
  int reportFd = 2;

  static RootStepEnvironment process();
};

// The command that runs this step: `self` (the shim's own file) and the flag.
std::vector<std::string> rootStepCommand(const std::string& self);
// What the step reads first on its standard input, before the package: the
// manifest's length in decimal, a line end, and the manifest.
std::string rootStepInput(std::string_view manifest);

// apt-get's command line for `package`, every program named by its path.
std::vector<std::string> aptCommand(const std::string& package);
// Its whole environment: no questions, the system's folders only.
std::vector<std::string> aptEnvironment();

// `args` are the arguments after the program's name, `kRootStepFlag` first.
// Returns the exit status: 0 once installed, kRootStepFailed otherwise.
int runRootStep(std::span<const std::string> args, const RootStepEnvironment& env);

}  // namespace tv::shim
