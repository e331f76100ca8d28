#pragma once
// One run of the update shim: check the arguments, wait for the desktop
// program to end, install the package, start the program again, logging
// each step.
#include <chrono>
#include <span>
#include <string>

#include "cmd/update-shim/process_wait.h"
#include "cmd/update-shim/validate.h"
#include "platform/system/command_runner.h"

namespace tv::shim {

struct ShimEnvironment {
  Identity identity;
  platform::CommandRunner installer;  // waits without a time limit
  platform::CommandRunner starter;    // starts detached
  std::chrono::milliseconds waitLimit = kWaitLimit;
  std::chrono::milliseconds waitStep = kWaitStep;
  int stderrFd = 2;

  // The process's own: its environment and user, the package tools from the
  // system folders only.
  static ShimEnvironment process();
};

// Parses `args` (after the program's name) and runs; returns the exit code:
// 0 after a complete run (or a request for help), 1 when a step failed, 2 for
// a malformed command line (before any log is opened).
int runShim(std::span<const std::string> args, const ShimEnvironment& env);

}  // namespace tv::shim
