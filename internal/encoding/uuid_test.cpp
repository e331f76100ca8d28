/*
 * Checks that every accepted UUID text form parses to the same bytes and prints canonically, and
 * that near misses are refused. Also checks that random version-4 UUIDs are canonical, carry their
 * version and variant digits, and do not repeat over a thousand draws.
 */
#include "internal/encoding/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/text/format.h"

namespace tv::encoding {
namespace {

TEST(UuidTest, ParseAcceptedForms) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string_view accepted[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "{6BA7B810-9dad-11D1-80b4-00C04FD430C8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b8109dad11d180b400c04fd430c8",
      "6BA7B8109DAD11D180B400C04FD430C8",
  };
  for (auto in : accepted) {
    auto u = Uuid::parse(in);
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(u->str(), canonical) << in;
  }
}

TEST(UuidTest, ParseRefusedForms) {
  // Each of these is refused: round brackets, a missing closing brace, braces inside the urn
  // prefix, a non-hex byte in the 32-digit form, and a trailing newline. Lengths and delimiters
  // are matched exactly, with no trimming or nesting.
  const std::string_view refused[] = {
      "",
      "6ba7b810-9dad-11d1-80b4-00c04fd430c",     // too short
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",   // too long
      "6ba7b810x9dad-11d1-80b4-00c04fd430c8",    // wrong separator
      "6ba7b8109-dad-11d1-80b4-00c04fd430c8",    // hyphen misplaced
      "6ba7b810-9dad-11d1-80b4-00c04fd430cg",    // not hex
      "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "urn:uuid:{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:guid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      " 6ba7b810-9dad-11d1-80b4-00c04fd430c8",   // no trimming here
      "6ba7b8109dad11d180b400c04fd430c+",
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8\n",
  };
  for (auto in : refused) EXPECT_FALSE(Uuid::parse(in)) << testing::PrintToString(in);
}

TEST(UuidTest, NilAndEquality) {
  auto nil = Uuid::parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil);
  EXPECT_TRUE(nil->is_nil());
  EXPECT_EQ(*nil, Uuid());
  auto a = Uuid::parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
  auto b = Uuid::parse("6ba7b8109dad11d180b400c04fd430c8");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->is_nil());
}

TEST(UuidTest, FormatsAsCanonicalText) {
  auto u = Uuid::parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
  ASSERT_TRUE(u);
  // %T prints kFormatTypeName, while %s and %v both go through format_value.
  EXPECT_EQ(text::sprintf("conn_id=%s id=%v type=%T", *u, *u, *u),
            "conn_id=6ba7b810-9dad-11d1-80b4-00c04fd430c8 id=6ba7b810-9dad-11d1-80b4-00c04fd430c8 "
            "type=uuid.UUID");
}

TEST(UuidTest, RandomV4IsCanonicalAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string s = new_uuid_v4();
    ASSERT_EQ(s.size(), 36u);
    auto u = Uuid::parse(s);
    ASSERT_TRUE(u) << s;
    EXPECT_EQ(u->str(), s);  // already canonical and lower-case
    // After the hyphens at 8, 13 and 18, index 14 is the first digit of byte 6 and index 19 that
    // of byte 8. These are the version digit 4 and the variant digit 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tv::encoding
