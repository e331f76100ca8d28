#include "cmd/update-shim/shim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "cmd/update-shim/shim_test_fixture.h"

namespace tv::shim {
namespace {

namespace fs = std::filesystem;

class RunShim : public testing::ShimFixture {
 protected:
  ShimEnvironment env(int install_status = 0) {
    ShimEnvironment e;
    e.identity = identity();
    e.identity.euid = ::geteuid();
    e.installer = [this, install_status](const std::vector<std::string>& argv) {
      installed_.push_back(argv.back());
      return platform::CommandResult{install_status, Error()};
    };
    e.starter = [this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return platform::CommandResult{0, Error()};
    };
    e.waitLimit = std::chrono::milliseconds(300);
    e.waitStep = std::chrono::milliseconds(100);
    return e;
  }
  // A process id that has ended.
  static std::string endedPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return std::to_string(pid);
  }
  std::vector<std::string> args(const std::string& pid, const fs::path& package, bool restart = true) {
    std::vector<std::string> a = {"--pid", pid, "--package", package.string(), "--app", app_.string(),
                                  "--version", "v0.0.45"};
    if (restart) a.push_back("--restart");
    return a;
  }

  std::vector<std::string> installed_;
  std::vector<std::vector<std::string>> started_;
};

TEST_F(RunShim, EachOutcomeLogsItsLinesAndExitCode) {
  pid_t running = fork();
  if (running == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  fs::path zip = write(updates_ / "0.0.45" / "tromvale.zip", "x", 0644);
  fs::path outside = write(root_ / "tromvale.deb", "x", 0644);
  const std::string pid = endedPid();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int install_status;
    int exit;
    std::vector<std::string> lines;  // in this order, each a line's message
    bool installed;
    bool started;
  };
  const Case cases[] = {
      {"complete, restarted",
       args(pid, package_),
       0,
       0,
       {"update-shim start pid=" + pid + " package=\"" + package_.string() + "\" app=\"" + app_.string() +
            "\" version=\"v0.0.45\" restart=true os=linux arch=",
        "target pid " + pid + " has exited", "running linux installer silently", "restarting app: " + app_.string(),
        "update-shim completed successfully"},
       true,
       true},
      {"complete without --restart", args(pid, package_, false), 0, 0,
       {"running linux installer silently", "update-shim completed successfully"}, true, false},
      {"pid 0", args("0", package_), 0, 1, {"validation failed: pid must be greater than zero"}, false, false},
      {"outside the cache, refused before any wait", args(std::to_string(running), outside), 0, 1,
       {"validation failed: package path is outside trusted cache root"}, false, false},
      {"still running after the limit", args(std::to_string(running), package_), 0, 1,
       {"wait for app pid failed: timed out waiting for pid " + std::to_string(running)}, false, false},
      {"a wrong extension, found after the wait", args(pid, zip), 0, 1,
       {"target pid " + pid + " has exited", "apply update failed: linux package must be .deb"}, false, false},
      {"the installer fails: no restart", args(pid, package_), 100, 1,
       {"running linux installer silently", "apply update failed: installer exited with status 100"}, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(logFile());
    installed_.clear();
    started_.clear();
    EXPECT_EQ(runShim(c.args, env(c.install_status)), c.exit);
    std::string text = slurp(logFile());
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      std::size_t found = text.find(" " + line, at);
      ASSERT_NE(found, std::string::npos) << line << "\nin\n" << text;
      at = found + line.size();
    }
    EXPECT_EQ(installed_, c.installed ? std::vector<std::string>{package_.string()} : std::vector<std::string>{});
    EXPECT_EQ(started_, c.started ? std::vector<std::vector<std::string>>{{app_.string()}}
                                  : std::vector<std::vector<std::string>>{});
  }
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

TEST_F(RunShim, AMalformedLineEndsWithCodeTwoBeforeAnyLog) {
  fs::path side = root_ / "stderr.txt";
  int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ShimEnvironment e = env();
  e.stderrFd = fd;
  EXPECT_EQ(runShim(std::vector<std::string>{"--pid", "1", "--bogus"}, e), 2);
  EXPECT_EQ(runShim(std::vector<std::string>{"-help"}, e), 0);
  ::close(fd);
  EXPECT_FALSE(fs::exists(logFile()));
  std::string err = slurp(side);
  EXPECT_EQ(err.find("flag provided but not defined: -bogus\nUsage of update-shim:\n"), 0u) << err;
  EXPECT_NE(err.find("\nUsage of update-shim:\n", 50), std::string::npos) << "help prints the usage too";
}

// The program itself: the stand-in installer gets the package tool's command
// line, and the restarted program leads its own session and keeps running
// after the shim has ended.
TEST_F(RunShim, TheProgramRestartsAnAppThatOutlivesIt) {
  fs::path record = root_ / "installer.txt";
  fs::path fake = write(root_ / "fake-installer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n",
                        0755);
  fs::path marker = root_ / "restarted.txt";
  fs::path ended = root_ / "shim-ended";
  // The restarted program waits (a minute at most) until the test has seen
  // the shim end.
  write(app_,
        "#!/bin/sh\nn=$# i=0\n"
        "while [ ! -e '" + ended.string() + "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
        "set -- $(sed 's/.*) //' /proc/$$/stat)\n"
        "echo \"outlived pid=$$ sid=$4 args=$n\" > '" + marker.string() + ".tmp'\n"
        "mv '" + marker.string() + ".tmp' '" + marker.string() + "'\n",
        0755);
  std::vector<std::string> argv = {"/usr/bin/env", "XDG_CACHE_HOME=" + vars_["XDG_CACHE_HOME"],
                                   "TROMVALE_TEST_INSTALLER=" + fake.string(), TV_SHIM_PROGRAM};
  for (const auto& a : args(endedPid(), package_)) argv.push_back(a);
  platform::CommandResult r = platform::spawn_runner({.timeout = std::nullopt})(argv);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, 0) << slurp(logFile());

  std::string want = "pkexec\n";
  if (::geteuid() == 0) want.clear();
  want += "env\nDEBIAN_FRONTEND=noninteractive\napt-get\ninstall\n-y\n-o\nDpkg::Options::=--force-confdef\n-o\n"
          "Dpkg::Options::=--force-confold\n" + package_.string() + "\n";
  EXPECT_EQ(slurp(record), want);
  write(ended, "", 0644);

  for (int i = 0; i < 12000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string text = slurp(marker);
  ASSERT_EQ(text.find("outlived pid="), 0u) << text;
  std::string pid = text.substr(13, text.find(' ', 13) - 13);
  EXPECT_NE(text.find(" sid=" + pid + " "), std::string::npos) << text;
  EXPECT_NE(text.find(" args=0\n"), std::string::npos) << "started without arguments";
}

}  // namespace
}  // namespace tv::shim
