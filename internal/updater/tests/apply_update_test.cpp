// Handing a finished download to the update shim: downloads from a private
// nginx, a program folder of the test's own with its shim, a starter that
// records the command line instead of starting it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "internal/encoding/crypto.h"
#include "internal/updater/signed_package.h"
#include "internal/updater/test_signer.h"
#include "internal/updater/tests/update_fixture.h"
#include "tests/support/nginx_server.h"

namespace tv::updater {
namespace {

namespace fs = std::filesystem;

// Each test gets its own nginx serving one package under two names and three channel feeds; the
// Table test then calls fresh() once per case, giving every case a new program folder and a new
// service.
class ApplyDownloadedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 64 KiB body of one repeated byte. It is served under a .deb name and an AppImage name, so
    // both manifests can carry the same digest and size.
    package_ = std::string(64 * 1024, 'd');
    nginx_.put_file("/pkg/tromvale_1.1.0_amd64.deb", package_);
    nginx_.put_file("/pkg/Tromvale.AppImage", package_);
    // beta names a package the shim installs, alpha one it does not, both
    // signed; the development feed is unsigned.
    auto manifest = [&](const std::string& channel, const std::string& file) {
      testing::ManifestSpec m;
      m.version = "v1.1.0-" + channel;
      m.channel = channel;
      m.url = nginx_.url("/pkg/" + file);
      m.sha256 = encoding::sha256_hex(package_);
      m.size = static_cast<std::int64_t>(package_.size());
      // The key id "test" is the id testKeys() trusts, so the signed beta and alpha feeds verify
      // under it. The expiry lies far ahead, so the manifests stay valid whenever the test runs.
      m.extra = R"("key_id":"test","expires_at":"2100-01-01T00:00:00Z",)";
      return testing::manifestJSON(m);
    };
    nginx_.put_file("/desktop/beta/update.json", testing::signedBody(manifest("beta", "tromvale_1.1.0_amd64.deb")));
    nginx_.put_file("/desktop/alpha/update.json", testing::signedBody(manifest("alpha", "Tromvale.AppImage")));
    // The dev feed is served as plain manifest JSON with no signature. The case that uses download
    // index 2 depends on this to reach the "not signed" refusal.
    nginx_.put_file("/desktop/dev/update.json", manifest("dev", "tromvale_1.1.0_amd64.deb"));
  }

  // A program folder of its own (reached through a link to the program), a
  // new service and its three downloads.
  void fresh(const std::string& name) {
    // Each case gets a folder named after it under program_. A removed shim or a moved package
    // from one case therefore cannot affect the next case.
    const fs::path top = fs::path(program_.path()) / name;
    bin_ = top / "lib";
    fs::create_directories(bin_);
    std::ofstream(bin_ / "tromvale") << "program";
    std::ofstream(bin_ / "update-shim") << "shim";
    // The service's executable is this link, while the program and the shim live in lib/. The
    // expected argv names lib/tromvale and lib/update-shim, so the link has to be resolved before
    // the shim is looked up beside the program.
    fs::create_symlink(bin_ / "tromvale", top / "tromvale");
    started_.clear();
    quits_ = 0;
    // A case's prepare step may set startError_, so it must be cleared here or one failing start
    // would carry into every later case.
    startError_ = Error();
    ids_.clear();
    paths_.clear();

    UpdaterSettings s = testing::feedSettings(nginx_.ca_file(), nginx_.url("/desktop"), cache_, nullptr);
    s.trustedKeys = testing::testKeys();
    s.executable = (top / "tromvale").string();
    // This records the argv instead of starting a process and returns startError_. A case makes
    // the start fail by setting startError_ after fresh() has run.
    s.startProcess = [this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return startError_;
    };
    s.quit = [this] { ++quits_; };
    s.authorizer = authorizer_;
    s.runsAsRoot = false;
    // An ASSERT here returns only from fresh(); the loop in the test body carries on with whatever
    // svc_ holds.
    ASSERT_FALSE(NewUpdaterService(std::move(s), &svc_));
    // The downloads run in this order, so index 0, 1 and 2 of ids_ and paths_ are beta, alpha and
    // dev, as the field comment lists them.
    for (const char* channel : {"beta", "alpha", "dev"}) {
      auto d = svc_->DownloadUpdate(channel);
      ASSERT_FALSE(d.err) << channel << ": " << d.err.message();
      ids_.push_back(d.value.DownloadID);
      paths_.push_back(d.value.PackagePath);
    }
  }

