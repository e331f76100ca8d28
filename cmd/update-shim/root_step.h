#pragma once
// The update shim's step as root: started by the user's shim through pkexec
// (under the package's own polkit action) with the package the user's shim
// validated and that package's SHA-256. Root trusts neither the path nor the
// file behind it: it installs only a copy of its own, in a folder only root
// can write, whose digest is the one it was given and whose control file
// names this program's package.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/update-shim/captured_run.h"
#include "internal/core/error.h"

namespace tv::shim {

// The first argument that selects this step; never part of the usage.
inline constexpr std::string_view kRootStepFlag = "--install-as-root";
// The package the copy's control file must name.
inline constexpr std::string_view kPackageName = "tromvale";
// How long apt waits for the package system's lock another tool holds.
inline constexpr int kPackageLockTimeoutSeconds = 120;
// The exit status of any failure of this step: neither 126 nor 127, which
// pkexec uses for a refused or impossible authorisation.
inline constexpr int kRootStepFailed = 1;

struct RootStepEnvironment {
  unsigned euid = 0;
  // Where the private copy's folder is made: root's own.
  std::filesystem::path workRoot = "/var/cache";
  // Runs the package tools: dpkg-deb to read the control field, apt-get to
  // install.
  CapturingRunner inspector;
  CapturingRunner installer;
  // Where the report lines go: the user's shim reads them into its log.
  int reportFd = 2;

  static RootStepEnvironment process();
};

// The SHA-256 of the file at `path`, in lower-case hex.
Error sha256File(const std::string& path, std::string* hex);

// The command that runs this step: `self` (the shim's own file) with the
// package and its digest.
std::vector<std::string> rootStepCommand(const std::string& self, const std::string& package,
                                         const std::string& sha256);

// apt-get's command line for `package`, every program named by its path.
std::vector<std::string> aptCommand(const std::string& package);
// Its whole environment: no questions, the system's folders only.
std::vector<std::string> aptEnvironment();

// `args` are the arguments after the program's name, `kRootStepFlag` first.
// Returns the exit status: 0 once installed, kRootStepFailed otherwise.
int runRootStep(std::span<const std::string> args, const RootStepEnvironment& env);

}  // namespace tv::shim
