// Decoding and validating manifests, platform keys and the package choice.
#include "internal/updater/manifest.h"

#include <algorithm>
#include <array>

#include "internal/json/parse.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/trusted_keys.h"

namespace tv::updater {
namespace {

// The accepted platform keys; matching is exact and case-sensitive after trimming.
constexpr std::array<std::string_view, 6> kPlatformKeys = {
    "windows-amd64", "windows-arm64", "darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64",
};
constexpr std::array<std::string_view, 4> kLinuxVariantKeys = {"appimage", "deb", "rpm", "pkg.tar.zst"};

// Whitespace-only text counts as missing.
bool blank(std::string_view s) { return text::trim(s).empty(); }
bool isLinuxKey(std::string_view key) { return key.starts_with("linux-"); }

Error validateVariant(std::string_view platformKey, std::string_view variantKey, const ArtifactFile& v) {
  // The key is lower-cased and trimmed before it is checked, while the error texts quote the key
  // as written.
  const std::string key = text::to_lower(text::trim(variantKey));
  if (key.empty()) return text::errorf("platform %s has an empty variant key", platformKey);
  if (std::find(kLinuxVariantKeys.begin(), kLinuxVariantKeys.end(), key) == kLinuxVariantKeys.end()) {
    return text::errorf("platform %s has unsupported variant key %s", platformKey, variantKey);
  }
  if (blank(v.URL)) return text::errorf("platform %s variant %s has empty url", platformKey, variantKey);
  if (blank(v.SHA256)) return text::errorf("platform %s variant %s has empty sha256", platformKey, variantKey);
  if (v.Size <= 0) return text::errorf("platform %s variant %s must have a positive size", platformKey, variantKey);
  return {};
}

Error validatePlatformEntry(std::string_view key, const PlatformArtifact& entry) {
  if (Error err = ValidatePlatformKey(key)) return err;
  // The version is optional per platform, but when present it must normalise; the normalised text
  // is discarded.
  if (!blank(entry.Version)) {
    std::string v;
    if (Error err = NormalizeVersion(entry.Version, &v)) {
      return text::errorf("platform %s has invalid version: %w", key, err);
    }
  }
  // Linux entries skip the single-package checks below, because their default package may be
  // absent when variants are given.
  if (isLinuxKey(key)) return validateLinuxArtifactSet(key, entry);
  if (blank(entry.URL)) return text::errorf("platform %s has empty url", key);
  if (blank(entry.SHA256)) return text::errorf("platform %s has empty sha256", key);
  if (entry.Size <= 0) return text::errorf("platform %s must have a positive size", key);
  return {};
}

}  // namespace

bool ManifestTimeCodec::read(const json::Value& v, encoding::Time& out, Error&) {
  auto s = v.as_string();
  if (!s) return false;
  encoding::Time t;
  // A set result from the parser means failure; out is then left as it was and the read is
  // refused.
  if (encoding::parse_rfc3339(*s, &t)) return false;
  out = t;
  return true;
}

json::Value ManifestTimeCodec::write(const encoding::Time& t) {
  // A time outside the years 0 to 9999 has no text; the canonical writer
  // checks for it before it writes (see ManifestSigningPayload).
  return json::Value(encoding::format_rfc3339_nano(t).value_or(""));
}

Error ParseManifest(std::string_view body, Manifest* out) {
  json::Value v;
  Manifest m;
  // Decoding goes into a local manifest, so *out is written only after decoding and validation
  // both succeed.
  Error err = json::decode(body, v, json::Trailing::kIgnore);
  if (!err) err = json::from_value(v, m);
  if (err) return text::errorf("decode manifest: %w", err);
  if (Error bad = ValidateBasic(&m)) return bad;
  *out = std::move(m);
  return {};
}

Error ValidateBasic(Manifest* m) {
  if (m == nullptr) return Error("manifest is nil");
  std::string normalised;
  // Only the check matters; m->Version keeps its original text.
  if (Error err = NormalizeVersion(m->Version, &normalised)) return text::errorf("invalid manifest version: %w", err);
  const std::string channel = text::to_lower(text::trim(m->Channel));
  if (!IsSupportedChannel(channel)) return text::errorf("invalid manifest channel: %q", m->Channel);
  // The channel is rewritten only after it passes, but it stays rewritten even if a later check
  // fails.
  m->Channel = channel;
  if (!blank(m->MinSupportedVersion)) {
    if (Error err = NormalizeVersion(m->MinSupportedVersion, &normalised)) {
      return text::errorf("invalid min_supported_version: %w", err);
    }
  }
  if (m->Platforms.empty()) return Error("manifest platforms are required");
  // Stops at the first bad entry; the map is ordered by key, so the reported error is for the
  // lowest-sorting invalid key.
  for (const auto& [key, entry] : m->Platforms) {
    if (Error err = validatePlatformEntry(key, entry)) return err;
  }
  return {};
}

Error DetectPlatformKey(std::string_view os, std::string_view arch, std::string* key) {
  // Only the parts are trimmed, not their case: (" linux ", "amd64") gives "linux-amd64", while
  // "Linux" is rejected. *key is unchanged on error.
  std::string k = std::string(text::trim(os)) + "-" + std::string(text::trim(arch));
  if (Error err = ValidatePlatformKey(k)) return err;
  *key = std::move(k);
  return {};
}

Error ValidatePlatformKey(std::string_view key) {
  const std::string_view k = text::trim(key);
  if (std::find(kPlatformKeys.begin(), kPlatformKeys.end(), k) == kPlatformKeys.end()) {
    return text::errorf("unsupported platform key %q", key);
  }
  return {};
}

Error validateLinuxArtifactSet(std::string_view platformKey, const PlatformArtifact& entry) {
  // A default package counts only when it has both a URL and a hash; a half-filled one is rejected
  // just below.
  const bool hasDefault = !blank(entry.URL) && !blank(entry.SHA256);
  if (!hasDefault && entry.Variants.empty()) {
    return text::errorf("platform %s has neither default artifact nor variants", platformKey);
  }
  if (!blank(entry.URL) && blank(entry.SHA256)) {
    return text::errorf("platform %s default artifact has empty sha256", platformKey);
  }
  if (!blank(entry.SHA256) && blank(entry.URL)) {
    return text::errorf("platform %s default artifact has empty url", platformKey);
  }
  // Size is checked only for a complete default, so a variants-only entry may leave its top-level
  // size at 0.
  if (hasDefault && entry.Size <= 0) {
    return text::errorf("platform %s default artifact must have a positive size", platformKey);
  }
  for (const auto& [variantKey, variant] : entry.Variants) {
    if (Error err = validateVariant(platformKey, variantKey, variant)) return err;
  }
  return {};
}

Error selectArtifactForPlatform(std::string_view platformKey, const PlatformArtifact& entry,
                                const LinuxPackageEnvironment& env, SelectedArtifact* out) {
  // Only Linux entries with variants are matched against this system's preferences; every other
  // entry takes its default package as validated.
  if (isLinuxKey(platformKey) && !entry.Variants.empty()) {
    for (const std::string& key : preferredLinuxVariantKeys(env)) {
      auto it = entry.Variants.find(key);
      // Variants missing from the manifest, or lacking a URL or hash, are skipped in favour of the
      // next preference.
      if (it == entry.Variants.end() || blank(it->second.URL) || blank(it->second.SHA256)) continue;
      *out = {it->second.URL, it->second.SHA256, it->second.Size};
      return {};
    }
    // Reached when no preferred variant is usable, for example a manifest with only an "rpm"
    // variant on a Debian system without rpm tools; the default package is then used if complete.
    if (blank(entry.URL) || blank(entry.SHA256)) {
      return text::errorf("no compatible linux artifact variant found for %s", platformKey);
    }
  }
  *out = {entry.URL, entry.SHA256, entry.Size};
  return {};
}

}  // namespace tv::updater
