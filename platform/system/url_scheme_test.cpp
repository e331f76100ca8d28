/*
 * Checks how the tromvale URL scheme is registered through a desktop entry, inside a fresh
 * temporary directory tree. register_url_scheme writes the entry under share/applications and then
 * runs two helper programs through the command runner it is handed. The fixture's runner records
 * each argument list in ran_ instead of running anything. The tests cover writing once and
 * rewriting only on change, a separate development entry, quoting of the program path in Exec,
 * refusal of paths that cannot be written, the spawning runner with its own search path, and how
 * current_executable chooses the program path.
 */
#include "platform/system/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string so that a test can search the text of an entry it wrote.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UrlSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X characters in place, so the template must be a writable
    // array and not a string literal; each test gets its own directory, which TearDown removes.
    char tmpl[] = "/tmp/tv-scheme-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The registration is rooted at root_/share. Its runner appends each argument list to ran_ and
  // reports exit status 0 with no error, so tests can count and inspect helper runs.
  SchemeRegistration reg(const fs::path& exe) {
    return {root_ / "share", exe, [this](const std::vector<std::string>& argv) {
              ran_.push_back(argv);
              return CommandResult{0, Error()};
            }};
  }
  // The installed program's entry; the development entry sits beside it as tromvale-dev.desktop.
  fs::path entry() { return root_ / "share" / "applications" / "tromvale.desktop"; }

  fs::path root_;
  std::vector<std::vector<std::string>> ran_;
};

TEST_F(UrlSchemeTest, WritesTheEntryAndRegistersItOnce) {
  auto r = register_url_scheme(reg("/opt/Tromvale/tromvale"));
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_TRUE(r.changed);
  std::string text = slurp(entry());
  EXPECT_NE(text.find("\nExec=/opt/Tromvale/tromvale %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tromvale;\n"), std::string::npos);
  // A first registration runs two helpers in this order: the desktop database update on the
  // applications directory, then xdg-mime to make this entry the scheme's default handler.
  ASSERT_EQ(ran_.size(), 2u);
  EXPECT_EQ(ran_[0], (std::vector<std::string>{"update-desktop-database", "-q",
                                               (root_ / "share" / "applications").string()}));
  EXPECT_EQ(ran_[1],
            (std::vector<std::string>{"xdg-mime", "default", "tromvale.desktop", "x-scheme-handler/tromvale"}));

  // Unchanged: nothing is written and no helper runs.
  auto again = register_url_scheme(reg("/opt/Tromvale/tromvale"));
  EXPECT_FALSE(again.error);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(ran_.size(), 2u);

  // The program moved: the entry follows it.
  auto moved = register_url_scheme(reg("/home/u/Apps/Tromvale.AppImage"));
  EXPECT_TRUE(moved.changed);
  EXPECT_NE(slurp(entry()).find("\nExec=/home/u/Apps/Tromvale.AppImage %u\n"), std::string::npos);
  // A changed Exec line rewrites the entry and runs both helpers again, which takes the count from
  // 2 to 4.
  EXPECT_EQ(ran_.size(), 4u);
}

// A build from the source tree registers an entry of its own beside the
// installed program's, which stays as it was.
TEST_F(UrlSchemeTest, TheDevelopmentEntryHasANameOfItsOwn) {
  ASSERT_FALSE(register_url_scheme(reg("/usr/bin/tromvale")).error);
  const std::string installed = slurp(entry());
  SchemeRegistration dev = reg("/src/tromvale/build/default/app/tromvale");
  // Only kind differs from an installed registration, and it selects both the tromvale-dev.desktop
  // file name and the development Name line.
  dev.kind = DesktopEntryKind::kDevelopment;
  auto r = register_url_scheme(dev);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(slurp(entry()), installed);
  const std::string text = slurp(root_ / "share" / "applications" / "tromvale-dev.desktop");
  EXPECT_NE(text.find("\nName=Tromvale (development build)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/src/tromvale/build/default/app/tromvale %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tromvale;\n"), std::string::npos) << text;
  // Four runs: two for the installed entry, then two for the development entry, and the last run
  // makes the development entry the scheme's default.
  ASSERT_EQ(ran_.size(), 4u);
  EXPECT_EQ(ran_[3],
            (std::vector<std::string>{"xdg-mime", "default", "tromvale-dev.desktop", "x-scheme-handler/tromvale"}));
}

