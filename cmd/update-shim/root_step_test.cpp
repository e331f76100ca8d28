// The update shim's step as root, run in this process: it needs root (as the
// CI runs), the real package tools, a package database of the test's own and
// a stand-in for apt-get that records what it was given.
#include "cmd/update-shim/root_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "cmd/update-shim/shim_test_fixture.h"
#include "internal/core/os_error.h"
#include "internal/encoding/base64.h"
#include "internal/encoding/crypto.h"
#include "internal/text/text.h"

namespace tv::shim {
namespace {

namespace fs = std::filesystem;

class RootStep : public testing::ShimFixture {
 protected:
  void SetUp() override {
    ShimFixture::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the step as root runs only as root";
    work_ = root_ / "root-work";
    fs::create_directories(work_);
    record_ = root_ / "apt.txt";
    // Records its arguments, its environment, its standard input, and the
    // owner and mode of the file it was asked to install and of that file's
    // folder; then the process state it runs with; then acts as the file
    // `mode` says.
    state_ = root_ / "state.txt";
    fake_ = write(root_ / "fake-apt",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do last=$a; done\n"
                  "{ printf '%s\\n' \"$@\"; echo \"env DEBIAN_FRONTEND=$DEBIAN_FRONTEND PATH=$PATH\";\n"
                  "  echo \"stdin $(readlink /proc/self/fd/0)\";\n"
                  "  stat -c 'copy %u %a' \"$last\"; stat -c 'folder %u %a' \"$(dirname \"$last\")\";\n"
                  "  sha256sum \"$last\" | cut -d' ' -f1; } > '" + record_.string() + "'\n"
                  "set -- $(sed 's/.*) //' /proc/$$/stat)\n"
                  "{ echo \"pid $$ ppid $2 sid $4 nice ${17} fsize $(ulimit -f) umask $(umask)\";\n"
                  "  grep -E '^Sig(Blk|Ign)' /proc/$$/status; echo \"fds $(ls /proc/$$/fd | tr '\\n' ' ')\"; } > '" +
                      state_.string() + "'\n"
                  "case $(cat '" + (root_ / "mode").string() + "') in\n"
                  "  lock) echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2; exit 100;;\n"
                  "  error) i=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 1;;\n"
                  "  hang) exec sleep 600;;\n"
                  // Two steps at once would both find it busy; the first
                  // leaves the signed version installed.
                  "  slow) [ -e '" + (root_ / "busy").string() + "' ] && echo overlap >> '" + (root_ / "overlap").string() + "'\n"
                  "        : > '" + (root_ / "busy").string() + "'; sleep 1\n"
                  "        printf '" + statusRecord("installed", "0.0.45") + "' > '" + (root_ / "dpkg" / "status").string() + "'\n"
                  "        rm '" + (root_ / "busy").string() + "';;\n"
                  "esac\n"
                  "echo 'Setting up tromvale (0.0.45) ...'\n",
                  0755);
    admin_ = root_ / "dpkg";
    installed("");
    deb_ = debPackage("tromvale");
    manifest_ = manifestFor(deb_);
  }

  // The package database's record of tromvale at `version` in `state`.
  static std::string statusRecord(const std::string& state, const std::string& version) {
    return "Package: tromvale\nStatus: install ok " + state + "\nVersion: " + version +
           "\nArchitecture: amd64\nMaintainer: T <t@example.invalid>\nDescription: t\n\n";
  }
  // The package database: tromvale at `version`, or not installed.
  void installed(const std::string& version, const std::string& state = "installed") {
    write(admin_ / "status", version.empty() ? "" : statusRecord(state, version), 0644);
  }
  // The private folders in the work folder.
  std::vector<std::string> privateFolders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(work_)) {
      if (entry.path().filename().string().starts_with(kPrivateFolderPrefix)) found.push_back(entry.path());
    }
    return found;
  }

