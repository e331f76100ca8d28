// The build must carry every file of the front-end tree, byte for byte, and
// serve the entry page at the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "embedded/frontend_dist.h"
#include "platform/assets.h"

namespace {

namespace fs = std::filesystem;

TEST(FrontendTree, EmbedsEveryFileOfTheSourceTree) {
  const fs::path root = TV_FRONTEND_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // .gitkeep files are skipped on disk, so the embedded list is expected to hold none of them
    // either.
    if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") {
      on_disk.insert(fs::relative(entry.path(), root).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const auto& f : tv::embedded::frontend_dist()) {
    embedded.insert(std::string(f.path));
    std::ifstream in(root / std::string(f.path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each embedded file is compared with the file on disk read in binary mode; a path missing on
    // disk reads as empty and fails here.
    EXPECT_EQ(bytes, f.data) << f.path;
  }
  // Set equality catches both files left out of the build and embedded files no longer in the
  // tree.
  EXPECT_EQ(embedded, on_disk);
}

TEST(FrontendTree, RootServesTheEntryPage) {
  tv::platform::AssetTree tree(tv::embedded::frontend_dist());
  auto r = tree.serve("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "text/html");
  EXPECT_NE(r.body.find("<html"), std::string_view::npos);
}

}  // namespace