// A path is quoted only when it holds a reserved character: a bare first
// word is what xdg-open runs where it does not recognise the desktop.
TEST_F(UrlSchemeTest, ExecQuotesAProgramPathOnlyWhereItMust) {
  // Each key is a program path and each value is the text expected between Exec= and %u. A literal
  // percent sign is doubled whether or not the path is quoted, so /opt/100%/t becomes
  // /opt/100%%/t. Inside quotes, the written text puts two backslashes before a double quote,
  // dollar sign or backquote, and a backslash in the path becomes four.
  const std::map<std::string, std::string> cases = {
      {"/usr/bin/tromvale", "/usr/bin/tromvale"},
      {"/opt/Tromvale-1.2/tromvale_x+y,z=1@h", "/opt/Tromvale-1.2/tromvale_x+y,z=1@h"},
      {"/opt/100%/t", "/opt/100%%/t"},
      {"/opt/caf\xc3\xa9/t", "/opt/caf\xc3\xa9/t"},
      {"/opt/with space/tromvale", R"("/opt/with space/tromvale")"},
      {"/opt/q\"uote/t", R"("/opt/q\\"uote/t")"},
      {"/opt/it's/t", R"("/opt/it's/t")"},
      {"/opt/$HOME/`id`/t", R"("/opt/\\$HOME/\\`id\\`/t")"},
      {"/opt/back\\slash/t", R"("/opt/back\\\\slash/t")"},
      {"/opt/a;b/(c)/~d/e&f|g<h>i*j?k#l/t", R"("/opt/a;b/(c)/~d/e&f|g<h>i*j?k#l/t")"},
      {"/opt/with space/100%/t", R"("/opt/with space/100%%/t")"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    // desktop_entry_text builds the entry text without writing a file or running helpers, so these
    // cases need no registration.
    auto e = desktop_entry_text(path);
    ASSERT_FALSE(e.error);
    EXPECT_NE(e.text.find("\nExec=" + want + " %u\n"), std::string::npos) << e.text;
  }
}

TEST_F(UrlSchemeTest, TheEntryIsValidForTheDesktopTools) {
  // Skips rather than fails when the validator is not installed at that path.
  if (access("/usr/bin/desktop-file-validate", X_OK) != 0) GTEST_SKIP() << "desktop-file-validate missing";
  // The first path mixes a space, a percent sign and every character that needs escaping inside
  // quotes; the second path needs only its percent sign doubled.
  for (const char* path : {"/opt/with space/q\"$`\\%/tromvale", "/opt/100%/tromvale"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(register_url_scheme(reg(path)).error);
    // std::system returns 0 only when the validator exits with 0, which marks the written entry as
    // valid.
    std::string cmd = "/usr/bin/desktop-file-validate '" + entry().string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(entry());
  }
}

TEST_F(UrlSchemeTest, RefusesPathsItCannotWrite) {
  // A relative program path, a path containing a newline or a tab, and an empty path each yield an
  // error, and none of them leaves an entry file behind.
  for (const char* bad : {"relative/tromvale", "/opt/new\nline", "/opt/tab\there", ""}) {
    SCOPED_TRACE(bad);
    auto r = register_url_scheme(reg(bad));
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(fs::exists(entry()));
  }
  // ran_ holds only the runs of the four reg() registrations above, so an empty ran_ shows that
  // none of them ran a helper. This last registration has an empty runner and must still fail on
  // its relative share directory.
  auto r = register_url_scheme({"relative/share", "/opt/tromvale", {}});
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(ran_.empty());
}

// The real runner with stand-in helper programs that record their arguments;
// a missing helper is a note, not an error.
TEST_F(UrlSchemeTest, HelpersRunFromTheSearchPathAndMayBeMissing) {
  // Only update-desktop-database is placed in bin, as a shell script that appends its arguments to
  // helper.log; xdg-mime is absent.
  fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::path log = root_ / "helper.log";
  {
    std::ofstream s(bin / "update-desktop-database");
    s << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\nexit 0\n";
  }
  // owner_all includes execute permission for the owner, which the script needs so that it can be
  // started.
  fs::permissions(bin / "update-desktop-database", fs::perms::owner_all);
  // spawn_runner looks helpers up only in bin, so the absent xdg-mime produces a note in res.notes
  // and not an error.
  SchemeRegistration r{root_ / "share", "/opt/tromvale", spawn_runner({.search_path = {bin}})};
  auto res = register_url_scheme(r);
  ASSERT_FALSE(res.error) << res.error.message();
  EXPECT_TRUE(res.changed);
  // echo joins its arguments with spaces and ends with a newline, so exactly one run leaves "-q
  // <dir>\n" in the log.
  EXPECT_EQ(slurp(log), "-q " + (root_ / "share" / "applications").string() + "\n");
  ASSERT_EQ(res.notes.size(), 1u);  // xdg-mime is not in the search path
  EXPECT_NE(res.notes[0].find("xdg-mime"), std::string::npos);
}

// When APPIMAGE is set, its value is the program path; when it is unset, current_executable falls
// back to the target of /proc/self/exe.
TEST(CurrentExecutable, PrefersTheAppImageFile) {
  FolderEnvironment env;
  env.get = [](std::string_view name) -> std::optional<std::string> {
    if (name == "APPIMAGE") return std::string("/home/u/Tromvale.AppImage");
    return std::nullopt;
  };
  EXPECT_EQ(current_executable(env), fs::path("/home/u/Tromvale.AppImage"));
  env.get = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(current_executable(env), fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace tv::platform
