#pragma once
// The update manifest the feed publishes per channel, its validation, the
// platform keys, the choice of the package for the running platform, and the
// version rules.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/core/error.h"
#include "internal/encoding/times.h"
#include "internal/json/record.h"

namespace tv::updater {

// The most of a manifest body that is read: far above any real manifest.
inline constexpr std::size_t kManifestBodyLimit = 1 << 20;

struct ArtifactFile {
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
};

struct PlatformArtifact {
  std::string Version;  // when not blank, the candidate version for this platform
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
  std::map<std::string, ArtifactFile> Variants;  // Linux package formats
};

struct Manifest {
  std::string Version;
  std::string Channel;
  encoding::Time PubDate = encoding::kZeroTime;  // zero: no time given
  std::string Notes;
  std::string MinSupportedVersion;
  bool Force = false;
  std::map<std::string, PlatformArtifact> Platforms;
  std::string KeyID;
  encoding::Time ExpiresAt = encoding::kZeroTime;
  std::string ManifestSignature;  // Base64 of the Ed25519 signature
  std::string PublicKey;          // carried and signed, never used to verify
};

// Times as RFC 3339 texts, written in the offset they were read with
// ("0001-01-01T00:00:00Z" for the zero time).
struct ManifestTimeCodec {
  static bool read(const json::Value& v, encoding::Time& out, Error&);
  static json::Value write(const encoding::Time& t);
  static bool empty(const encoding::Time&) { return false; }
};

// Reads the first JSON value of `body` (the rest is ignored) into a manifest
// and validates it.
Error ParseManifest(std::string_view body, Manifest* out);
// Checks the manifest and replaces its channel by the normalised name.
Error ValidateBasic(Manifest* m);

// "<os>-<arch>" of the trimmed names, validated.
Error DetectPlatformKey(std::string_view os, std::string_view arch, std::string* key);
Error ValidatePlatformKey(std::string_view key);

// Where the Linux package tools are looked for. Tests give files and search
// paths of their own.
struct LinuxPackageEnvironment {
  std::string osReleasePath = "/etc/os-release";
  // The program search path; nullopt reads PATH when asked.
  std::optional<std::string> searchPath;
};

struct OSReleaseIdentity {
  std::string id;
  std::vector<std::string> idLike;
};
OSReleaseIdentity readOSReleaseIdentity(const LinuxPackageEnvironment& env);
bool commandExists(std::string_view name, const LinuxPackageEnvironment& env);
// The Linux variant keys in the order this system prefers them.
std::vector<std::string> preferredLinuxVariantKeys(const LinuxPackageEnvironment& env);

struct SelectedArtifact {
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
};
Error validateLinuxArtifactSet(std::string_view platformKey, const PlatformArtifact& entry);
Error selectArtifactForPlatform(std::string_view platformKey, const PlatformArtifact& entry,
                                const LinuxPackageEnvironment& env, SelectedArtifact* out);

// Trimmed, lower-cased, without a leading "sha256:".
std::string NormalizeSHA256(std::string_view text);

// "v"-prefixed semantic version of the trimmed text, or an error.
Error NormalizeVersion(std::string_view v, std::string* out);
// "v0.0.0-dev" for an empty or "dev" installed version, else NormalizeVersion.
Error NormalizeCurrentVersionForCompare(std::string_view v, std::string* out);
// -1, 0 or +1 by precedence.
Error CompareVersions(std::string_view a, std::string_view b, int* out);
// Whether the installed (normalised) version must update: "force" or
// "min_supported_version" as the reason, empty when not required.
Error IsUpdateRequired(std::string_view installed, const Manifest* m, bool* required, std::string* reason);

}  // namespace tv::updater

template <>
struct tv::json::record_traits<tv::updater::ArtifactFile> {
  using R = tv::updater::ArtifactFile;
  static constexpr auto fields = std::tuple{
      field("url", &R::URL),
      field("sha256", &R::SHA256),
      field("size", &R::Size),
  };
};

template <>
struct tv::json::record_traits<tv::updater::PlatformArtifact> {
  using R = tv::updater::PlatformArtifact;
  static constexpr auto fields = std::tuple{
      field("version", &R::Version, kOmitEmpty),
      field("url", &R::URL),
      field("sha256", &R::SHA256),
      field("size", &R::Size),
      field("variants", &R::Variants, kOmitEmpty),
  };
};

// The field order is the order of the canonical form the signature covers.
template <>
struct tv::json::record_traits<tv::updater::Manifest> {
  using R = tv::updater::Manifest;
  static constexpr auto fields = std::tuple{
      field("version", &R::Version),
      field("channel", &R::Channel),
      field<tv::updater::ManifestTimeCodec>("pub_date", &R::PubDate),
      field("notes", &R::Notes),
      field("min_supported_version", &R::MinSupportedVersion),
      field("force", &R::Force),
      field("platforms", &R::Platforms),
      field("key_id", &R::KeyID, kOmitEmpty),
      field<tv::updater::ManifestTimeCodec>("expires_at", &R::ExpiresAt),
      field("manifest_signature", &R::ManifestSignature, kOmitEmpty),
      field("public_key", &R::PublicKey, kOmitEmpty),
  };
};
