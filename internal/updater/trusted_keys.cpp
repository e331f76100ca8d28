/*
 * Turns the build's key setting into a table of ids mapped to 32-byte Ed25519 public keys, and
 * normalises update channel names. The parser walks comma-separated entries, trims them, skips
 * blanks and stops at the first bad entry. `out` is written only after every entry passes, so a
 * failed parse leaves the caller's table untouched. Channel checks trim and lower-case before
 * comparing against four fixed names.
 */
#include "internal/updater/trusted_keys.h"

#include <algorithm>
#include <cstring>

#include "internal/encoding/base64.h"
#include "internal/text/format.h"
#include "internal/text/text.h"

namespace tv::updater {

Error decodeBase64(std::string_view text, std::string* out) {
  return encoding::base64_decode_padded_or_raw(text, out);
}

Error ParseTrustedManifestKeys(std::string_view setting, TrustedKeys* out) {
  TrustedKeys keys;
  std::string_view rest = text::trim(setting);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view entry = text::trim(rest.substr(0, comma));
    // With no comma left, rest becomes empty and the loop ends after this entry.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return Error("invalid trusted manifest key entry");
    const std::string_view id = text::trim(entry.substr(0, eq));
    const std::string_view encoded = text::trim(entry.substr(eq + 1));
    if (id.empty() || encoded.empty()) return Error("invalid trusted manifest key entry");
    // Ids are compared after trimming, so "a" and " a " collide.
    if (keys.find(id) != keys.end()) return text::errorf("duplicate trusted manifest key id %q", id);
    std::string raw;
    // A decoding failure and a decoded length other than 32 bytes give the same error. The bytes
    // are copied only after the length check.
    if (decodeBase64(encoded, &raw) || raw.size() != Ed25519PublicKey{}.size()) {
      return text::errorf("trusted manifest key %q is not a valid Ed25519 public key", id);
    }
    Ed25519PublicKey key{};
    std::memcpy(key.data(), raw.data(), key.size());
    keys.emplace(std::string(id), key);
  }
  *out = std::move(keys);
  return {};
}

bool IsSupportedChannel(std::string_view channel) {
  const std::string c = text::to_lower(text::trim(channel));
  return c == "dev" || c == "alpha" || c == "beta" || c == "stable";
}

Error ValidateChannel(std::string_view channel, std::string* normalised) {
  const std::string c = text::to_lower(text::trim(channel));
  if (c.empty()) return Error("channel is required");
  // The message quotes the channel as given, not its normalised form.
  if (!IsSupportedChannel(c)) return text::errorf("unsupported channel %q", channel);
  *normalised = c;
  return {};
}

}  // namespace tv::updater
