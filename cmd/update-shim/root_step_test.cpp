// The update shim's step as root, run in this process: it needs root (as the
// CI runs), the real package tools, a package database of the test's own and
// a stand-in for apt-get that records what it was given.
#include "cmd/update-shim/root_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "cmd/update-shim/shim_test_fixture.h"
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
    // folder, then acts as the file `mode` says.
    fake_ = write(root_ / "fake-apt",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do last=$a; done\n"
                  "{ printf '%s\\n' \"$@\"; echo \"env DEBIAN_FRONTEND=$DEBIAN_FRONTEND PATH=$PATH\";\n"
                  "  echo \"stdin $(readlink /proc/self/fd/0)\";\n"
                  "  stat -c 'copy %u %a' \"$last\"; stat -c 'folder %u %a' \"$(dirname \"$last\")\";\n"
                  "  sha256sum \"$last\" | cut -d' ' -f1; } > '" + record_.string() + "'\n"
                  "case $(cat '" + (root_ / "mode").string() + "') in\n"
                  "  lock) echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2; exit 100;;\n"
                  "  error) i=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 1;;\n"
                  "  hang) exec sleep 600;;\n"
                  "esac\n"
                  "echo 'Setting up tromvale (0.0.45) ...'\n",
                  0755);
    admin_ = root_ / "dpkg";
    installed("");
    deb_ = debPackage("tromvale");
    manifest_ = manifestFor(deb_);
  }

  // The package database: tromvale at `version`, or not installed.
  void installed(const std::string& version) {
    write(admin_ / "status",
          version.empty() ? ""
                          : "Package: tromvale\nStatus: install ok installed\nVersion: " + version +
                                "\nArchitecture: amd64\nMaintainer: T <t@example.invalid>\nDescription: t\n\n",
          0644);
  }

  struct Run {
    std::vector<std::string> args{std::string(kRootStepFlag)};
    std::string input;  // what the user's shim sent
    unsigned euid = 0;
    updater::TrustedKeys keys = updater::testing::testKeys();
  };
  // Runs the step; its status and report.
  std::pair<int, std::string> run(const Run& r) {
    const fs::path report = root_ / "report.txt";
    const fs::path input = write(root_ / "input", r.input, 0600);
    const int out = ::open(report.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int in = ::open(input.c_str(), O_RDONLY);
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
    e.inputFd = in;
    e.reportFd = out;
    const int status = runRootStep(r.args, e);
    ::close(in);
    ::close(out);
    return {status, slurp(report)};
  }

  fs::path work_, record_, fake_, admin_;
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
    installed(c.installedVersion);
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
      for (const std::string& refused : {built, newer, anyArch, other, swapped, deb_ + std::string(1 << 20, 'x')}) {
        EXPECT_EQ(report.find(encoding::sha256_hex(refused)), std::string::npos) << "a refused file's digest";
      }
    }
    EXPECT_EQ(fs::exists(record_), c.installerRan);
    EXPECT_TRUE(fs::is_empty(work_)) << "the private copy is removed";
    if (!c.installerRan) continue;
    // What apt-get got: its options, no questions, no input, and a
    // root-owned copy in a folder only root can enter, whose bytes are the
    // signed ones.
    std::string recorded = slurp(record_);
    std::string copy = recorded.substr(0, recorded.find("\nenv "));
    copy = copy.substr(copy.rfind('\n') + 1);
    EXPECT_TRUE(copy.starts_with((work_ / "tromvale-update.").string())) << copy;
    EXPECT_EQ(recorded, "/usr/bin/apt-get\ninstall\n--no-remove\n-y\n-o\nDPkg::Lock::Timeout=120\n-o\n"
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

}  // namespace
}  // namespace tv::shim