  struct Run {
    std::vector<std::string> args{std::string(kRootStepFlag)};
    std::string input;  // what the user's shim sent
    unsigned euid = 0;
    updater::TrustedKeys keys = updater::testing::testKeys();
    int inputFd = -1;  // instead of `input`
    std::chrono::milliseconds inputIdleLimit = kInputIdleLimit;
  };
  // Runs the step; its status and report.
  std::pair<int, std::string> run(const Run& r) {
    const fs::path report = root_ / "report.txt";
    const fs::path input = write(root_ / "input", r.input, 0600);
    const int out = ::open(report.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int in = r.inputFd >= 0 ? r.inputFd : ::open(input.c_str(), O_RDONLY);
    RootStepEnvironment e;
    e.euid = r.euid;
    e.trust = testTrust();
    e.trust.keys = r.keys;
    e.workRoot = work_;
    e.dpkgAdminDir = admin_.string();
    e.inspector = runCaptured;
    e.installer = [this](const std::vector<std::string>& argv, const RunOptions& options) {
      std::vector<std::string> command{fake_.string()};
      command.insert(command.end(), argv.begin(), argv.end());
      return runCaptured(command, options);
    };
    e.installLimit = std::chrono::seconds(2);
    e.inputIdleLimit = r.inputIdleLimit;
    e.inputFd = in;
    e.reportFd = out;
    const int status = runRootStep(r.args, e);
    if (in != r.inputFd) ::close(in);
    ::close(out);
    return {status, slurp(report)};
  }

  // The test build of the shim in its step as root, started as a caller
  // would start it: `setup` (shell) sets the caller's state first; the input
  // is the signed package (`package`, or the fixture's) and its manifest,
  // the report goes to `reportFd`.
  pid_t startProgram(const std::string& setup, int reportFd, const std::string& package = {}) {
    const std::string& deb = package.empty() ? deb_ : package;
    const fs::path in = write(root_ / "program-input", rootStepInput(manifestFor(deb)) + deb, 0600);
    std::vector<std::string> argv = {"/bin/sh", "-c", setup + "\nexec \"$0\" " + std::string(kRootStepFlag),
                                           TV_SHIM_PROGRAM};
    std::vector<std::string> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TROMVALE_TEST_INSTALLER=" + fake_.string(),
        "TROMVALE_TEST_ROOT_WORK=" + work_.string(), "TROMVALE_TEST_DPKG_ADMINDIR=" + admin_.string(),
        "TROMVALE_TEST_MANIFEST_KEYS=" + std::string(updater::testing::kTestKeyID) + "=" +
            updater::testing::kTestPublicKey};
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(in.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, 0) < 0 || ::dup2(reportFd, 2) < 0) ::_exit(127);
      std::vector<char*> args, vars;
      for (std::string& a : argv) args.push_back(a.data());
      for (std::string& v : env) vars.push_back(v.data());
      args.push_back(nullptr);
      vars.push_back(nullptr);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
    return pid;
  }
  // Whether this process may raise a hard limit again (CAP_SYS_RESOURCE).
  static bool canRaiseLimits() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      rlimit low{0, 0}, high{RLIM_INFINITY, RLIM_INFINITY};
      ::_exit(::setrlimit(RLIMIT_FSIZE, &low) == 0 && ::setrlimit(RLIMIT_FSIZE, &high) == 0 ? 0 : 1);
    }
    return waitProgram(pid) == 0;
  }
  static int waitProgram(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path work_, record_, state_, fake_, admin_;
  std::string deb_, manifest_;
};

