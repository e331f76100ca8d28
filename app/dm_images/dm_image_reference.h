#pragma once
// What the front end names a direct-message image by, the key the store
// files it under, and the state record it is told about.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

// The page's image reference: members kind, id, dm_id, scope, account_id,
// view_once, revision, expires_at and message_id, all texts.
using NativeDMReference = std::map<std::string, std::string>;

// True when the reference names one image the store may load: known members
// only, each at most 256 bytes; kind "attachment" (id a canonical decimal
// from 1 to 2^63-1) or "drive-ref" (id a UUID other than nil, scope "user"
// or "guild"); dm_id a canonical decimal; view_once anything but "true".
// account_id is checked by the retain against the signed-in user.
bool validNativeDMReference(const NativeDMReference& ref);

// A member of the reference, "" when missing.
std::string_view referenceMember(const NativeDMReference& ref, std::string_view name);

// The entry key: lower-case hex SHA-256 of "generation:kind:dm_id:id:scope".
std::string nativeDMImageKey(std::uint64_t generation, const NativeDMReference& ref);

inline constexpr std::string_view kNativeDMImageUnavailable = "Image unavailable. Try again.";

// What the front end is told about one image. The data URL is shared with
// the store and never copied until it is written for the page.
struct NativeDMImageSnapshot {
  std::string Key;
  std::string StateVersion = "0";
  std::string Status = "idle";
  std::shared_ptr<const std::string> URL;  // set only while ready
  std::string Error;

  std::string_view url() const { return URL ? std::string_view(*URL) : std::string_view(); }
};

// The refusal every bound image operation answers, with no other detail.
NativeDMImageSnapshot nativeDMImageError();

// {"key", "state_version", "status", "url", "error"}.
json::Value toJSON(const NativeDMImageSnapshot& s);

// The JSON text of toJSON(s), and of the "native_dm_image_state" payload
// {"subscription_ids": [...], "image": toJSON(image)}, written straight from
// the shared data URL: the one copy of a large image the page gets is this
// text, never a JSON value holding it first.
std::string nativeDMImageSnapshotJSON(const NativeDMImageSnapshot& s);
std::string nativeDMImageStateJSON(std::span<const std::string> subscriptionIDs, const NativeDMImageSnapshot& image);

}  // namespace tv::app
