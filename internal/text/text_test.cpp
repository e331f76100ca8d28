#include "internal/text/text.h"

#include <gtest/gtest.h>

namespace tv::text {
namespace {

struct DecodeCase {
  std::string_view in;
  char32_t value;
  std::size_t size;
};

TEST(Utf8Test, DecodeRune) {
  const DecodeCase cases[] = {
      {"", kReplacementChar, 0},
      {"a", 'a', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      // Refused: each reads as one invalid byte.
      {"\x80", kReplacementChar, 1},           // stray continuation
      {"\xc0\x80", kReplacementChar, 1},       // overlong NUL
      {"\xc1\xbf", kReplacementChar, 1},       // overlong
      {"\xe0\x9f\xbf", kReplacementChar, 1},   // overlong three-byte
      {"\xed\xa0\x80", kReplacementChar, 1},   // surrogate U+D800
      {"\xed\xbf\xbf", kReplacementChar, 1},   // surrogate U+DFFF
      {"\xf0\x8f\xbf\xbf", kReplacementChar, 1},  // overlong four-byte
      {"\xf4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kReplacementChar, 1},
      {"\xff", kReplacementChar, 1},
      {"\xe2\x82", kReplacementChar, 1},       // truncated
      {"\xe2\x82x", kReplacementChar, 1},      // interrupted
      {"\xf0\x9f\x98", kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    Rune r = decode_rune(c.in);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, DecodeLastRune) {
  const DecodeCase cases[] = {
      {"", kReplacementChar, 0},
      {"ab", 'b', 1},
      {"a\xc3\xa9", 0xE9, 2},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"a\x80", kReplacementChar, 1},
      {"\xf0\x9f\x98", kReplacementChar, 1},  // truncated at the end
      {"\xc3\xa9\xa9", kReplacementChar, 1},  // one continuation too many
      {"\xed\xa0\x80", kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    Rune r = decode_last_rune(c.in);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, AppendRuneRoundTripsAndReplacesNonCharacters) {
  for (char32_t r : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    append_rune(s, r);
    Rune back = decode_rune(s);
    EXPECT_EQ(back.value, r);
    EXPECT_EQ(back.size, s.size());
  }
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    append_rune(s, bad);
    EXPECT_EQ(s, "\xef\xbf\xbd");
  }
}

TEST(Utf8Test, ValidAndRepair) {
  struct Case {
    std::string_view in;
    bool valid;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xffz", false, "a\xef\xbf\xbdz"},
      // One replacement per invalid byte, not per run.
      {"\xff\xfe", false, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"x\xe2\x82", false, "x\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string_view("nul\0ok", 6), true, std::string_view("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << testing::PrintToString(c.in);
    EXPECT_TRUE(valid_utf8(to_valid_utf8(c.in)));
  }
}

TEST(Utf8Test, CutBackToWholeCharacter) {
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view want;
  };
  const std::string_view euro3 = "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";  // three 3-byte chars
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {euro3, 9, euro3},
      {euro3, 8, euro3.substr(0, 6)},
      {euro3, 7, euro3.substr(0, 6)},
      {euro3, 6, euro3.substr(0, 6)},
      {euro3, 5, euro3.substr(0, 3)},
      {euro3, 2, ""},
      {"a\xf0\x9f\x98\x80", 4, "a"},
      {"a\xf0\x9f\x98\x80", 5, "a\xf0\x9f\x98\x80"},
      // Invalid bytes are not characters to protect: the cut stays where it is.
      {"ab\x80\x80\x80", 3, "ab\x80"},
      {"\xff\xff\xff\xff", 2, "\xff\xff"},
      // A truncated sequence before the cut is left alone.
      {"\xe2\x82zzzz", 2, "\xe2\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_utf8(c.in, c.max), c.want) << testing::PrintToString(c.in) << " max=" << c.max;
  }
}

TEST(TrimTest, UnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"a b", "a b"},
      {"\xc2\xa0x\xc2\xa0", "x"},                   // no-break space
      {"\xc2\x85x\xc2\x85", "x"},                   // next line
      {"\xe3\x80\x80x\xe2\x80\x83", "x"},           // ideographic space, em space
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},           // line and paragraph separators
      {"\xe1\x9a\x80x\xe2\x80\xaf\xe2\x81\x9f", "x"},  // ogham, narrow nbsp, math space
      // Not white space: zero-width space and byte-order mark stay.
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},
      // An invalid byte stops trimming on its side.
      {" \xff x \xff ", "\xff x \xff"},
      {" \xc2", "\xc2"},
      // Visible ASCII at both ends, and just past them.
      {"x", "x"},
      {"!~", "!~"},
      {"a b\tc", "a b\tc"},
      {"a\xc2\xa0", "a"},
      {"\xc2\xa0" "a", "a"},
      {"a\x7f", "a\x7f"},
      {"\x01" "a\x1f", "\x01" "a\x1f"},
      {"a ", "a"},
      {"\ta", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.want) << testing::PrintToString(c.in);
    // The same view as trimming each side in turn, not just equal bytes.
    const std::string_view sides = trim_right(trim_left(c.in));
    EXPECT_EQ(trim(c.in).data(), sides.data()) << testing::PrintToString(c.in);
    EXPECT_EQ(trim(c.in).size(), sides.size()) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(trim_left("  a  "), "a  ");
  EXPECT_EQ(trim_right("  a  "), "  a");
}

TEST(TrimTest, Fields) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    V want;
  };
  const Case cases[] = {
      {"", V{}},
      {" \t\n ", V{}},
      {"Bearer abc", V{"Bearer", "abc"}},
      {"  Bearer \t abc  ", V{"Bearer", "abc"}},
      {"Bearer\xc2\xa0" "abc\xe3\x80\x80x", V{"Bearer", "abc", "x"}},
      {"a\xff" "b c", V{"a\xff" "b", "c"}},
      {"\xe2\x80\x8bx y", V{"\xe2\x80\x8bx", "y"}},  // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(fields(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(CaseTest, LowerAndUpper) {
  struct Case {
    std::string_view in;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Chat_Message", "chat_message", "CHAT_MESSAGE"},
      {"123-_:", "123-_:", "123-_:"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},            // Été
      {"\xce\xa3\xcf\x83\xcf\x82", "\xcf\x83\xcf\x83\xcf\x82", "\xce\xa3\xce\xa3\xce\xa3"},  // Σσς
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\xbf\xd1\x80\xd0\xb8", "\xd0\x9f\xd0\xa0\xd0\x98"},  // При
      // Simple mappings only: ß keeps its length, İ lowers to plain i.
      {"\xc3\x9f", "\xc3\x9f", "\xc3\x9f"},
      {"\xc4\xb0", "i", "\xc4\xb0"},
      // Outside the pure-ASCII path invalid bytes become U+FFFD.
      {"A\xff\xc3\xa9", "a\xef\xbf\xbd\xc3\xa9", "A\xef\xbf\xbd\xc3\x89"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << testing::PrintToString(c.in);
    EXPECT_EQ(to_upper(c.in), c.upper) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(ascii_lower("\xc3\x89HTTPS"), "\xc3\x89https");
}

TEST(CaseTest, EqualFold) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Bearer", "bearer", true},
      {"BEARER", "bEaReR", true},
      {"bearer", "bearer ", false},
      {"abc", "abd", false},
      {"LocalHost", "localhost", true},
      {"k", "\xe2\x84\xaa", true},                      // Kelvin sign
      {"S", "\xc5\xbf", true},                          // long s
      {"\xcf\x83", "\xcf\x82", true},                   // σ and final ς
      {"\xce\xa3", "\xcf\x82", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},
      {"\xc3\x9f", "ss", false},                        // no full folding
      {"\xc4\xb0", "i", false},
      {"\xff", "\xfe", true},                           // both read as U+FFFD
      {"a", "\xc3\xa1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_fold(c.a, c.b), c.want) << testing::PrintToString(c.a) << " vs "
                                            << testing::PrintToString(c.b);
    EXPECT_EQ(equal_fold(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace tv::text
