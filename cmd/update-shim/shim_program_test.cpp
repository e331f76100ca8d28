#include "cmd/update-shim/shim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "cmd/update-shim/shim_test_fixture.h"
#include "internal/encoding/crypto.h"
#include "internal/updater/signed_package.h"
#include "tests/support/scoped_env.h"

namespace tv::shim {
namespace {

namespace fs = std::filesystem;
using tv::testing::ScopedEnv;

// The shim with stand-ins only at its edges: pkexec is a script that acts
// as the file "pkexec-mode" says (consents by running its arguments, or
// exits as a dismissed or failed authorisation does), and the step as root
// is this test build of the shim, whose apt-get is a script that acts as
// "apt-mode" says.
class RunShim : public testing::ShimFixture {
 protected:
  void SetUp() override {
    ShimFixture::SetUp();
    write(package_, debPackage("tromvale"), 0600);
    write(updater::keptManifestPath(package_.string()), manifestFor(slurp(package_)), 0600);
    write(root_ / "dpkg" / "status", "", 0644);
    authorizer_ = write(root_ / "pkexec",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > '" + (root_ / "pkexec.txt").string() + "'\n"
                        "case $(cat '" + (root_ / "pkexec-mode").string() + "') in\n"
                        "  126) echo 'Error executing command as another user: Request dismissed' >&2; exit 126;;\n"
                        "  127) echo 'Error executing command as another user: Not authorized' >&2; exit 127;;\n"
                        "esac\nexec \"$@\"\n",
                        0755);
    apt_ = write(root_ / "apt-get",
                 "#!/bin/sh\n"
                 "printf '%s\\n' \"$@\" > '" + (root_ / "apt.txt").string() + "'\n"
                 "case $(cat '" + (root_ / "apt-mode").string() + "') in\n"
                 "  lock) echo 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2; exit 100;;\n"
                 "  error) echo 'E: Sub-process /usr/bin/dpkg returned an error code (1)' >&2; exit 100;;\n"
                 "  leave) sleep 600 & echo $! > '" + (root_ / "left.pid").string() + "';;\n"
                 "esac\n",
                 0755);
    fs::create_directories(root_ / "root-work");
    // The step as root is this test build of the shim, under the stand-ins
    // for pkexec and apt-get, trusting the test key, reading the test's own
    // package database.
    for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"TROMVALE_TEST_INSTALLER", apt_.string()},
             {"TROMVALE_TEST_ROOT_WORK", (root_ / "root-work").string()},
             {"TROMVALE_TEST_MANIFEST_KEYS",
              std::string(updater::testing::kTestKeyID) + "=" + updater::testing::kTestPublicKey},
             {"TROMVALE_TEST_DPKG_ADMINDIR", (root_ / "dpkg").string()}}) {
      hooks_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }

