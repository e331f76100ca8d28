/*
 * Table tests for clean_absolute_path against the working folder, and for lower_extension with
 * both separators and names with several points.
 */
#include "internal/core/file_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tv {
namespace {

namespace fs = std::filesystem;

TEST(CleanAbsolutePath, CleansLexicallyAndTakesRelativePathsFromTheWorkingFolder) {
  const fs::path cwd = fs::current_path();
  // "/.." becomes "/" because ".." at the root is dropped; "." and "x/../y" resolve from the
  // folder read once before the table.
  const std::pair<std::string, fs::path> cases[] = {
      {"/a/b/../c/./d", "/a/c/d"},
      {"/a//b/", "/a/b"},
      {"/..", "/"},
      {"/", "/"},
      {"x/../y", cwd / "y"},
      {".", cwd},
  };
  for (const auto& [in, want] : cases) {
    PathResult r = clean_absolute_path(in);
    EXPECT_FALSE(r.error) << in;
    EXPECT_EQ(r.path, want) << in;
  }
}

TEST(LowerExtension, IsTheLastElementsSuffixInLowerCase) {
  // Only the last element counts, so "/c/v1.deb/pkg" has no extension; a leading point, as in
  // ".deb", still starts one.
  const std::pair<const char*, const char*> cases[] = {
      {"/c/tromvale_0.0.45_amd64.DEB", ".deb"}, {"/c/pkg.tar.deb", ".deb"}, {"/c/v1.deb/pkg", ""},
      {"C:\\dl\\setup.exe", ".exe"},            {"/c/.deb", ".deb"},        {"pkg", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lower_extension(path), want) << path;
}

}  // namespace
}  // namespace tv
