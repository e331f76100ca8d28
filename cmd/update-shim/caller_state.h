#pragma once
// The step as root starts with the process state of whoever ran pkexec:
// resource limits, a controlling terminal and its process group, signal
// dispositions, mask and timers, umask, priority, working folder and open
// descriptors. Any of them could stop or steer the package install (a
// file-size limit kills dpkg in the middle of unpacking, ^Z stops it), so
// the step replaces all of them with its own before it reads its input.
#include <string>

#include "internal/core/error.h"

namespace tv::shim {

// Sets this process's state to the step's own and moves the step into a
// session of its own. That needs a new process: the one pkexec started waits
// for the step, passes a SIGTERM on to it, and exits with its status; only
// the step returns from this call. Error when some of the state could not be
// set (the caller's process has not forked then).
Error leaveCallerState();

// Until `forget` is called, a SIGTERM removes `file`, then `folder`, and
// ends the process: the private copy does not outlive a step stopped by
// root. Only for a process that called leaveCallerState.
void removeOnTerminate(const std::string& folder, const std::string& file);
void forgetOnTerminate();

}  // namespace tv::shim