  ShimEnvironment env() {
    ShimEnvironment e;
    e.identity = identity();
    e.install.needsAuthorization = true;
    e.install.authorizer = authorizer_.string();
    e.install.self = TV_SHIM_PROGRAM;
    e.install.rootStep = runCaptured;
    e.rootStep.trust = testTrust();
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
  // The pieces must be in the log in this order, each in a line's message.
  void expectLines(const std::vector<std::string>& lines) {
    std::string text = slurp(logFile());
    std::size_t at = 0;
    for (const std::string& line : lines) {
      std::size_t found = text.find(" " + line, at);
      ASSERT_NE(found, std::string::npos) << line << "\nin\n" << text;
      at = found + line.size();
    }
  }

  fs::path authorizer_, apt_;
  std::vector<std::vector<std::string>> started_;
  std::vector<std::unique_ptr<ScopedEnv>> hooks_;
};

// Whatever stops the installation, nothing was changed: with --restart the
// program the user had is started again, and the shim still reports the
// failure.
TEST_F(RunShim, AnInstallationThatDoesNotCompleteStartsTheProgramAgain) {
  pid_t running = fork();
  if (running == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string pid = endedPid();
  fs::path outside = write(root_ / "tromvale.deb", "x", 0600);
  fs::path open = write(updates_ / "0.0.45" / "open.deb", "x", 0664);
  fs::path fifo = updates_ / "0.0.45" / "fifo.deb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path zip = write(updates_ / "0.0.45" / "tromvale.zip", "x", 0600);
  fs::path unsigned_ = write(updates_ / "0.0.45" / "unsigned.deb", slurp(package_), 0600);
  std::string changed = slurp(package_);
  changed[changed.size() / 2] ^= 1;
  fs::path swapped = write(updates_ / "0.0.45" / "swapped.deb", changed, 0600);
  write(updater::keptManifestPath(swapped.string()), manifestFor(slurp(package_)), 0600);
  const std::string restarted = "installation did not complete; restarting unchanged app: " + app_.string();
  struct Case {
    const char* name;
    std::string pid;
    fs::path package;
    const char* pkexec;  // the stand-in's mode, or "missing"
    const char* apt;
    std::vector<std::string> lines;  // in this order; then the restart's with --restart
    bool completes = false;
    bool restarts = true;            // with --restart
    bool needsRoot = false;          // reaches the step as root
  };
  const Case cases[] = {
      {"complete", pid, package_, "ok", "ok",
       {"target pid " + pid + " has exited", "running linux installer silently", "installer: installed",
        "update-shim completed successfully"},
       true, true, true},
      {"outside the trusted root", pid, outside, "ok", "ok",
       {"validation failed: package path is outside trusted cache root\n"}},
      {"group-writable", pid, open, "ok", "ok", {"validation failed: package is writable by group or others"}},
      {"a FIFO", pid, fifo, "ok", "ok", {"validation failed: package is not a regular file"}},
      {"pid 0", "0", package_, "ok", "ok", {"validation failed: pid must be greater than zero"}},
      {"a wrong extension", pid, zip, "ok", "ok", {"apply update failed: linux package must be .deb"}},
      {"no signed manifest beside it", pid, unsigned_, "ok", "ok",
       {"apply update failed: read update manifest: open " + unsigned_.string() +
        ".manifest.json: no such file or directory"}},
      {"not the package its manifest names", pid, swapped, "ok", "ok",
       {"apply update failed: check package: the package is not the one the update manifest names"}},
      {"the prompt dismissed", pid, package_, "126", "ok",
       {"running linux installer silently", "installer: Error executing command as another user: Request dismissed",
        "apply update failed: installer exited with status 126 (authorization dismissed)"}},
      {"the prompt impossible", pid, package_, "127", "ok",
       {"installer: Error executing command as another user: Not authorized",
        "apply update failed: installer exited with status 127 (not authorized or no authorization agent)"}},
      {"no pkexec", pid, package_, "missing", "ok",
       {"apply update failed: authorization program " + (root_ / "none").string() + " is missing"}},
      {"the package lock stays busy", pid, package_, "ok", "lock",
       {"installer: installer stderr: E: Could not get lock /var/lib/dpkg/lock-frontend",
        "installer: installer exited with status 100", "apply update failed: installer exited with status 1"},
       false, true, true},
      {"an installer error", pid, package_, "ok", "error",
       {"installer: installer stderr: E: Sub-process /usr/bin/dpkg returned an error code (1)",
        "apply update failed: installer exited with status 1"},
       false, true, true},
      // The program has not quit: it is not started a second time.
      {"still running after the limit", std::to_string(running), package_, "ok", "ok",
       {"wait for app pid failed: timed out waiting for pid " + std::to_string(running)}, false, false},
  };
  for (const Case& c : cases) {
    for (bool restart : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (restart ? " with --restart" : " without --restart"));
      if (c.needsRoot && ::geteuid() != 0) continue;  // the step as root refuses anyone else
      fs::remove(logFile());
      fs::remove(root_ / "apt.txt");
      started_.clear();
      write(root_ / "pkexec-mode", c.pkexec, 0600);
      write(root_ / "apt-mode", c.apt, 0600);
      ShimEnvironment e = env();
      if (std::string_view(c.pkexec) == "missing") e.install.authorizer = (root_ / "none").string();
      EXPECT_EQ(runShim(args(c.pid, c.package, restart), e), c.completes ? 0 : 1);
      const bool again = restart && (c.completes || c.restarts);
      std::vector<std::string> lines = c.lines;
      if (again && !c.completes) lines.push_back(restarted);
      expectLines(lines);
      EXPECT_EQ(started_, again ? std::vector<std::vector<std::string>>{{app_.string()}}
                                : std::vector<std::vector<std::string>>{});
      EXPECT_EQ(fs::exists(root_ / "apt.txt"), c.completes || std::string_view(c.apt) != "ok") << "apt-get ran";
      if (!restart) {
        EXPECT_EQ(slurp(logFile()).find("restarting"), std::string::npos);
      }
    }
  }
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

// pkexec is given the shim itself, in its step as root, and nothing else:
// the kept manifest and the package the user's side checked reach it on its
// standard input, read from the file that was checked.
TEST_F(RunShim, TheStepAsRootReadsTheCheckedPackageOnItsInput) {
  write(authorizer_,
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root_ / "pkexec.txt").string() + "'\n"
        "cat > '" + (root_ / "pkexec-input").string() + "'\nexit 126\n",
        0755);
  fs::path link = root_ / "elsewhere.deb";
  fs::create_symlink(package_, link);
  EXPECT_EQ(runShim(args(endedPid(), link, false), env()), 1);
  EXPECT_EQ(slurp(root_ / "pkexec.txt"), std::string(TV_SHIM_PROGRAM) + "\n--install-as-root\n");
  EXPECT_EQ(slurp(root_ / "pkexec-input"),
            rootStepInput(slurp(updater::keptManifestPath(package_.string()))) + slurp(package_));
}

// One shim at a time: a second one, while the first holds the lock beside
// the log, installs nothing; it starts the program the user had again once
// it has ended, as after any installation that did not complete.
TEST_F(RunShim, ASecondShimInstallsNothing) {
  fs::create_directories(logFile().parent_path());
  int held = ::open((logFile().parent_path() / "update-shim.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(runShim(args(endedPid(), package_), env()), 1);
  expectLines({"another update-shim is already running",
               "installation did not complete; restarting unchanged app: " + app_.string()});
  EXPECT_EQ(started_, std::vector<std::vector<std::string>>{{app_.string()}});
  EXPECT_FALSE(fs::exists(root_ / "pkexec.txt"));
  ::close(held);
  write(root_ / "pkexec-mode", "126", 0600);
  EXPECT_EQ(runShim(args(endedPid(), package_, false), env()), 1);
  EXPECT_TRUE(fs::exists(root_ / "pkexec.txt")) << "the lock is free again";
}

// Run as root for another user (pkexec's generic action, which an
// administrator may grant, or sudo), the shim would wait for and start the
// user's program as root: it does nothing. In a desktop session that is
// root's own it runs as usual.
TEST_F(RunShim, AsRootForAnotherUserItStartsNothing) {
  write(root_ / "pkexec-mode", "126", 0600);
  fs::path side = root_ / "stderr.txt";
  struct Case {
    const char* name;
    std::optional<std::string> pkexecUID, sudoUID;
    unsigned ruid;
    bool other;
  };
  const Case cases[] = {
      {"pkexec for a user", "1000", std::nullopt, 0, true},
      {"sudo for a user", std::nullopt, "1000", 0, true},
      {"a real user that is not root", std::nullopt, std::nullopt, 1000, true},
      {"pkexec for root", "0", std::nullopt, 0, false},
      {"sudo for root", std::nullopt, "0", 0, false},
      {"root's own session", std::nullopt, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "pkexec.txt");
    started_.clear();
    const int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ShimEnvironment e = env();
    e.identity.euid = 0;
    e.ruid = c.ruid;
    e.pkexecUID = c.pkexecUID;
    e.sudoUID = c.sudoUID;
    e.stderrFd = fd;
    EXPECT_EQ(runShim(args(endedPid(), package_), e), 1);
    ::close(fd);
    const std::string refusal = "update-shim: as root for another user, only the install step runs\n";
    EXPECT_EQ(slurp(side) == refusal, c.other) << slurp(side);
    EXPECT_EQ(started_.empty(), c.other) << "the program started again";
    EXPECT_EQ(fs::exists(root_ / "pkexec.txt"), !c.other);
  }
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
  EXPECT_EQ(err.find("install-as-root"), std::string::npos) << "the step as root is not for users";
}

// Run from a terminal, the program says why it refused on standard error,
// not only in its log.
TEST_F(RunShim, ARefusalIsPrintedOnStandardError) {
  fs::path outside = write(root_ / "tromvale.deb", "x", 0600);
  CapturedRun r = runCaptured({"/usr/bin/env", "XDG_CACHE_HOME=" + vars_["XDG_CACHE_HOME"], TV_SHIM_PROGRAM,
                               "--pid", "0", "--package", outside.string(), "--app", app_.string()},
                              {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "update-shim: validation failed: pid must be greater than zero\n");
  r = runCaptured({"/usr/bin/env", "XDG_CACHE_HOME=" + vars_["XDG_CACHE_HOME"], TV_SHIM_PROGRAM, "--pid", "1",
                   "--package", outside.string(), "--app", app_.string()},
                  {});
  EXPECT_EQ(r.errors, "update-shim: validation failed: package path is outside trusted cache root\n");
  EXPECT_NE(slurp(logFile()).find(" validation failed: package path is outside trusted cache root\n"),
            std::string::npos);
}

// The program itself, as the desktop program starts it: pkexec (here the
// stand-in that consents) runs the shim as root, which installs a copy and
// the program is started again in a session of its own, outliving the shim.
// The installer leaves a process behind that holds its output, as a service
// a maintainer script starts does: the shim ends all the same.
TEST_F(RunShim, TheProgramInstallsAndRestartsAnAppThatOutlivesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the step as root runs only as root";
  write(root_ / "pkexec-mode", "ok", 0600);
  write(root_ / "apt-mode", "leave", 0600);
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
                                   "TROMVALE_TEST_AUTHORIZER=" + authorizer_.string(),
                                   "TROMVALE_TEST_INSTALLER=" + apt_.string(),
                                   "TROMVALE_TEST_ROOT_WORK=" + (root_ / "root-work").string(), TV_SHIM_PROGRAM};
  for (const auto& a : args(endedPid(), package_)) argv.push_back(a);
  CapturedRun r = runCaptured(argv, {});
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, 0) << slurp(logFile());
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(slurp(root_ / "apt.txt").starts_with("/usr/bin/apt-get\ninstall\n--no-remove\n"));
  const pid_t left = std::stoi(slurp(root_ / "left.pid"));
  EXPECT_EQ(::kill(left, 0), 0) << "the process the installer left behind still runs";
  ::kill(left, SIGKILL);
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