  tv::testing::NginxServer nginx_;
  testing::TempFolder cache_;
  testing::TempFolder program_;
  fs::path bin_;
  std::string package_;
  std::shared_ptr<UpdaterService> svc_;
  std::vector<std::string> ids_, paths_;  // beta (.deb), alpha (.AppImage), dev (.deb, unsigned)
  std::string authorizer_;
  std::vector<std::vector<std::string>> started_;
  Error startError_;
  int quits_ = 0;
  // -1 means no lock is open. The test body closes the lock after each call and resets this field.
  int held_ = -1;  // a lock as a running update shim holds it
};

TEST_F(ApplyDownloadedUpdate, Table) {
  // refuse() builds a prepare step that installs a CanApply hook, which denies the update with the
  // given reason.
  auto refuse = [](const std::string& reason) {
    return [reason](UpdaterService& s) { s.SetCanApplyFunc([reason] { return CanApply{false, reason}; }); };
  };
  struct Case {
    const char* name;
    std::function<void(UpdaterService&)> prepare;
    std::size_t download;     // index into ids_, or npos for an unknown one
    std::string error;        // the whole text, or a prefix ending in ": "
    bool started;
    int quits;
    const char* authorizer = "/bin/sh";  // present and executable: stands in for pkexec
  };
  // npos marks the case that hands over an id the service never issued.
  const std::size_t unknown = std::string::npos;
  // The " " reason shows that a blank reason is replaced by a generic text. The unknown id is
  // quoted in the error with its surrounding spaces kept, while known ids are trimmed.
  const Case cases[] = {
      {"a connected call", refuse("update is blocked during an active RTC call"), 0,
       "cannot apply update now: update is blocked during an active RTC call", false, 0},
      {"screen sharing", refuse("update is blocked during active screen sharing"), 0,
       "cannot apply update now: update is blocked during active screen sharing", false, 0},
      {"no without a reason", refuse(" "), 0, "cannot apply update now: update cannot be applied right now", false,
       0},
      {"an unknown download", {}, unknown, "download \" nope \" not found", false, 0},
      {"an unsigned development feed's package", {}, 2,
       "update manifest is not signed: unsigned updates are not installed", false, 0},
      {"a package the shim cannot install, before anything starts", {}, 1, "linux package must be .deb", false, 0},
      {"an altered package",
       [&](UpdaterService&) { std::ofstream(paths_[0], std::ios::app) << "x"; }, 0, "sha256 mismatch: ", false, 0},
      // What the shim would refuse after the program quit is refused first.
      {"a package others may write", [&](UpdaterService&) { fs::permissions(paths_[0], fs::perms(0664)); }, 0,
       "package is writable by group or others", false, 0},
      {"a package moved out of the updates folder",
       [&](UpdaterService&) {
         // This moves the package to the cache root and leaves a link at its old path. The path
         // that is handed over then resolves outside the updates folder.
         fs::path moved = fs::path(cache_.path()) / "tromvale_1.1.0_amd64.deb";
         fs::rename(paths_[0], moved);
         fs::create_symlink(moved, paths_[0]);
       },
       0, "package path is outside trusted cache root", false, 0},
      {"no signed manifest beside the package",
       [&](UpdaterService&) { fs::remove(keptManifestPath(paths_[0])); }, 0, "read update manifest: ", false, 0},
      {"a signed manifest of another package",
       [&](UpdaterService&) { fs::copy_file(keptManifestPath(paths_[1]), keptManifestPath(paths_[0]),
                                            fs::copy_options::overwrite_existing); },
       0, "the update manifest does not name this package", false, 0},
      // The shim would end at once, and the program would have quit for
      // nothing.
      {"another update being installed",
       [&](UpdaterService&) {
         // This takes an exclusive flock on update-shim.lock in the cache folder, as a running
         // shim would hold it. The lock is released by the close that follows the call.
         held_ = ::open((fs::path(cache_.path()) / "update-shim.lock").c_str(), O_RDWR | O_CREAT, 0600);
         ASSERT_EQ(::flock(held_, LOCK_EX), 0);
       },
       0, "another update is being installed: try again once it has finished", false, 0},
      {"no shim beside the program", [&](UpdaterService&) { fs::remove(bin_ / "update-shim"); }, 0,
       "update shim not found at <shim>: stat <shim>: no such file or directory", false, 0},
      {"no authorisation program", {}, 0,
       "cannot ask for administrator rights: access /nonexistent/pkexec: no such file or directory", false, 0,
       "/nonexistent/pkexec"},
      {"the shim cannot start", [&](UpdaterService&) { startError_ = Error("exec format error"); }, 0,
       "start update shim: exec format error", true, 0},
      {"no quit function", [](UpdaterService& s) { s.SetQuitFunc(nullptr); }, 0,
       "update shim started but no quit function configured", true, 0},
      {"everything in place", {}, 0, "", true, 1},
  };
  // n numbers the case folders, so every fresh() call gets a folder no earlier case used.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This must be set before fresh(), because fresh() copies authorizer_ into the settings.
    authorizer_ = c.authorizer;
    fresh("case" + std::to_string(n++));
    const std::string shim = (bin_ / "update-shim").string();
    // prepare runs after fresh(), so it can alter the files just downloaded and the service just
    // built.
    if (c.prepare) c.prepare(*svc_);
    // Known ids are padded with a space and a tab, so the hand-over is expected to trim them.
    Error err = svc_->ApplyDownloadedUpdate(c.download == unknown ? " nope " : " " + ids_[c.download] + "\t");
    // Closing the descriptor frees the flock, so the next case's service finds no update in
    // progress.
    if (held_ >= 0) ::close(held_);
    held_ = -1;
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else if (c.error.ends_with(": ")) {
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << err.message();
    } else {
      std::string want = c.error;
      // This replaces every "<shim>" with this case's shim path; 6 is the length of "<shim>".
      for (auto at = want.find("<shim>"); at != std::string::npos; at = want.find("<shim>")) want.replace(at, 6, shim);
      EXPECT_EQ(err.message(), want);
    }
    EXPECT_EQ(quits_, c.quits);
    // This is an ASSERT so that started_[0] below is never read from an empty vector.
    ASSERT_EQ(started_.size(), c.started ? 1u : 0u);
    if (c.started) {
      EXPECT_EQ(started_[0],
                (std::vector<std::string>{shim, "--pid", std::to_string(::getpid()), "--package", paths_[c.download],
                                          "--app", (bin_ / "tromvale").string(), "--version",
                                          "v1.1.0-beta", "--restart"}));
      // Once a shim has started the program is quitting: a second hand-over
      // starts nothing more. A shim that failed to start leaves room for
      // another try.
      Error again = svc_->ApplyDownloadedUpdate(ids_[0]);
      // startError_ is still set from prepare, so the second call fails the same way and records a
      // second start. Otherwise the service refuses at once and nothing more is recorded.
      if (startError_) {
        EXPECT_EQ(again.message(), "start update shim: exec format error");
        EXPECT_EQ(started_.size(), 2u);
      } else {
        EXPECT_EQ(again.message(), "an update is already being applied");
        EXPECT_EQ(started_.size(), 1u);
      }
    }
  }
}

TEST(HelperBinaryName, WindowsInAnyCaseGetsTheExe) {
  // Surrounding spaces and letter case do not matter, but "windows10" does not count as Windows.
  for (const char* os : {"windows", " Windows ", "WINDOWS"}) EXPECT_EQ(HelperBinaryName(os), "update-shim.exe") << os;
  for (const char* os : {"linux", "darwin", "", "windows10"}) EXPECT_EQ(HelperBinaryName(os), "update-shim") << os;
}

TEST(CleanAbsPath, NothingLeftIsAnError) {
  const std::string cwd = fs::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {" /a/b/../c/ ", "/a/c"}, {"x/./y", cwd + "/x/y"}, {"", ""}, {" . ", ""}, {"a/..", ""}, {"\t", ""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    Error err = CleanAbsPath(in, &out);
    if (want.empty()) {
      ASSERT_TRUE(err) << in;
      EXPECT_EQ(err.message(), "path is empty");
    } else {
      EXPECT_FALSE(err) << in;
      EXPECT_EQ(out, want);
    }
  }
}

}  // namespace
}  // namespace tv::updater
