#pragma once
// The signature over a manifest: Ed25519 over its canonical JSON form, by a
// key of the trusted table.
#include <string>

#include "internal/core/error.h"
#include "internal/encoding/times.h"
#include "internal/updater/manifest.h"
#include "internal/updater/trusted_keys.h"

namespace tv::updater {

// How far ahead of the current time a manifest's publication date may lie.
inline constexpr std::int64_t kManifestPublicationLeewaySeconds = 15 * 60;

// The bytes the feed's signer signs: the manifest without its signature as
// compact JSON, members in the record's order, maps in byte order of keys.
Error ManifestSigningPayload(const Manifest* m, std::string* out);

// Checks the signature, the key and the validity period against `now` (the
// wall clock when `now` is the zero time).
Error VerifyManifestSignature(const Manifest* m, const TrustedKeys& keys, encoding::Time now);

}  // namespace tv::updater
