// The web engine's folders as the real desktop hands them to the engine: a
// page that stores local storage and a database, in a data folder that is a
// link to a folder of the user's (used, and closed to others) or to a folder
// of another user open to all (refused: the page still works, and nothing
// reaches that folder or the cache folder). Needs a display
// (scripts/desktop-session.sh provides one) and root, to hand a folder to
// another user; skipped without.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/assets.h"
#include "platform/gtk/gtk_desktop.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "tv-web-engine-folders-test";

// The page stores something of each kind the engine keeps on disk and
// reports what it reads back.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  localStorage.setItem("kept", "yes");
  const db = await new Promise((ok, no) => {
    const r = indexedDB.open("folders", 1);
    r.onupgradeneeded = () => r.result.createObjectStore("s");
    r.onsuccess = () => ok(r.result);
    r.onerror = () => no(r.error);
  });
  await new Promise((ok, no) => {
    const tx = db.transaction("s", "readwrite");
    tx.objectStore("s").put("v", "k");
    tx.oncomplete = ok;
    tx.onerror = () => no(tx.error);
  });
  await window.tromvale.call("T.Report", localStorage.getItem("kept"));
})().catch((e) => window.tromvale.call("T.Report", String(e)));
</script></body></html>)HTML";

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Starts the desktop on the page until it reports (bounded) and returns the
// report.
std::string run_page() {
  const std::array<EmbeddedFile, 1> files{{{"index.html", kPage}}};
  Error err;
  auto desktop = create_gtk_desktop(ApplicationOptions{}, AssetTree(files), &err);
  if (!desktop) return "no desktop: " + err.message();
  Desktop& d = *desktop;
  std::string report;
  d.bindings().add("T", "Report", [&](const CallArgs& args) {
    report = args.empty() ? "" : args[0];
    d.quit();
    return CallResult::success("null");
  });
  if (d.create_window(WindowOptions{}, &err) == nullptr) return "no window: " + err.message();
  std::promise<void> finished;
  std::thread watchdog([&d, f = finished.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) d.quit();
  });
  d.run();
  finished.set_value();
  watchdog.join();
  return report;
}

unsigned mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(GtkWebEngineFolders, ARefusedFolderStaysEmpty) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  char tmpl[] = "/tmp/tv-engine-folders-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  g_set_prgname(kProgram);

  struct Case {
    const char* name;
    bool theirs;  // the data folder's link leads to a folder of another user
  };
  // The refused folder first: the check that the engine derives no folder of
  // its own needs GLib's user folders to be this case's (see below).
  const Case cases[] = {
      {"a link to a folder of another user", true},
      {"a link to a folder of the user's", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = root / c.name;
    const fs::path data_home = base / "data", cache_home = base / "cache", elsewhere = base / "elsewhere";
    fs::create_directories(data_home);
    fs::create_directories(cache_home);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
    if (c.theirs) {
      ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
    }
    fs::create_directory_symlink(elsewhere, data_home / kProgram);
    ScopedEnv data("XDG_DATA_HOME", data_home.string());
    ScopedEnv cache("XDG_CACHE_HOME", cache_home.string());
    // The engine's own defaults lie in GLib's user folders, which GLib reads
    // once a process: for the refused folder to show a write by the engine's
    // own choice, they must be this case's (ctest runs each test alone).
    if (c.theirs && (g_get_user_data_dir() != data_home.string() || g_get_user_cache_dir() != cache_home.string())) {
      fs::remove_all(root);
      GTEST_SKIP() << "GLib read the user folders before this test: run it in a process of its own";
    }

    // Refused or not, the page's storage works for the start.
    EXPECT_EQ(run_page(), "\"yes\"");

    if (c.theirs) {
      EXPECT_TRUE(fs::is_empty(elsewhere)) << "the engine wrote into the refused folder";
      EXPECT_TRUE(fs::is_empty(cache_home / kProgram)) << "the engine wrote into its cache folder";
      EXPECT_EQ(mode(elsewhere), 0777u);
    } else {
      EXPECT_FALSE(fs::is_empty(elsewhere)) << "the engine kept nothing in the folder the link leads to";
      EXPECT_EQ(mode(elsewhere), 0700u);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tv::platform
