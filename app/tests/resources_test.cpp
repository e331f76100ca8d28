// The icons the program embeds are drawn at the sizes their names say: the
// program decodes them as they are at start-up and never scales them, so a
// large picture put in their place would cost every start its decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "embedded/app_resources.h"

namespace tv::app {
namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(EmbeddedIcons, EachIsDrawnAtTheSizeItsNameSays) {
  const std::regex sized(R"(icon(-dark)?-(\d+)\.png)");
  int icons = 0;
  for (const auto& f : embedded::app_resources()) {
    std::smatch m;
    const std::string path(f.path);
    ASSERT_TRUE(std::regex_match(path, m, sized)) << path << ": every embedded icon names its size";
    // The PNG signature, then the IHDR chunk with width and height.
    ASSERT_GE(f.data.size(), 24u) << path;
    ASSERT_EQ(f.data.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << path;
    ASSERT_EQ(f.data.substr(12, 4), "IHDR") << path;
    const std::uint32_t size = std::stoul(m[2]);
    EXPECT_EQ(big_endian(f.data, 16), size) << path;
    EXPECT_EQ(big_endian(f.data, 20), size) << path;
    EXPECT_LE(size, 128u) << path;
    ++icons;
  }
  EXPECT_GT(icons, 0);
}

}  // namespace
}  // namespace tv::app
