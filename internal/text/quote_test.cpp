#include "internal/text/quote.h"

#include <gtest/gtest.h>

namespace tv::text {
namespace {

TEST(QuoteTest, GoQuoting) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"single ' stays", R"("single ' stays")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable non-ASCII stays as it is.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // Invalid bytes, including a surrogate's encoding, byte by byte.
      {"a\xffz", R"("a\xffz")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      // Unprintable characters: C1 controls, white space other than ASCII
      // space, format characters, private use, unassigned.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Combining marks are printable.
      {"e\xcc\x81", "\"e\xcc\x81\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(QuoteTest, Rune) {
  EXPECT_EQ(quote_rune('a'), "'a'");
  EXPECT_EQ(quote_rune('\''), R"('\'')");
  EXPECT_EQ(quote_rune('"'), "'\"'");
  EXPECT_EQ(quote_rune('\n'), R"('\n')");
  EXPECT_EQ(quote_rune(0x263A), "'\xe2\x98\xba'");
  EXPECT_EQ(quote_rune(0xD800), "'\xef\xbf\xbd'");
  EXPECT_EQ(quote_rune(0x110000), "'\xef\xbf\xbd'");
}

}  // namespace
}  // namespace tv::text
