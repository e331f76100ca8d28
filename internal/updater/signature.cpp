/*
 * Produces the canonical bytes a manifest is signed over, and checks a manifest's signature
 * against a trusted key table. Verification first runs the cheap checks on key, expiry and dates,
 * then decodes the signature. Only then does it build the payload with ManifestSigningPayload and
 * verify the signature over it.
 */
#include "internal/updater/signature.h"

#include <chrono>

#include "internal/encoding/crypto.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/text.h"

namespace tv::updater {
namespace {

// A time that format_rfc3339_nano cannot write would make encoding fail, so both times are checked
// first to give a specific error.
Error writableTime(const encoding::Time& t) {
  if (encoding::format_rfc3339_nano(t)) return {};
  return Error("Time.MarshalJSON: year outside of range [0,9999]");
}

}  // namespace

Error ManifestSigningPayload(const Manifest* m, std::string* out) {
  if (m == nullptr) return Error("manifest is nil");
  Error err = writableTime(m->PubDate);
  if (!err) err = writableTime(m->ExpiresAt);
  std::string bytes;
  if (!err) {
    // The signature is cleared on a copy, since it cannot be part of the bytes it signs.
    Manifest copy = *m;
    copy.ManifestSignature.clear();
    err = json::encode(json::to_value(copy), bytes);
  }
  if (err) return text::errorf("encode canonical manifest: %w", err);
  *out = std::move(bytes);
  return {};
}

Error VerifyManifestSignature(const Manifest* m, const TrustedKeys& keys, encoding::Time now) {
  if (m == nullptr) return Error("manifest is nil");
  const std::string_view keyID = text::trim(m->KeyID);
  const std::string_view signature = text::trim(m->ManifestSignature);
  if (keyID.empty() || signature.empty()) return Error("signed update manifest is required");
  auto key = keys.find(keyID);
  if (key == keys.end()) return Error("update manifest uses an untrusted signing key");
  if (encoding::is_zero_time(m->ExpiresAt)) return Error("signed update manifest has no expiry");
  // The zero time stands for the current wall-clock time, so callers and tests can pin the clock
  // by passing a real time.
  if (encoding::is_zero_time(now)) now = encoding::from_wall(std::chrono::system_clock::now());
  // `after` is strict, so a manifest expiring exactly at `now` is still accepted.
  if (now.after(m->ExpiresAt)) return Error("signed update manifest has expired");
  if (!encoding::is_zero_time(m->PubDate)) {
    encoding::Time latest = now;
    // Publication may lie ahead of `now` by the leeway. With `now` at 00:00:00, a pub_date of
    // 00:15:00 passes and one nanosecond later fails.
    latest.unix_seconds += kManifestPublicationLeewaySeconds;
    if (m->PubDate.after(latest)) return Error("signed update manifest publication date is in the future");
    if (m->ExpiresAt.before(m->PubDate)) return Error("signed update manifest expires before publication");
  }
  std::string raw;
  // A Base64 failure and a decoded length other than the Ed25519 signature size give the same
  // error.
  if (decodeBase64(signature, &raw) || raw.size() != encoding::kEd25519SignatureSize) {
    return Error("update manifest signature is invalid");
  }
  std::string payload;
  if (Error err = ManifestSigningPayload(m, &payload)) return err;
  const std::string_view publicKey(reinterpret_cast<const char*>(key->second.data()), key->second.size());
  if (!encoding::ed25519_verify(publicKey, payload, raw)) {
    return Error("update manifest signature verification failed");
  }
  return {};
}

}  // namespace tv::updater
