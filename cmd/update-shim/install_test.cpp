/*
 * Tests applyLinuxUpdate with a runner that only records each command line and answers a chosen
 * status and error, so no program is started. It covers the command line with and without the
 * pkexec prefix, a failing exit status, a runner that could not start the program, and a package
 * with the wrong extension. It then counts the installer lines written to the log.
 */
#include "cmd/update-shim/install.h"

#include <gtest/gtest.h>

#include "cmd/update-shim/shim_test_fixture.h"

namespace tv::shim {
namespace {

namespace fs = std::filesystem;

class ApplyLinuxUpdate : public testing::ShimFixture {
 protected:
  // Each call of the returned runner appends its argv to ran_ and answers with the status and
  // error fixed here, so one test can stage success, failure and a start error.
  platform::CommandRunner recorder(int status, Error error = Error()) {
    return [this, status, error](const std::vector<std::string>& argv) {
      ran_.push_back(argv);
      return platform::CommandResult{status, error};
    };
  }
  std::vector<std::vector<std::string>> ran_;
};

TEST_F(ApplyLinuxUpdate, RunsThePackageToolQuietlyAndReportsItsFailure) {
  auto log = newLogger(folders(), 2);
  // The path ends in upper-case ".DEB", and the first calls expect no error, so the extension
  // check must accept either case.
  Options o{1, "/c/Tromvale/updates/0.0.45/t.DEB", "/opt/t", "v0.0.45", true};
  const std::vector<std::string> tool = {"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                                         "-o", "Dpkg::Options::=--force-confdef", "-o",
                                         "Dpkg::Options::=--force-confold", o.packagePath};
  std::vector<std::string> elevated = {"pkexec"};
  elevated.insert(elevated.end(), tool.begin(), tool.end());

  // Only the call given 1000 is expected to put pkexec before the tool; the call given 0 runs the
  // tool bare.
  EXPECT_FALSE(applyLinuxUpdate(o, 1000, recorder(0), *log));
  EXPECT_FALSE(applyLinuxUpdate(o, 0, recorder(0), *log));
  ASSERT_EQ(ran_.size(), 2u);
  EXPECT_EQ(ran_[0], elevated) << "a user asks for administrator rights";
  EXPECT_EQ(ran_[1], tool) << "root runs the tool itself";

  Error failed = applyLinuxUpdate(o, 1000, recorder(100), *log);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.message(), "installer exited with status 100");
  // A runner that could not start the program passes its own error message through unchanged, with
  // no status text added.
  Error unstarted = applyLinuxUpdate(o, 1000, recorder(-1, Error("run: pkexec not found")), *log);
  ASSERT_TRUE(unstarted);
  EXPECT_EQ(unstarted.message(), "run: pkexec not found");

  ran_.clear();
  o.packagePath = "/c/Tromvale/updates/0.0.45/tromvale.AppImage";
  Error wrong = applyLinuxUpdate(o, 1000, recorder(0), *log);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong.message(), "linux package must be .deb");
  // The AppImage is refused before the runner is ever called.
  EXPECT_TRUE(ran_.empty());
  // Logged once for each run that passed the extension check, not for this one.
  std::string text = slurp(logFile());
  std::size_t runs = 0;
  for (auto at = text.find("running linux installer silently"); at != std::string::npos;
       at = text.find("running linux installer silently", at + 1)) {
    ++runs;
  }
  // The count is 4: the two successful runs, the status 100 failure and the start failure; the
  // refused AppImage adds none.
  EXPECT_EQ(runs, 4u) << text;
}

}  // namespace
}  // namespace tv::shim
