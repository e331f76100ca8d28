#pragma once
// The update-signing keys the program trusts, and the update channels.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv::updater {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
// Key id to public key.
using TrustedKeys = std::map<std::string, Ed25519PublicKey, std::less<>>;

// Reads the build's key setting: comma-separated entries "id=Base64 key",
// white space around entries, ids and keys ignored, blank entries skipped.
// An empty setting gives an empty table.
Error ParseTrustedManifestKeys(std::string_view setting, TrustedKeys* out);

// Standard Base64 with padding, or failing that without.
Error decodeBase64(std::string_view text, std::string* out);

// "dev", "alpha", "beta" and "stable", after trimming and lower-casing.
bool IsSupportedChannel(std::string_view channel);
// The trimmed, lower-cased channel, or "channel is required" /
// "unsupported channel %q".
Error ValidateChannel(std::string_view channel, std::string* normalised);

}  // namespace tv::updater
