#pragma once
// One run of the update shim: check the arguments, wait for the desktop
// program to end, install the package, start the program again, logging
// each step. When the installation does not complete nothing was changed:
// the program is started again as it was, if it was asked to be.
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "cmd/update-shim/install.h"
#include "cmd/update-shim/process_wait.h"
#include "cmd/update-shim/root_step.h"
#include "cmd/update-shim/validate.h"
#include "platform/system/command_runner.h"

namespace tv::shim {

struct ShimEnvironment {
  Identity identity;
  InstallEnvironment install;
  RootStepEnvironment rootStep;      // when the arguments ask for the step as root
  platform::CommandRunner starter;   // starts detached
  std::chrono::milliseconds waitLimit = kWaitLimit;
  std::chrono::milliseconds waitStep = kWaitStep;
  int stderrFd = 2;
  // The real user, and the user pkexec or sudo ran this process for, when
  // one did (PKEXEC_UID, SUDO_UID).
  unsigned ruid = 0;
  std::optional<std::string> pkexecUID;
  std::optional<std::string> sudoUID;

  // The process's own: its environment and user, its own file for the step
  // as root, the system's pkexec when not root.
  static ShimEnvironment process();
};

// Parses `args` (after the program's name) and runs; returns the exit code:
// 0 after a complete run (or a request for help), 1 when a step failed, 2 for
// a malformed command line (before any log is opened). Arguments that start
// with kRootStepFlag run the step as root instead. Run as root for another
// user (by pkexec or sudo, or with a real user that is not root), only that
// step runs: the rest would wait for, and start, a program of the user's as
// root.
// One shim installs at a time: it holds a lock beside its log, and a second
// one (the program checks before it quits, but two may still race) starts
// the unchanged program again once it has ended.
int runShim(std::span<const std::string> args, const ShimEnvironment& env);

}  // namespace tv::shim
