// Version texts, their order, when an update is required, and SHA-256 texts.
#include "internal/encoding/semver.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/manifest.h"

namespace tv::updater {

// Trims and lowercases, then strips one "sha256:" prefix only at the very start; "  SHA256:AB "
// gives "ab".
std::string NormalizeSHA256(std::string_view text) {
  std::string s = text::to_lower(text::trim(text));
  constexpr std::string_view kPrefix = "sha256:";
  if (s.starts_with(kPrefix)) s.erase(0, kPrefix.size());
  return s;
}

Error NormalizeVersion(std::string_view v, std::string* out) {
  const std::string_view t = text::trim(v);
  if (t.empty()) return Error("version is empty");
  // A missing "v" is added, so "1.2.3" and "v1.2.3" both become "v1.2.3"; an uppercase "V" is not
  // recognised and parsing fails.
  std::string s = t.starts_with('v') ? std::string(t) : "v" + std::string(t);
  // The error quotes the original, untrimmed input.
  if (!encoding::parse_semver(s)) return text::errorf("invalid semantic version %q", v);
  *out = std::move(s);
  return {};
}

Error NormalizeCurrentVersionForCompare(std::string_view v, std::string* out) {
  const std::string s = text::to_lower(text::trim(v));
  // Blank text or "dev" in any letter case maps to "v0.0.0-dev", a prerelease below v0.0.0, so
  // every release compares as newer.
  if (s.empty() || s == "dev") {
    *out = "v0.0.0-dev";
    return {};
  }
  return NormalizeVersion(v, out);
}

Error CompareVersions(std::string_view a, std::string_view b, int* out) {
  std::string na;
  std::string nb;
  if (Error err = NormalizeVersion(a, &na)) return err;
  if (Error err = NormalizeVersion(b, &nb)) return err;
  *out = encoding::compare_semver(*encoding::parse_semver(na), *encoding::parse_semver(nb));
  return {};
}

Error IsUpdateRequired(std::string_view installed, const Manifest* m, bool* required, std::string* reason) {
  if (m == nullptr) return Error("manifest is nil");
  *required = false;
  reason->clear();
  // Force is decided before the minimum is parsed, so a malformed MinSupportedVersion is ignored
  // when Force is set.
  if (m->Force) {
    *required = true;
    *reason = "force";
    return {};
  }
  if (!text::trim(m->MinSupportedVersion).empty()) {
    int cmp = 0;
    if (Error err = CompareVersions(installed, m->MinSupportedVersion, &cmp)) return err;
    // Only a strictly older install requires the update; an install equal to the minimum does not.
    if (cmp < 0) {
      *required = true;
      *reason = "min_supported_version";
    }
  }
  return {};
}

}  // namespace tv::updater
