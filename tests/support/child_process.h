#pragma once
// Ending a helper process a test started (a loopback server run as a child).
#include <chrono>
#include <sys/types.h>

namespace tv::testing {

// Sends SIGTERM, waits up to `grace` for the child to end, then sends SIGKILL;
// the child is reaped either way.
void stop_child(pid_t pid, std::chrono::milliseconds grace);

}  // namespace tv::testing
