#pragma once
// What a signed manifest allows to be installed: the Debian package it names
// for one platform. The program checks a download against it before it
// quits for an update, the update shim before it asks for administrator
// rights, and the shim's step as root once more, with the keys compiled
// into it, against the copy it installs.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/encoding/times.h"
#include "internal/updater/trusted_keys.h"

namespace tv::updater {

// The manifest a download was named by is kept beside its package under the
// package's name with this suffix.
inline constexpr std::string_view kKeptManifestSuffix = ".manifest.json";
// Beside the update shim's log in the program's cache folder: held by the
// shim that is installing, and tried by the program before it quits.
inline constexpr std::string_view kShimLockFileName = "update-shim.lock";

struct SignedPackage {
  std::string channel;     // normalised ("beta")
  std::string version;     // the release's version, normalised ("v1.2.0-beta")
  std::string debVersion;  // as the package's control file writes it ("1.2.0~beta")
  std::string sha256;      // 64 lower-case hexadecimal digits
  std::int64_t size = 0;
};

std::string keptManifestPath(std::string_view packagePath);

// The Debian form of a normalised version, as the package is built: without
// the "v", its first "-" a "~", so that a pre-release sorts before its
// release.
std::string debianVersion(std::string_view version);

// Parses `manifest` (the feed's bytes), verifies its signature, key and
// validity against `keys` at `now` (the wall clock when zero), and reads the
// Debian package its entry for `platformKey` names: the "deb" variant, or
// the entry's own package when it has none.
Error signedDebianPackage(std::string_view manifest, const TrustedKeys& keys, encoding::Time now,
                          std::string_view platformKey, SignedPackage* out);

// Takes the shim's lock in `folder` without waiting: the descriptor that
// holds it, or -1 with `busy` set when another process holds it (and unset
// when the file could not be opened at all).
int tryShimLock(const std::string& folder, bool* busy);

// Reads the kept manifest at `path`: a regular file, never through a link,
// of at most the size a manifest may have.
Error readKeptManifest(const std::string& path, std::string* out);

}  // namespace tv::updater
