/*
 * Tests the folder helpers against a fake environment and a canonical temporary root. user_folders
 * is checked from tables of variables; ensure_private_dir for creation, narrowing and refusals;
 * prepare_web_engine_folders under a group-writable umask and with links, files and other users'
 * folders in a folder's place; and write_private_file for whole replacement and planted links.
 * Cases that hand a folder to another user need root and are skipped otherwise.
 */
#include "platform/system/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

// The map is captured by value so the environment outlives the caller's map; the uid is fixed at
// 1234 so runtime folder names are predictable.
FolderEnvironment env_of(std::map<std::string, std::string> vars,
                         std::optional<std::string> passwd_home = std::nullopt) {
  FolderEnvironment env;
  env.get = [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.home_from_passwd = [passwd_home] { return passwd_home; };
  env.uid = 1234;
  return env;
}

TEST(UserFolders, FollowTheXdgRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> passwd_home;
    UserFolders want;
  };
  // Each case gives the variables, the password home and the four expected folders in UserFolders
  // order: cache, config, data, runtime. In the third, "rel/cache" and the empty config fall back
  // to HOME, and the relative runtime falls back to TMPDIR with the uid.
  const Case cases[] = {
      {"xdg variables win",
       {{"HOME", "/home/u"},
        {"XDG_CACHE_HOME", "/c"},
        {"XDG_CONFIG_HOME", "/cfg"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_RUNTIME_DIR", "/run/user/1234"}},
       std::nullopt,
       {"/c/Tromvale", "/cfg/Tromvale", "/d", "/run/user/1234/Tromvale"}},
      {"home fallbacks and tmp runtime",
       {{"HOME", "/home/u"}},
       std::nullopt,
       {"/home/u/.cache/Tromvale", "/home/u/.config/Tromvale", "/home/u/.local/share", "/tmp/Tromvale-1234"}},
      {"relative and empty xdg values are ignored",
       {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "rel/cache"}, {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", "run"},
        {"TMPDIR", "/var/tmp"}},
       std::nullopt,
       {"/home/u/.cache/Tromvale", "/home/u/.config/Tromvale", "/home/u/.local/share", "/var/tmp/Tromvale-1234"}},
      {"home from the password database when HOME is unset",
       {},
       "/srv/u",
       {"/srv/u/.cache/Tromvale", "/srv/u/.config/Tromvale", "/srv/u/.local/share", "/tmp/Tromvale-1234"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = user_folders(env_of(c.vars, c.passwd_home));
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.folders.cache, c.want.cache);
    EXPECT_EQ(r.folders.config, c.want.config);
    EXPECT_EQ(r.folders.data, c.want.data);
    EXPECT_EQ(r.folders.runtime, c.want.runtime);
  }
}

TEST(UserFolders, NoHomeAtAllIsAnError) {
  // Without HOME or a password home only the cache has a source: the error is set, yet the cache
  // folder is still filled in.
  auto r = user_folders(env_of({{"XDG_CACHE_HOME", "/c"}}));
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.folders.cache, fs::path("/c/Tromvale"));
}

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-folders-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Canonical, so the targets the refusals name read as the test made them.
    root_ = fs::canonical(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  // The mask 07777 keeps setuid, setgid and sticky bits so an unexpected one shows; lstat reads a
  // link itself, not its target.
  static unsigned mode(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  fs::path root_;
};

TEST_F(PrivateDir, CreatesMissingFoldersClosedToOthers) {
  fs::path dir = root_ / "a" / "b" / "Tromvale";
  // The default FolderLink::refuse is used here.
  ASSERT_FALSE(ensure_private_dir(dir));
  EXPECT_EQ(mode(dir), 0700u);
  // Missing parents are created 0700 as well, not only the folder asked for.
  EXPECT_EQ(mode(root_ / "a"), 0700u);
  // A second call on the existing folder is fine.
  EXPECT_FALSE(ensure_private_dir(dir));
}

TEST_F(PrivateDir, NarrowsAnOpenFolderOfOurs) {
  fs::path dir = root_ / "open";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so chmod makes the folder really 0777 before it is narrowed.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  ASSERT_FALSE(ensure_private_dir(dir));
  EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateDir, RefusesLinksFilesAndRelativePaths) {
  fs::path target = root_ / "target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, root_ / "link");
  std::ofstream(root_ / "file") << "x";
  // The target prints as the test made it because root_ is canonical.
  EXPECT_EQ(ensure_private_dir(root_ / "link").message(),
            "private folder: " + (root_ / "link").string() + " is a link to " + target.string() + ", not a folder");
  EXPECT_TRUE(ensure_private_dir(root_ / "file"));
  EXPECT_TRUE(ensure_private_dir("relative/dir"));
  EXPECT_TRUE(ensure_private_dir(""));
}

TEST_F(PrivateDir, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  fs::path dir = root_ / "theirs";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // 65534 is a uid other than the test's, so the ownership check must refuse.
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(ensure_private_dir(dir));
}

// The web engine's folders, prepared under the umask many desktops give
// (0002): created or narrowed to 0700, the shared homes and what the folders
// hold left as they were.
TEST_F(PrivateDir, WebEngineFoldersClosedToOthers) {
  struct Case {
    const char* name;
    bool open_folders_before;
  };
  const Case cases[] = {
      {"first start", false},
      {"folders an earlier start left open", true},
  };
  // Umask 0002 would leave folders made with mkdir group-writable; it is restored after the loop.
  const mode_t previous = umask(0002);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = root_ / c.name;
    const fs::path data_home = base / "data", cache_home = base / "cache";
    for (const fs::path& p : {data_home, cache_home}) {
      fs::create_directories(p);
      // The homes are set to 0755 so the test can show they are not narrowed along with the
      // program folders.
      ASSERT_EQ(chmod(p.c_str(), 0755), 0);
    }
    if (c.open_folders_before) {
      for (const fs::path& home : {data_home, cache_home}) {
        ASSERT_EQ(mkdir((home / "tromvale").c_str(), 0755), 0);
        // A file inside shows the folder is narrowed in place, not recreated.
        std::ofstream(home / "tromvale" / "hsts-storage.sqlite") << "x";
      }
    }

    // HOME names a folder that is never created; the XDG variables are where both folders come
    // from.
    const WebEngineFolders r = prepare_web_engine_folders(
        env_of({{"HOME", (base / "home").string()}, {"XDG_DATA_HOME", data_home.string()},
                {"XDG_CACHE_HOME", cache_home.string()}}),
        "tromvale");

    EXPECT_FALSE(r.refused) << r.refused.message();
    EXPECT_EQ(r.data, data_home / "tromvale");
    EXPECT_EQ(r.cache, cache_home / "tromvale");
    for (const fs::path& home : {data_home, cache_home}) {
      EXPECT_EQ(mode(home / "tromvale"), 0700u);
      EXPECT_EQ(fs::exists(home / "tromvale" / "hsts-storage.sqlite"), c.open_folders_before);
      // Only the program folders are narrowed; the shared homes keep 0755.
      EXPECT_EQ(mode(home), 0755u);
    }
  }
  umask(previous);
}

// What stands in a web engine folder's place decides whether the engine may
// keep website data: a folder of the user's, or a link the user made to one,
// is made private and used; anything the program cannot make private is left
// as it was and refused with a message that says what it is.
TEST_F(PrivateDir, WebEngineFoldersFollowTheUsersLinksAndRefuseTheRest) {
  // Each Place is one thing standing where the tested folder should be.
  enum class Place { folder, link_to_ours, link_to_theirs, theirs, file, dangling_link };
  constexpr uid_t kOther = 65534;  // nobody
  struct Case {
    const char* name;
    Place place;
    bool in_cache;  // in the cache folder's place rather than the data folder's
  };
  const Case cases[] = {
      {"a real folder", Place::folder, false},
      {"a link to a folder of the user's", Place::link_to_ours, false},
      {"a link to a folder of another user", Place::link_to_theirs, false},
      {"a link to a folder of another user in the cache's place", Place::link_to_theirs, true},
      {"a folder of another user, open to all", Place::theirs, false},
      {"a regular file", Place::file, false},
      {"a regular file in the cache's place", Place::file, true},
      {"a link to nothing", Place::dangling_link, false},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Handing a folder to another user needs root; those cases are skipped and the rest still run.
    const bool needs_root = c.place == Place::link_to_theirs || c.place == Place::theirs;
    if (needs_root && geteuid() != 0) {
      skipped = true;
      continue;
    }
    const fs::path base = root_ / c.name;
    const fs::path data_home = base / "data", cache_home = base / "cache", elsewhere = base / "elsewhere";
    fs::create_directories(data_home);
    fs::create_directories(cache_home);
    // slot is the folder under test; the other program folder is created by the call itself.
    const fs::path slot = (c.in_cache ? cache_home : data_home) / "tromvale";
    std::string want;  // the refusal's text; empty when the folder is used
    switch (c.place) {
      case Place::folder:
        ASSERT_EQ(mkdir(slot.c_str(), 0755), 0);
        break;
      case Place::link_to_ours:
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        fs::create_directory_symlink(elsewhere, slot);
        break;
      case Place::link_to_theirs:
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        ASSERT_EQ(chown(elsewhere.c_str(), kOther, kOther), 0);
        // Relative, as people write links: the message names where it leads.
        fs::create_directory_symlink("../elsewhere", slot);
        // "../elsewhere" from base/data resolves to base/elsewhere, and the refusal names that
        // resolved path.
        want = slot.string() + " is a link to " + elsewhere.string() + ", which belongs to another user";
        break;
      case Place::theirs:
        ASSERT_EQ(mkdir(slot.c_str(), 0777), 0);
        // chmod after mkdir because the umask narrows mkdir's mode.
        ASSERT_EQ(chmod(slot.c_str(), 0777), 0);
        ASSERT_EQ(chown(slot.c_str(), kOther, kOther), 0);
        want = slot.string() + " belongs to another user";
        break;
      case Place::file:
        std::ofstream(slot) << "x";
        ASSERT_EQ(chmod(slot.c_str(), 0644), 0);
        want = slot.string() + " is not a directory";
        break;
      case Place::dangling_link:
        fs::create_directory_symlink(elsewhere, slot);
        want = slot.string() + " is a link to " + elsewhere.string() + ", which does not exist";
        break;
    }

    const WebEngineFolders r = prepare_web_engine_folders(
        env_of({{"HOME", (base / "home").string()}, {"XDG_DATA_HOME", data_home.string()},
                {"XDG_CACHE_HOME", cache_home.string()}}),
        "tromvale");

    if (want.empty()) {
      EXPECT_FALSE(r.refused) << r.refused.message();
    } else {
      // The refusal message is compared whole, prefix included.
      EXPECT_EQ(r.refused.message(), "private folder: " + want);
    }
    // The other folder is made private either way; the one in question only
    // when it is used, and then through the link to the folder it reaches.
    EXPECT_EQ(mode((c.in_cache ? data_home : cache_home) / "tromvale"), 0700u);
    switch (c.place) {
      case Place::folder: EXPECT_EQ(mode(slot), 0700u); break;
      case Place::link_to_ours:
      case Place::link_to_theirs:
        EXPECT_TRUE(fs::is_symlink(slot));
        // Through a link to ours the target is narrowed to 0700; another user's target is refused
        // before chmod and keeps 0755.
        EXPECT_EQ(mode(elsewhere), c.place == Place::link_to_ours ? 0700u : 0755u);
        break;
      // Another user's folder and the file keep their modes: a refusal changes nothing.
      case Place::theirs: EXPECT_EQ(mode(slot), 0777u); break;
      case Place::file: EXPECT_EQ(mode(slot), 0644u); break;
      case Place::dangling_link:
        EXPECT_TRUE(fs::is_symlink(slot));
        // A dangling link creates nothing at its target.
        EXPECT_FALSE(fs::exists(elsewhere));
        break;
    }
  }
  // Reported only after the loop so the cases that need no root still run.
  if (skipped) GTEST_SKIP() << "the cases of another user's folder need root";
}

TEST_F(PrivateDir, WebEngineFoldersNeedAProgramName) {
  const fs::path data_home = root_ / "data";
  fs::create_directory(data_home);
  ASSERT_EQ(chmod(data_home.c_str(), 0755), 0);
  const FolderEnvironment env =
      env_of({{"HOME", (root_ / "home").string()}, {"XDG_DATA_HOME", data_home.string()},
              {"XDG_CACHE_HOME", (root_ / "cache").string()}});
  // Empty, the current and parent names, and a name with a slash are all refused.
  for (const char* name : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(prepare_web_engine_folders(env, name).refused);
  }
  EXPECT_EQ(mode(data_home), 0755u);
  // The cache home was never created, so the refusal comes before any folder is made.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Binary mode reads the bytes as written.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PrivateDir, PrivateFileReplacesWholeWithItsMode) {
  fs::path file = root_ / "sound.wav";
  ASSERT_FALSE(write_private_file(file, "first"));
  EXPECT_EQ(read_all(file), "first");
  EXPECT_EQ(mode(file), 0600u);
  // A larger file with mode 0644 replaces the first whole, mode included.
  ASSERT_FALSE(write_private_file(file, std::string(70000, 'x'), 0644));
  EXPECT_EQ(read_all(file).size(), 70000u);
  EXPECT_EQ(mode(file), 0644u);
  // An empty value still replaces the file, leaving it empty rather than absent.
  ASSERT_FALSE(write_private_file(file, ""));
  EXPECT_EQ(read_all(file), "");
  // A single entry left means no temporary stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(PrivateDir, PrivateFileNeverWritesThroughAPlantedLink) {
  // A link planted under the file's name is replaced, not followed.
  fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, root_ / "icon.png");
  ASSERT_FALSE(write_private_file(root_ / "icon.png", "ours"));
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(root_ / "icon.png"));
  // The rename replaced the link itself with a regular file.
  EXPECT_EQ(read_all(root_ / "icon.png"), "ours");

  // A folder that is a link, or no folder at all, is refused and leaves nothing behind.
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, root_ / "cache");
  Error linked = write_private_file(root_ / "cache" / "a.png", "x");
  ASSERT_TRUE(linked);
  // rfind at position 0 checks that the message starts with the "open folder" step.
  EXPECT_EQ(linked.message().rfind("open folder ", 0), 0u) << linked.message();
  // Nothing was written into the folder the link reaches.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(write_private_file(root_ / "missing" / "a.png", "x"));
  // A last part of ".." is no file name and is refused.
  EXPECT_TRUE(write_private_file(root_ / "..", "x"));
}

}  // namespace
}  // namespace tv::platform
