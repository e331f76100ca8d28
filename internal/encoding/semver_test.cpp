/*
 * Checks which texts parse_semver accepts and which it refuses, the fields it fills (including the
 * zero defaults of the short forms), and the order compare_semver gives.
 */
#include "internal/encoding/semver.h"

#include <gtest/gtest.h>

namespace tv::encoding {
namespace {

TEST(SemVerTest, Form) {
  // Accepted forms include the short forms, a lone 0 identifier, build identifiers with leading
  // zeros, and a major number too large for 64 bits.
  const std::string_view accepted[] = {
      "v0.0.44-beta", "v1", "v1.2", "v1.2.3", "v0.0.0", "v10.20.30", "v1.0.0-rc.1",
      "v1.0.0-alpha-1.x", "v1.0.0+build.5", "v1.0.0-rc.1+sha.abc-def", "v1.0.0-0",
      "v1.0.0-0a", "v1.0.0+001", "v99999999999999999999.0.0",
  };
  for (auto v : accepted) EXPECT_TRUE(parse_semver(v)) << v;
  // Refused forms include a missing or upper-case "v", leading zeros in numbers, and pre-release
  // or build parts on the short forms. They also include empty identifiers, disallowed characters,
  // four numbers, and blanks before or after the text.
  const std::string_view refused[] = {
      "", "v", "1.2.3", "V1.2.3", "v01.2.3", "v1.02.3", "v1.2.03", "v1.2-rc1", "v1-rc1",
      "v1+b", "v1.2+b", "v1.2.3-", "v1.2.3+", "v1.2.3-rc..1", "v1.2.3-01", "v1.2.3-rc_1",
      "v1.2.3.4", "v1.2.", "v1..2", " v1.2.3", "v1.2.3 ", "v-1.2.3", "v1.2.3-\xc3\xa9",
  };
  for (auto v : refused) EXPECT_FALSE(parse_semver(v)) << v;
  auto p = parse_semver("v1.0.0-rc.1+sha.5");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->prerelease, "rc.1");
  EXPECT_EQ(p->build, "sha.5");
  auto s = parse_semver("v3");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->minor, "0");
  EXPECT_EQ(s->patch, "0");
}

TEST(SemVerTest, Precedence) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  // Each row pairs two versions with the expected sign of compare_semver(a, b). The zero rows show
  // that short forms equal their zero-filled long forms and that build parts are ignored.
  const Case cases[] = {
      {"v1", "v1.0.0", 0},
      {"v1.2", "v1.2.0", 0},
      {"v1.0.0+b1", "v1.0.0", 0},
      {"v1.0.0+b1", "v1.0.0+b2", 0},
      {"v1.0.0", "v2.0.0", -1},
      {"v2.0.0", "v2.1.0", -1},
      {"v2.1.0", "v2.1.1", -1},
      {"v1.10.0", "v1.9.0", 1},  // numeric, not textual
      {"v0.0.44-beta", "v0.0.44", -1},
      {"v0.0.44-beta", "v0.0.45-beta", -1},
      {"v0.0.43", "v0.0.44-beta", -1},
      {"v1.0.0-rc.2", "v1.0.0-rc.10", -1},
      {"v1.0.0-rc.10", "v1.0.0", -1},
      // The Semantic Versioning 2.0.0 example chain.
      {"v1.0.0-alpha", "v1.0.0-alpha.1", -1},
      {"v1.0.0-alpha.1", "v1.0.0-alpha.beta", -1},
      {"v1.0.0-alpha.beta", "v1.0.0-beta", -1},
      {"v1.0.0-beta", "v1.0.0-beta.2", -1},
      {"v1.0.0-beta.2", "v1.0.0-beta.11", -1},
      {"v1.0.0-beta.11", "v1.0.0-rc.1", -1},
      {"v1.0.0-rc.1", "v1.0.0", -1},
      {"v1.0.0-1", "v1.0.0-a", -1},   // numeric below alphanumeric
      {"v1.0.0-B", "v1.0.0-a", -1},   // ASCII order
      {"v1.0.0-0a", "v1.0.0-1", 1},   // "0a" is alphanumeric
      {"v0.0.0-dev", "v0.0.1", -1},
      {"v99999999999999999999.0.0", "v99999999999999999998.0.0", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.want) << c.a << " vs " << c.b;
    // Every case is also checked with its operands swapped, so the comparison must be
    // antisymmetric.
    EXPECT_EQ(compare_semver(*b, *a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tv::encoding
