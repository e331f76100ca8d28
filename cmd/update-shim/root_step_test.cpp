// The update shim's step as root, run in this process: it needs root (as the
// CI runs), a real dpkg-deb, and a stand-in for apt-get that records what it
// was given.
#include "cmd/update-shim/root_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cmd/update-shim/shim_test_fixture.h"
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
    // Records its arguments, its environment, and the owner and mode of the
    // file it was asked to install and of that file's folder, then acts as
    // the file `mode` says.
    fake_ = write(root_ / "fake-apt",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do last=$a; done\n"
                  "{ printf '%s\\n' \"$@\"; echo \"env DEBIAN_FRONTEND=$DEBIAN_FRONTEND PATH=$PATH\";\n"
                  "  stat -c 'copy %u %a' \"$last\"; stat -c 'folder %u %a' \"$(dirname \"$last\")\";\n"
                  "  sha256sum \"$last\" | cut -d' ' -f1; } > '" + record_.string() + "'\n"
                  "case $(cat '" + (root_ / "mode").string() + "') in\n"
                  "  lock) echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2; exit 100;;\n"
                  "  error) i=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 1;;\n"
                  "esac\n"
                  "echo 'Setting up tromvale (0.0.45) ...'\n",
                  0755);
    deb_ = debPackage("tromvale");
    write(package_, deb_, 0600);
  }

  RootStepEnvironment env() {
    RootStepEnvironment e;
    e.euid = 0;
    e.workRoot = work_;
    e.inspector = runCaptured;
    e.installer = [this](const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& vars) {
      std::vector<std::string> run{fake_.string()};
      run.insert(run.end(), argv.begin(), argv.end());
      return runCaptured(run, vars);
    };
    return e;
  }
  // Runs the step with `args` after the flag; its report.
  std::pair<int, std::string> run(std::vector<std::string> args, unsigned euid = 0) {
    args.insert(args.begin(), std::string(kRootStepFlag));
    fs::path report = root_ / "report.txt";
    int fd = ::open(report.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    RootStepEnvironment e = env();
    e.reportFd = fd;
    e.euid = euid;
    int status = runRootStep(args, e);
    ::close(fd);
    return {status, slurp(report)};
  }

  fs::path work_, record_, fake_;
  std::string deb_;
};

TEST_F(RootStep, InstallsOnlyACheckedCopy) {
  const std::string digest = encoding::sha256_hex(deb_);
  fs::path other = write(root_ / "other.deb", debPackage("someone-else"), 0600);
  fs::path junk = write(root_ / "junk.deb", "not a package", 0600);
  fs::path fifo = root_ / "fifo.deb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path link = root_ / "link.deb";
  fs::create_symlink(package_, link);
  auto args = [](const fs::path& p, const std::string& sha) {
    return std::vector<std::string>{"--package", p.string(), "--sha256", sha};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* mode;        // what the stand-in for apt-get does
    std::vector<std::string> report;  // pieces, in this order
    bool installerRan;
    unsigned euid = 0;
  };
  const Case cases[] = {
      {"a package with its digest", args(package_, digest), "ok", {"installing tromvale " + digest, "installed"}, true},
      {"a digest in capitals", args(package_, text::to_upper(digest)), "ok", {"installed"}, true},
      {"the package changed since its digest was taken", args(package_, encoding::sha256_hex("old")), "ok",
       {"package digest mismatch: expected " + encoding::sha256_hex("old") + " got " + digest}, false},
      {"another program's package", args(other, encoding::sha256_hex(slurp(other))), "ok",
       {"package \"someone-else\" is not tromvale"}, false},
      {"no package at all", args(junk, encoding::sha256_hex("not a package")), "ok",
       {"read package control field: "}, false},
      {"a FIFO", args(fifo, digest), "ok", {"copy package: " + fifo.string() + " is not a regular file"}, false},
      {"a link", args(link, digest), "ok", {"copy package: open " + link.string() + ": "}, false},
      {"a relative path", args("p.deb", digest), "ok", {"package path must be absolute"}, false},
      {"a digest that is no digest", args(package_, "SHA256 OF ANOTHER"), "ok", {"the package digest must be 64 hex digits"},
       false},
      {"arguments out of order", {"--sha256", digest, "--package", package_.string()}, "ok",
       {"usage: update-shim --install-as-root --package PATH --sha256 DIGEST"}, false},
      {"not root", args(package_, digest), "ok", {"the install step must run as root"}, false, 1000},
      {"the package lock stays busy", args(package_, digest), "lock",
       {"installer stderr: E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)",
        "installer exited with status 100"},
       true},
      {"an installer error: its last lines", args(package_, digest), "error",
       {"installer stderr: line 15\n", "installer stderr: line 29\n", "installer exited with status 1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(root_ / "mode", c.mode, 0600);
    fs::remove(record_);
    auto [status, report] = run(c.args, c.euid);
    EXPECT_EQ(status, c.report.back() == "installed" ? 0 : kRootStepFailed) << report;
    std::size_t at = 0;
    for (const std::string& piece : c.report) {
      std::size_t found = report.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << report;
      at = found + piece.size();
    }
    EXPECT_EQ(report.find("line 14\n"), std::string::npos) << "only the last lines are reported";
    EXPECT_EQ(fs::exists(record_), c.installerRan);
    EXPECT_TRUE(fs::is_empty(work_)) << "the private copy is removed";
    if (!c.installerRan) continue;
    // What apt-get got: its options, no questions, and a root-owned copy
    // in a folder only root can enter, whose bytes are the checked ones.
    std::string recorded = slurp(record_);
    std::string copy = recorded.substr(0, recorded.find("\nenv "));
    copy = copy.substr(copy.rfind('\n') + 1);
    EXPECT_TRUE(copy.starts_with((work_ / "tromvale-update.").string())) << copy;
    EXPECT_EQ(recorded, "/usr/bin/apt-get\ninstall\n--no-remove\n-y\n-o\nDPkg::Lock::Timeout=120\n-o\n"
                        "Dir::Bin::dpkg=/usr/bin/dpkg\n-o\nDpkg::Options::=--force-confdef\n-o\n"
                        "Dpkg::Options::=--force-confold\n" + copy + "\nenv DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
                                   "copy 0 600\nfolder 0 700\n" + digest + "\n");
  }
}

}  // namespace
}  // namespace tv::shim
