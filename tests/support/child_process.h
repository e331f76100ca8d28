#pragma once
// Ending a helper process a test started (a loopback server run as a child),
// and running the test program itself again as a child.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tv::testing {

// Sends SIGTERM, waits up to `grace` for the child to end, then sends SIGKILL;
// the child is reaped either way.
void stop_child(pid_t pid, std::chrono::milliseconds grace);

// Runs this test program again with only the test `test`, its environment
// and `vars` ("NAME=value") added; returns its wait status, or -1 when it
// could not be run.
int run_self(const std::string& test, const std::vector<std::string>& vars);

}  // namespace tv::testing
