/*
 * Tests validateInputs against a table of command lines and identities, and tests newLogger's
 * choice between the cache folder's log file and the fallback stream. Each case starts from the
 * fixture's tree, and the logger cases read back what reached the fallback file and the log file.
 */
#include "cmd/update-shim/validate.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <regex>

#include "cmd/update-shim/shim_log.h"
#include "cmd/update-shim/shim_test_fixture.h"

namespace tv::shim {
namespace {

namespace fs = std::filesystem;

using testing::ShimFixture;

class ValidateInputs : public ShimFixture {};

TEST_F(ValidateInputs, Table) {
  fs::path other = write(root_ / "elsewhere" / "evil.deb", "x", 0644);
  // A folder of its own that differs from the cache folder only in case: on
  // this file system it is another folder.
  fs::path cased = write(root_ / "cache" / "tromvale" / "updates" / "0.0.45" / "evil.deb", "x", 0644);
  fs::path link_out = updates_ / "0.0.45" / "out.deb";
  // A link inside the updates folder that points out of it; the check must follow it and refuse
  // the package.
  fs::create_symlink(other, link_out);
  fs::path link_in = root_ / "elsewhere" / "in.deb";
  // The reverse case: a link outside the cache that points to the real package, which passes and
  // resolves to package_.
  fs::create_symlink(package_, link_in);
  fs::path open_pkg = write(updates_ / "0.0.45" / "open.deb", "x", 0664);
  fs::path dir_pkg = updates_ / "0.0.45" / "dir.deb";
  fs::create_directories(dir_pkg);

  struct Case {
    const char* name;
    std::function<void(Options&, Identity&)> change;
    const char* error;        // a piece of the error; empty: passes
    fs::path package = {};    // the package path after a pass
  };
  const Case cases[] = {
      {"the desktop's command line", [](Options&, Identity&) {}, "", package_},
      {"a link from outside to a package inside", [&](Options& o, Identity&) { o.packagePath = link_in; }, "",
       package_},
      {"a relative package path", [&](Options& o, Identity&) {
         // The path is relative to the test's working directory, so a pass shows that it was made
         // absolute.
         o.packagePath = fs::relative(package_, fs::current_path()).string();
       }, "", package_},
      {"pid 0", [](Options& o, Identity&) { o.pid = 0; }, "pid must be greater than zero"},
      {"blank package", [](Options& o, Identity&) { o.packagePath = " \t"; }, "--package is required"},
      {"blank app", [](Options& o, Identity&) { o.appPath = ""; }, "--app is required"},
      {"missing package", [&](Options& o, Identity&) { o.packagePath = (updates_ / "none.deb").string(); },
       "package file is not accessible: "},
      {"missing app", [&](Options& o, Identity&) { o.appPath = (root_ / "opt" / "gone").string(); },
       "app file is not accessible: "},
      {"a package outside the cache", [&](Options& o, Identity&) { o.packagePath = other; },
       "package path is outside trusted cache root"},
      {"a differently cased root", [&](Options& o, Identity&) { o.packagePath = cased; },
       "package path is outside trusted cache root"},
      {"a link inside the root to a file outside", [&](Options& o, Identity&) { o.packagePath = link_out; },
       "package path is outside trusted cache root"},
      {"dot-dot out of the root", [&](Options& o, Identity&) {
         // Four .. steps climb from the version folder past updates, Tromvale and cache, back to
         // the test's root.
         o.packagePath = (updates_ / "0.0.45" / ".." / ".." / ".." / ".." / "elsewhere" / "evil.deb").string();
       }, "package path is outside trusted cache root"},
      {"the root itself", [&](Options& o, Identity&) { o.packagePath = updates_.string() + "/"; },
       "package path is outside trusted cache root"},
      {"a group-writable package", [&](Options& o, Identity&) { o.packagePath = open_pkg; },
       "package is writable by group or others"},
      {"a folder for a package", [&](Options& o, Identity&) { o.packagePath = dir_pkg; },
       "package is not a regular file"},
      {"a package of another user's", [](Options&, Identity& id) { id.euid += 1; },
       "package belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The app path's trailing slash must be dropped by cleaning, since a pass expects exactly
    // app_.
    Options o{4242, package_.string(), app_.string() + "/", "v0.0.45", true};
    Identity id = identity();
    c.change(o, id);
    Error err = validateInputs(o, id);
    // An empty expected error means the case must pass.
    if (*c.error == '\0') {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(o.packagePath, c.package.string());
      EXPECT_EQ(o.appPath, app_.string());
    } else {
      ASSERT_TRUE(err);
      // The whole text, or its beginning where the cause follows ": ".
      if (std::string_view(c.error).ends_with(": ")) {
        // rfind at position 0 tests that the message starts with the piece, leaving the cause
        // after it free.
        EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << err.message();
      } else {
        EXPECT_EQ(err.message(), c.error);
      }
    }
  }
}

TEST_F(ValidateInputs, NoUpdatesFolderMeansNothingIsTrusted) {
  fs::path pkg = write(root_ / "cache" / "other.deb", "x", 0644);
  // Without the updates folder, even a file inside the cache folder is refused.
  fs::remove_all(updates_);
  Options o{1, pkg.string(), app_.string(), "", false};
  Error err = validateInputs(o, identity());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "package path is outside trusted cache root");
}

class ShimLog : public ShimFixture {
 protected:
  // Where the fallback lines went.
  std::string fallbackText(const std::function<void(Logger&)>& use) {
    fs::path side = root_ / "stderr.txt";
    int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    {
      // The logger lives in its own scope, so its destructor closes the log file before the
      // fallback fd is closed and read.
      auto log = newLogger(folders(), fd);
      use(*log);
    }
    ::close(fd);
    return slurp(side);
  }
};

TEST_F(ShimLog, LinesAppendToTheFileInTheCacheFolder) {
  for (const char* msg : {"first", "second"}) {
    // line writes only to the log, so an empty fallback shows the file was used; each pass opens a
    // new logger that appends to it.
    EXPECT_EQ(fallbackText([&](Logger& l) { l.line(msg); }), "");
  }
  std::string text = slurp(logFile());
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^update-shim \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} first\\n"
                       "update-shim \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} second\\n$")))
      << text;
  struct stat st{};
  // lstat is used, so a linked folder is judged as the link itself and not its target.
  ASSERT_EQ(::lstat(logFile().parent_path().c_str(), &st), 0);
  // The mask 077 selects the group and others bits, which must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the log folder is closed to others";
}

