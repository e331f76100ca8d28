// Reading a local file for an upload: only regular files, at most one byte
// beyond the limit, and the base name the upload is given.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "app/shared/local_files.h"
#include "app/tests/image_fixture.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

// A 10-byte limit on a 1000-byte file reads 11 bytes and sets tooLarge, while size still reports
// the full 1000. A missing path fails at open, but a folder, a FIFO and /dev/zero open and are
// then refused with a "read" prefix. The FIFO has no writer, so this test would hang if the open
// blocked. A NUL inside the path gives "invalid argument" and is not cut short at the NUL. Every
// failure leaves bytes empty and size 0.
TEST(LocalFiles, OnlyRegularFilesAreReadAndLimitsReadOneByteMore) {
  ScratchDir dir;
  const std::string small = dir.write("a.bin", "hello");
  const std::string big = dir.sized("big.bin", "x", 1000);
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::size_t> limit;
    std::string wantErr;  // "" for success
    std::size_t wantBytes;
    bool wantTooLarge;
    std::int64_t wantSize;
  };
  const Case cases[] = {
      {"whole file", small, std::nullopt, "", 5, false, 5},
      {"at the limit", small, 5, "", 5, false, 5},
      {"one over the limit reads limit + 1", big, 10, "", 11, true, 1000},
      {"missing", dir.path("none"), std::nullopt, "open " + dir.path("none") + ": no such file or directory", 0,
       false, 0},
      {"folder", dir.folder("d"), std::nullopt, "read " + dir.path("d") + ": is a directory", 0, false, 0},
      {"FIFO without a writer does not wait", dir.fifo("p"), 10, "read " + dir.path("p") + ": not a regular file", 0,
       false, 0},
      {"endless device", "/dev/zero", std::nullopt, "read /dev/zero: not a regular file", 0, false, 0},
      {"NUL inside the path", small + std::string("\0x", 2), std::nullopt,
       "open " + small + std::string("\0x", 2) + ": invalid argument", 0, false, 0},
      {"empty path", "", std::nullopt, "open : no such file or directory", 0, false, 0},
  };
  for (const auto& c : cases) {
    LocalFileRead r = readLocalFile(c.path, c.limit);
    // A set err means failure; on success the message compared is "".
    EXPECT_EQ(r.err ? r.err.message() : "", c.wantErr) << c.name;
    EXPECT_EQ(r.bytes.size(), c.wantBytes) << c.name;
    EXPECT_EQ(r.tooLarge, c.wantTooLarge) << c.name;
    EXPECT_EQ(r.size, c.wantSize) << c.name;
  }
}

// A trailing separator is dropped, so "/a/b/" gives "b". A backslash is no separator, and a dot in
// a folder name does not affect the result.
TEST(LocalFiles, BaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.png", "c.png"}, {"c.png", "c.png"}, {"/a/b/", "b"}, {"", "."},
      {"///", "/"},           {"/a.d/file", "file"}, {"a\\b.png", "a\\b.png"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(localFileBaseName(in), want) << in;
}

}  // namespace
}  // namespace tv::app
