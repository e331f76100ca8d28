#pragma once
// Semantic versions with a leading "v" ("v0.0.44-beta"), ordered by Semantic
// Versioning 2.0.0 precedence.
//
// Form: "v" MAJOR ["." MINOR ["." PATCH ["-" PRERELEASE] ["+" BUILD]]]. The
// numbers are decimal digits without leading zeros (a lone 0 is allowed); the
// short forms "vMAJOR" and "vMAJOR.MINOR" stand for the missing numbers being
// 0 and take no pre-release or build part. Pre-release and build parts are
// dot-separated, non-empty identifiers of ASCII letters, digits and hyphens;
// numeric pre-release identifiers have no leading zeros.
#include <optional>
#include <string>
#include <string_view>

namespace tv::encoding {

struct SemVer {
  // Digit strings, so numbers of any length compare exactly.
  std::string major;
  std::string minor = "0";
  std::string patch = "0";
  std::string prerelease;  // without the "-"; empty when none
  std::string build;       // without the "+"; empty when none
};

// Nothing when the text is not of the form above (no trimming, no added "v").
std::optional<SemVer> parse_semver(std::string_view text);

// -1, 0 or +1 by precedence; the build part plays no part.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tv::encoding