// Whatever the user's side sends, root installs only a copy of the package
// the compiled-in keys signed for this version and machine, and reports no
// digest of anything it refused.
TEST_F(RootStep, InstallsOnlyWhatTheVendorSigned) {
  const std::string digest = encoding::sha256_hex(deb_);
  const std::string built = debPackage("tromvale", "9.9.9");  // a package the user built
  const std::string newer = debPackage("tromvale", "0.0.46");
  const std::string anyArch = debPackage("tromvale", "0.0.45", "all");
  const std::string other = debPackage("someone-else");
  std::string swapped = deb_;
  swapped[swapped.size() / 2] ^= 1;
  updater::TrustedKeys anotherKey;
  ASSERT_FALSE(updater::ParseTrustedManifestKeys("test=" + encoding::base64_encode(std::string(32, 'k')), &anotherKey));
  auto sent = [](const std::string& manifest, const std::string& package) { return rootStepInput(manifest) + package; };
  struct Case {
    const char* name;
    Run run;
    const char* mode;                 // what the stand-in for apt-get does
    std::vector<std::string> report;  // pieces, in this order
    bool installerRan;
    const char* installedVersion = "0.0.44";
    const char* installedState = "installed";
  };
  const Case cases[] = {
      {"the signed package", {.input = sent(manifest_, deb_)}, "ok",
       {"installing tromvale 0.0.45 " + digest, "installed"}, true},
      {"nothing installed yet", {.input = sent(manifest_, deb_)}, "ok", {"installed"}, true, ""},
      {"a package the user built, with a manifest of its own", {.input = sent(manifestFor(built, "v9.9.9", false), built)},
       "ok", {"update manifest: signed update manifest is required"}, false},
      {"a manifest signed by another key", {.input = sent(manifest_, deb_), .keys = anotherKey}, "ok",
       {"update manifest: update manifest signature verification failed"}, false},
      {"no key compiled in", {.input = sent(manifest_, deb_), .keys = {}}, "ok",
       {"update manifest: update manifest uses an untrusted signing key"}, false},
      {"another version than the signed one", {.input = sent(manifestFor(newer), newer)}, "ok",
       {"package version \"0.0.46\" is not the signed version 0.0.45"}, false},
      {"another architecture", {.input = sent(manifestFor(anyArch), anyArch)}, "ok",
       {"package architecture \"all\" is not " + std::string(configs::kDeviceArch)}, false},
      {"another program's package", {.input = sent(manifestFor(other), other)}, "ok",
       {"package \"someone-else\" is not tromvale"}, false},
      {"the installed version again", {.input = sent(manifest_, deb_)}, "ok",
       {"version 0.0.45 is not newer than the installed 0.0.45"}, false, "0.0.45"},
      {"an older version", {.input = sent(manifest_, deb_)}, "ok",
       {"version 0.0.45 is not newer than the installed 0.0.46~beta"}, false, "0.0.46~beta"},
      // dpkg was interrupted while it put a newer version in place.
      {"a newer version half-installed", {.input = sent(manifest_, deb_)}, "ok",
       {"version 0.0.45 is not newer than the half-installed 0.0.46"}, false, "0.0.46", "half-installed"},
      {"a newer version unpacked", {.input = sent(manifest_, deb_)}, "ok",
       {"version 0.0.45 is not newer than the unpacked 0.0.46"}, false, "0.0.46", "unpacked"},
      {"a newer version half-configured", {.input = sent(manifest_, deb_)}, "ok",
       {"version 0.0.45 is not newer than the half-configured 0.0.46"}, false, "0.0.46", "half-configured"},
      // Removed, its configuration kept: no version is on the system.
      {"only a newer version's configuration left", {.input = sent(manifest_, deb_)}, "ok", {"installed"}, true,
       "0.0.46", "config-files"},
      {"the package swapped after the user's check", {.input = sent(manifest_, swapped)}, "ok",
       {"the package is not the one the update manifest names"}, false},
      {"more bytes than signed", {.input = sent(manifest_, deb_ + std::string(1 << 20, 'x'))}, "ok",
       {"copy package: the package is larger than the " + std::to_string(deb_.size()) + " bytes the manifest names"},
       false},
      {"fewer bytes than signed", {.input = sent(manifest_, deb_.substr(1))}, "ok",
       {"copy package: the package has " + std::to_string(deb_.size() - 1) + " bytes, the manifest names " +
        std::to_string(deb_.size())},
       false},
      {"no manifest at all", {.input = deb_}, "ok", {"read update manifest: the input does not begin with a manifest"},
       false},
      {"a path to a file only root may read",
       {.args = {std::string(kRootStepFlag), "--package", "/etc/shadow", "--sha256", digest}, .input = ""}, "ok",
       {"usage: update-shim --install-as-root, the manifest and the package on standard input"}, false},
      {"not root", {.input = sent(manifest_, deb_), .euid = 1000}, "ok", {"the install step must run as root"}, false},
      {"the package lock stays busy", {.input = sent(manifest_, deb_)}, "lock",
       {"installer stderr: E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)",
        "installer exited with status 100"},
       true},
      {"an installer error: its last lines", {.input = sent(manifest_, deb_)}, "error",
       {"installer stderr: line 15\n", "installer stderr: line 29\n", "installer exited with status 1"}, true},
      {"an installer that does not end", {.input = sent(manifest_, deb_)}, "hang",
       {"installer did not complete: run: " + fake_.string() + " did not end within 2 seconds and was stopped"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(root_ / "mode", c.mode, 0600);
    installed(c.installedVersion, c.installedState);
    fs::remove(record_);
    auto [status, report] = run(c.run);
    EXPECT_EQ(status, c.report.back() == "installed" ? 0 : kRootStepFailed) << report;
    std::size_t at = 0;
    for (const std::string& piece : c.report) {
      std::size_t found = report.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << report;
      at = found + piece.size();
    }
    EXPECT_EQ(report.find("line 14\n"), std::string::npos) << "only the last lines are reported";
    if (!c.installerRan) {
      EXPECT_FALSE(std::regex_search(report, std::regex("[0-9a-f]{64}"))) << "a digest of a refused file";
    }
    EXPECT_EQ(fs::exists(record_), c.installerRan);
    EXPECT_EQ(privateFolders(), std::vector<std::string>{}) << "the private copy is removed";
    if (!c.installerRan) continue;
    // What apt-get got: its options, no questions, no input, and a
    // root-owned copy in a folder only root can enter, whose bytes are the
    // signed ones.
    std::string recorded = slurp(record_);
    std::string copy = recorded.substr(0, recorded.find("\nenv "));
    copy = copy.substr(copy.rfind('\n') + 1);
    EXPECT_TRUE(copy.starts_with((work_ / "tromvale-update.").string())) << copy;
    EXPECT_EQ(recorded, "/usr/bin/apt-get\ninstall\n--no-remove\n-y\n-o\nDPkg::Lock::Timeout=120\n-o\n"
                        "APT::Get::allow-downgrades=false\n-o\n"
                        "Dir::Bin::dpkg=/usr/bin/dpkg\n-o\nDpkg::Options::=--force-confdef\n-o\n"
                        "Dpkg::Options::=--force-confold\n" + copy +
                            "\nenv DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
                            "stdin /dev/null\ncopy 0 600\nfolder 0 700\n" + digest + "\n");
  }
}

// The installer's exit ends the step, even while a process it started (a
// service a maintainer script starts) still holds its output.
TEST_F(RootStep, AProcessTheInstallerLeftBehindDoesNotHoldIt) {
  const fs::path left = root_ / "left.pid";
  write(fake_, "#!/bin/sh\nsleep 600 &\necho $! > '" + left.string() + "'\necho 'Setting up tromvale'\n", 0755);
  auto [status, report] = run({.input = rootStepInput(manifest_) + deb_});
  EXPECT_EQ(status, 0) << report;
  const pid_t child = std::stoi(slurp(left));
  EXPECT_EQ(::kill(child, 0), 0) << "the process left behind still runs";
  ::kill(child, SIGKILL);
}

// The input must keep coming: a writer that stays open and sends no more
// ends the step within the limit, inside the manifest or the package, and
// nothing of it is left behind.
TEST_F(RootStep, AStalledInputIsRefusedAndLeavesNothing) {
  write(root_ / "mode", "ok", 0600);
  const std::string input = rootStepInput(manifest_) + deb_;
  const std::pair<std::size_t, const char*> cases[] = {
      {10, "read update manifest: no input came for 1 s"},
      {input.size() - 10, "copy package: no input came for 1 s"},
  };
  for (const auto& [sent, refusal] : cases) {
    SCOPED_TRACE(refusal);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_FALSE(write_all(pipe[1], std::string_view(input).substr(0, sent), "pipe"));
    auto [status, report] = run({.input = "", .inputFd = pipe[0], .inputIdleLimit = std::chrono::seconds(1)});
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_EQ(status, kRootStepFailed);
    EXPECT_EQ(report, std::string(refusal) + "\n");
    EXPECT_EQ(privateFolders(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(record_));
  }
}

// A step killed before it could remove its private folder left it behind:
// the next step removes it, refused or not, and nothing else there.
TEST_F(RootStep, AKilledStepsFolderIsSweptByTheNext) {
  write(work_ / (std::string(kPrivateFolderPrefix) + "Ab12Cd") / "update.deb", deb_, 0600);
  write(work_ / "unrelated" / "file", "x", 0600);
  auto [status, report] = run({.input = "not a manifest"});
  EXPECT_EQ(status, kRootStepFailed) << report;
  EXPECT_EQ(privateFolders(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(work_ / "unrelated" / "file"));
}

// Whatever process state the caller hands the step (pkexec passes all of it
// on), the installer runs with the step's own, in a session of the step's,
// the install completes and no private folder is left.
TEST_F(RootStep, TheCallersStateDoesNotReachTheInstall) {
  write(root_ / "mode", "ok", 0600);
  // Larger than the caller's file-size limit below (1 MiB), which leaves
  // room for what a sanitizer's runtime writes before the program starts.
  const std::string large = debPackage("tromvale", "0.0.45", std::string(configs::kDeviceArch), 1280 * 1024);
  enum class Report { Read, Closed, Full };
  struct Case {
    const char* name;
    const char* setup;
    Report report;
    bool raisesHardLimit = false;
  };
  const Case cases[] = {
      // The copy and dpkg would be killed by SIGXFSZ.
      {"a file-size limit below the package's size", "ulimit -S -f 1024", Report::Read},
      {"a hard file-size limit below the package's size", "ulimit -f 1024", Report::Read, true},
      {"a report stream nobody reads any more", "", Report::Closed},
      {"a report stream that is full and not read", "", Report::Full},
      {"signals ignored, the lowest priority, a narrow umask, an open descriptor",
       "trap '' INT TSTP TTIN TTOU HUP PIPE CHLD TERM ALRM; umask 077; exec 7</dev/null; renice -n 19 $$ >/dev/null",
       Report::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed("0.0.44");
    fs::remove(state_);
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe(report), 0);
    if (c.report == Report::Closed) {
      ::close(report[0]);
      report[0] = -1;
    }
    if (c.report == Report::Full) {
      ::fcntl(report[1], F_SETFL, O_NONBLOCK);
      while (::write(report[1], "x", 1) == 1) {
      }
      ::fcntl(report[1], F_SETFL, 0);
    }
    fs::remove(record_);
    const int status = waitProgram(startProgram(c.setup, report[1], large));
    ::close(report[1]);
    std::string text;
    if (c.report == Report::Read) {
      char buf[4096];
      for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    }
    if (report[0] >= 0) ::close(report[0]);
    EXPECT_EQ(privateFolders(), std::vector<std::string>{});
    if (c.raisesHardLimit && !canRaiseLimits()) {
      // Without CAP_SYS_RESOURCE (some containers' root) the step refuses
      // before it reads anything.
      EXPECT_EQ(status, kRootStepFailed);
      EXPECT_EQ(text, "leave the caller's state: file size limit: operation not permitted\n");
      EXPECT_FALSE(fs::exists(record_));
      continue;
    }
    EXPECT_EQ(status, 0);
    if (c.report == Report::Read) {
      EXPECT_TRUE(text.ends_with("\ninstalled\n")) << text;
    }
    const std::string state = slurp(state_);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(state, m, std::regex("ppid (\\d+) sid (\\d+) "))) << state;
    EXPECT_EQ(m[1], m[2]) << "the installer's session is the step's own";
    EXPECT_NE(std::stoi(m[2]), ::getsid(0)) << "the caller's session";
    EXPECT_NE(state.find(" nice 0 fsize unlimited umask 0022\n"), std::string::npos) << state;
    // glibc's posix_spawn itself leaves its two internal signals (32, 33)
    // ignored: only the ordinary ones say what the caller handed on.
    ASSERT_TRUE(std::regex_search(state, m, std::regex("SigBlk:\t([0-9a-f]+)\nSigIgn:\t([0-9a-f]+)\n"))) << state;
    EXPECT_EQ(std::stoull(m[1], nullptr, 16), 0u) << "blocked signals";
    EXPECT_EQ(std::stoull(m[2], nullptr, 16) & 0x7fffffffu, 0u) << "ignored signals";
    EXPECT_EQ(state.find(" 7 "), std::string::npos) << "the caller's descriptor reached the installer: " << state;
  }
}

// Root can stop the step: a SIGTERM to the process pkexec started reaches
// the step, which removes its private folder on the way out.
TEST_F(RootStep, ASigtermFromRootRemovesThePrivateFolder) {
  write(root_ / "mode", "hang", 0600);
  const int report = ::open((root_ / "report.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = startProgram("", report);
  ::close(report);
  // The installer has started (a minute at most).
  for (int i = 0; i < 6000 && slurp(state_).find("\nfds ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string state = slurp(state_);
  ASSERT_NE(state.find("\nfds "), std::string::npos);
  EXPECT_EQ(privateFolders().size(), 1u);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitProgram(pid), kRootStepFailed);
  EXPECT_EQ(privateFolders(), std::vector<std::string>{});
  ::kill(std::stoi(state.substr(4)), SIGKILL);  // the installer, left to finish as it would
}

// Two steps at once run one after the other: the second checks the version
// the first installed, and is refused.
TEST_F(RootStep, TwoStepsAtOnceRunOneAfterTheOther) {
  write(root_ / "mode", "slow", 0600);
  installed("0.0.44");
  const fs::path reports[] = {root_ / "first.txt", root_ / "second.txt"};
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    const int fd = ::open(reports[i].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    pids[i] = startProgram("", fd);
    ::close(fd);
  }
  const int statuses[] = {waitProgram(pids[0]), waitProgram(pids[1])};
  const std::string texts[] = {slurp(reports[0]), slurp(reports[1])};
  EXPECT_FALSE(fs::exists(root_ / "overlap")) << "the two installers ran at once";
  const int refused = statuses[0] == 0 ? 1 : 0;
  EXPECT_EQ(statuses[1 - refused], 0) << texts[1 - refused];
  EXPECT_EQ(statuses[refused], kRootStepFailed);
  EXPECT_EQ(texts[refused], "version 0.0.45 is not newer than the installed 0.0.45\n");
}

}  // namespace
}  // namespace tv::shim