TEST_F(ShimLog, FallsBackToStandardErrorUnlessTheFolderAndFileAreOurs) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* file;  // where the line must be, below the test's folder; empty: standard error
  };
  // No cache folder can be found: the temporary folder's is the one.
  auto no_cache = [&] {
    // With neither variable set, the fixture's folder lookup finds no cache folder, and TMPDIR
    // points newLogger at the test's tmp folder.
    vars_.erase("XDG_CACHE_HOME");
    vars_.erase("HOME");
    vars_["TMPDIR"] = (root_ / "tmp").string();
    fs::create_directories(root_ / "tmp");
  };
  const Case cases[] = {
      {"no cache folder: the temporary folder's", no_cache, "tmp/Tromvale/update-shim.log"},
      {"a temporary folder that is a link",
       [&] {
         no_cache();
         fs::create_directories(root_ / "theirs");
         // Tromvale in the temporary folder is a link to another folder, which the private-folder
         // check must refuse.
         fs::create_symlink(root_ / "theirs", root_ / "tmp" / "Tromvale");
       },
       ""},
      {"a log file that is a link",
       [&] {
         fs::create_directories(logFile().parent_path());
         // The log file is a dangling link; O_NOFOLLOW must refuse it rather than create
         // target.txt.
         fs::create_symlink(root_ / "target.txt", logFile());
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree and fresh vars_, since the preparations remove variables and add
    // links.
    TearDown();
    SetUp();
    c.prepare();
    std::string side = fallbackText([](Logger& l) { l.line("hello"); });
    // An empty file name means the line must be on the fallback and nothing may be written through
    // either link.
    if (*c.file == '\0') {
      EXPECT_NE(side.find(" hello\n"), std::string::npos) << side;
      EXPECT_FALSE(fs::exists(root_ / "target.txt"));
      EXPECT_FALSE(fs::exists(root_ / "theirs" / "update-shim.log"));
    } else {
      EXPECT_EQ(side, "");
      EXPECT_NE(slurp(root_ / c.file).find(" hello\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tv::shim
