/*
 * Table tests for version normalisation, comparison, the update-required decision and SHA-256
 * text. Each row is passed through the function, and both the error message and the output are
 * checked. The comparison test also runs every pair swapped and expects the negated result, which
 * checks that ordering is symmetric.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/updater/manifest.h"

namespace tv::updater {
namespace {

TEST(Versions, Normalize) {
  struct Case {
    std::string in;
    std::string out;  // "" when it fails
    std::string err;
  };
  // The rows show that trimming and an added "v" are accepted, and so are short forms like "v1".
  // Leading zeros, an uppercase "V", an empty prerelease and a short form with a prerelease are
  // rejected.
  const std::vector<Case> cases = {
      {"1.2.3", "v1.2.3", ""},
      {"  v1.2 ", "v1.2", ""},
      {"v1", "v1", ""},
      {"v1.0.0-rc.1+build.5", "v1.0.0-rc.1+build.5", ""},
      {"v0.0.0", "v0.0.0", ""},
      {"", "", "version is empty"},
      {" \t", "", "version is empty"},
      {"V1.2.3", "", "invalid semantic version \"V1.2.3\""},
      {"v1.2-rc1", "", "invalid semantic version \"v1.2-rc1\""},
      {"v01.2.3", "", "invalid semantic version \"v01.2.3\""},
      {"v1.0.0-01", "", "invalid semantic version \"v1.0.0-01\""},
      {"v1.0.0-", "", "invalid semantic version \"v1.0.0-\""},
      {" x ", "", "invalid semantic version \" x \""},
  };
  for (const Case& c : cases) {
    std::string out;
    Error err = NormalizeVersion(c.in, &out);
    EXPECT_EQ(err.message(), c.err) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Versions, InstalledVersionForCompare) {
  // Blank, whitespace-only and any-case "dev" all map to the same dev version.
  for (const char* dev : {"", "  ", "dev", "DEV", " Dev "}) {
    std::string out;
    EXPECT_FALSE(NormalizeCurrentVersionForCompare(dev, &out)) << dev;
    EXPECT_EQ(out, "v0.0.0-dev") << dev;
  }
  std::string out;
  EXPECT_FALSE(NormalizeCurrentVersionForCompare("0.0.44-beta", &out));
  EXPECT_EQ(out, "v0.0.44-beta");
  // Other non-semantic labels still fail with the usual message.
  EXPECT_EQ(NormalizeCurrentVersionForCompare("nightly", &out).message(), "invalid semantic version \"nightly\"");
}

TEST(Versions, Compare) {
  struct Case {
    std::string a;
    std::string b;
    int want;
  };
  // The rows check these rules: numeric prerelease parts compare as numbers (rc.2 below rc.10),
  // and a prerelease sorts below its release. Build metadata is ignored, numeric parts sort below
  // alphanumeric ones, and major versions compare as numbers (2 below 10).
  const std::vector<Case> cases = {
      {"v1", "v1.0.0", 0},
      {"1.0", "v1.0.0", 0},
      {"v1.0.0-rc.2", "v1.0.0-rc.10", -1},
      {"v1.0.0-rc.10", "v1.0.0", -1},
      {"v1.0.0+b1", "v1.0.0", 0},
      {"v1.0.0-alpha", "v1.0.0-alpha.1", -1},
      {"v1.0.0-alpha.beta", "v1.0.0-alpha.1", 1},
      {"v1.0.0-1", "v1.0.0-a", -1},
      {"v2.0.0", "v10.0.0", -1},
      {"v0.0.0-dev", "v0.0.1-alpha", -1},
      {"v0.0.0-dev", "v0.0.0", -1},
  };
  for (const Case& c : cases) {
    // Starts at 9, which no comparison returns, so a call that never writes the result fails the
    // check.
    int got = 9;
    ASSERT_FALSE(CompareVersions(c.a, c.b, &got)) << c.a << " " << c.b;
    EXPECT_EQ(got, c.want) << c.a << " " << c.b;
    ASSERT_FALSE(CompareVersions(c.b, c.a, &got));
    EXPECT_EQ(got, -c.want) << c.b << " " << c.a;
  }
  int got = 0;
  EXPECT_EQ(CompareVersions("x", "v1", &got).message(), "invalid semantic version \"x\"");
  EXPECT_EQ(CompareVersions("v1", "", &got).message(), "version is empty");
}

TEST(Versions, UpdateRequired) {
  struct Case {
    std::string installed;
    bool force;
    std::string min;
    bool required;
    std::string reason;
    std::string err;
  };
  // A garbage minimum is ignored when force is set; without force it is an error.
  const std::vector<Case> cases = {
      {"v1.0.0", true, "", true, "force", ""},
      {"v1.0.0", true, "garbage", true, "force", ""},
      {"v1.0.0", false, "v1.1.0", true, "min_supported_version", ""},
      {"v0.0.0-dev", false, "v0.0.1", true, "min_supported_version", ""},
      {"v1.1.0", false, "v1.1.0", false, "", ""},
      {"v1.2.0", false, "  ", false, "", ""},
      {"v1.2.0", false, "bad", false, "", "invalid semantic version \"bad\""},
  };
  for (const Case& c : cases) {
    Manifest m;
    m.Force = c.force;
    m.MinSupportedVersion = c.min;
    // Both outputs start at values the function must overwrite, so the test proves they are always
    // set.
    bool required = !c.required;
    std::string reason = "stale";
    Error err = IsUpdateRequired(c.installed, &m, &required, &reason);
    EXPECT_EQ(err.message(), c.err) << c.installed << " " << c.min;
    // On error, the outputs are not checked.
    if (err) continue;
    EXPECT_EQ(required, c.required) << c.installed << " " << c.min;
    EXPECT_EQ(reason, c.reason) << c.installed << " " << c.min;
  }
  bool required = false;
  std::string reason;
  EXPECT_EQ(IsUpdateRequired("v1", nullptr, &required, &reason).message(), "manifest is nil");
}

TEST(Versions, NormalizeSHA256) {
  EXPECT_EQ(NormalizeSHA256("  SHA256:ABCDEF01 "), "abcdef01");
  EXPECT_EQ(NormalizeSHA256("abc"), "abc");
  EXPECT_EQ(NormalizeSHA256("sha256:"), "");
  // A prefix that is not at the start is kept.
  EXPECT_EQ(NormalizeSHA256("xsha256:ab"), "xsha256:ab");
}

}  // namespace
}  // namespace tv::updater
