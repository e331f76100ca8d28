/*
 * Tests both running checks against a live child, an exited but unreaped child, a reaped child and
 * the test's own process. It also tests the wait's three endings: a child that had already exited,
 * one that exits during the wait, and a limit that passes. Each child is killed and reaped by
 * finish.
 */
#include "cmd/update-shim/process_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "cmd/update-shim/shim_test_fixture.h"

namespace tv::shim {
namespace {

namespace fs = std::filesystem;

using testing::ShimFixture;

// A child that runs until it is killed.
pid_t startRunning() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    // Reached only when exec fails; 127 keeps the child from running the test's own code.
    _exit(127);
  }
  return pid;
}

// A child that has exited and that nobody reaped yet.
pid_t startZombie() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so its pid stays taken until
  // waitpid.
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // exited, left unreaped
  return pid;
}

void finish(pid_t pid) {
  kill(pid, SIGKILL);
  // Killing an exited child does nothing, and waitpid then reaps it in either case.
  waitpid(pid, nullptr, 0);
}

TEST(IsProcessRunning, BothWaysTellRunningFromEnded) {
  pid_t running = startRunning();
  pid_t zombie = startZombie();
  pid_t reaped = startZombie();
  // Once reaped, the pid names no process, and both checks must report it ended without an error.
  waitpid(reaped, nullptr, 0);
  struct Case {
    const char* name;
    pid_t pid;
    bool running;
  };
  const Case cases[] = {
      {"running", running, true},
      {"exited, not reaped", zombie, false},
      {"exited and reaped", reaped, false},
      {"this process", getpid(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto* ask : {&isProcessRunning, &isProcessRunningFromProc}) {
      RunningResult r = ask(c.pid);
      EXPECT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(r.running, c.running);
    }
  }
  finish(running);
  finish(zombie);
}

class WaitForPIDExit : public ShimFixture {};

TEST_F(WaitForPIDExit, EndsWhenTheProcessEndsOrTheLimitPasses) {
  auto log = newLogger(folders(), 2);
  pid_t zombie = startZombie();
  // An unreaped exit counts as ended, so the wait returns at its first check.
  EXPECT_FALSE(waitForPIDExit(zombie, std::chrono::seconds(60), *log));
  finish(zombie);

  // Ends while waited for: the wait is woken, well before its limit.
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "0.2", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child sleeps 0.2 s, far inside the 120 s limit, so success shows the wait woke on the
  // exit.
  EXPECT_FALSE(waitForPIDExit(child, std::chrono::seconds(120), *log));
  finish(child);

  pid_t running = startRunning();
  // A 300 ms limit with 100 ms steps gives a few checks, then the timeout error.
  Error err = waitForPIDExit(running, std::chrono::milliseconds(300), *log, std::chrono::milliseconds(100));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "timed out waiting for pid " + std::to_string(running));
  finish(running);

  std::string text = slurp(logFile());
  EXPECT_NE(text.find(" target pid " + std::to_string(zombie) + " has exited\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" target pid " + std::to_string(child) + " has exited\n"), std::string::npos) << text;
  // A wait that timed out must never log that its pid has exited.
  EXPECT_EQ(text.find(" target pid " + std::to_string(running) + " "), std::string::npos) << text;
}

}  // namespace
}  // namespace tv::shim
