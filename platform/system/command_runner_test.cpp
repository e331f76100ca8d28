/*
 * Tests the command runner that spawn_runner returns: lookup through a search path or a direct
 * path, exit statuses, errors for missing programs and empty argument lists, a time limit, and the
 * state a child starts in. Each test writes small shell scripts into a fresh temporary folder that
 * SetUp makes and TearDown removes. The last test reads the child's /proc files, so it needs
 * Linux.
 */
#include "platform/system/command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

class CommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the array must be writable, and root_ then holds
    // the created name.
    char tmpl[] = "/tmp/tv-runner-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = root_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    // owner_all gives read, write and execute to the owner only, which is enough for the runner to
    // execute the script.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits for a file a detached child writes; the child reports when done.
  std::string wait_for_file(const fs::path& p) {
    // 6000 rounds of 10 ms wait about a minute for the "<name>.done" marker; after that the file
    // is read as it is, so the expectations fail showing its text.
    for (int i = 0; i < 6000 && !fs::exists(root_ / (p.filename().string() + ".done")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return slurp(p);
  }

  // A signal mask line of /proc/PID/status, as a number.
  static unsigned long long mask(const std::string& status, const std::string& name) {
    auto at = status.find(name + ":\t");
    // A missing line gives all bits set, so any bit test made on it fails.
    if (at == std::string::npos) return ~0ull;
    // The mask is 16 hex digits after "Name:" and a tab, hence the skip of name.size() + 2.
    return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
  }

  fs::path root_;
};

TEST_F(CommandRunnerTest, RunsFromTheSearchPathOrAPathAndReportsTheStatus) {
  script("seven", "exit 7\n");
  fs::path direct = script("direct", "exit 3\n");
  EXPECT_EQ(spawn_runner({.search_path = {root_}})({"seven", "x"}).status, 7);
  // A name with a slash is not looked up; no time limit waits for the end.
  CommandResult r = spawn_runner({.search_path = {"/nonexistent"}, .timeout = std::nullopt})({direct.string()});
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, 3);
  CommandResult missing = spawn_runner({.search_path = {root_}})({"absent"});
  EXPECT_TRUE(missing.error);
  // An empty argument list names no program to run and must be an error.
  EXPECT_TRUE(spawn_runner()({}).error);
}

TEST_F(CommandRunnerTest, KillsARunPastItsLimit) {
  fs::path slow = script("slow", "exec sleep 60\n");
  // exec makes sleep replace the shell, so the 60 s run outlives the 50 ms limit and has to be
  // stopped by the runner.
  CommandResult r = spawn_runner({.timeout = std::chrono::milliseconds(50)})({slow.string()});
  EXPECT_TRUE(r.error);
  EXPECT_NE(r.error.message().find("did not finish in time"), std::string::npos);
}

// The child starts with the default signal actions and no blocked signals,
// whatever this process ignores; a detached child leads a session of its own.
TEST_F(CommandRunnerTest, ChildrenStartCleanAndDetachedOnesInTheirOwnSession) {
  fs::path out = root_ / "report.txt";
  // Cutting /proc/$$/stat through ") " drops the pid and the command name, which may hold spaces,
  // so $4 is the session id; the marker is written last so a waiter never reads a half-written
  // report.
  fs::path report = script("report",
                           "set -- $(cat /proc/$$/stat | sed 's/.*) //')\n"
                           "echo \"pid=$$ sid=$4\" > '" + out.string() + "'\n"
                           "grep -E '^Sig(Ign|Blk)' /proc/$$/status >> '" + out.string() + "'\n"
                           "touch '" + out.string() + ".done'\n");
  // SIGPIPE is ignored and SIGUSR1 blocked here before spawning, so the report shows whether the
  // child inherited them; both are put back after the detached spawn.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  CommandResult waited = spawn_runner()({report.string()});
  ASSERT_FALSE(waited.error) << waited.error.message();
  std::string text = slurp(out);
  // Signal n is bit n-1 of a /proc signal mask.
  EXPECT_EQ(mask(text, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << text;
  EXPECT_EQ(mask(text, "SigBlk") & (1ull << (SIGUSR1 - 1)), 0u) << text;
  // "pid=" is four characters, so the substring is the child's pid; a waited child must not lead a
  // session of its own.
  EXPECT_EQ(text.find("sid=" + text.substr(4, text.find(' ') - 4) + "\n"), std::string::npos) << text;

  // Removing the first run's marker makes wait_for_file wait for the detached child's own report.
  fs::remove(out.string() + ".done");
  CommandResult detached = spawn_runner({.detached = true})({report.string()});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_FALSE(detached.error) << detached.error.message();
  EXPECT_EQ(detached.status, 0);
  // The detached script may still be running when the call returns, so its report is awaited
  // through the marker.
  text = wait_for_file(out);
  std::string pid = text.substr(4, text.find(' ') - 4);
  EXPECT_NE(text.find("sid=" + pid + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tv::platform
