/*
 * Turns the loosely typed JSON of the voice and guild frames into voice records without ever
 * failing. Each reader first swaps a missing or non-object payload for one shared empty object,
 * then reads its members through the shared helpers (firstNonEmptyString, safeInteger,
 * boolFromAny, accountReference). IDs fall back in a fixed order from payload members to the
 * caller's values. The channel reader builds each member with the channel's resolved ID as that
 * member's fallback.
 */
#include "app/voice/voice_payloads.h"

#include <unordered_set>

#include "app/shared/app_identity.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

const json::Value& emptyObject() {
  // A function-local static, built once and shared, so objectOrEmpty can return a reference that
  // outlives every call.
  static const json::Value empty = json::Value::object();
  return empty;
}

const json::Value& objectOrEmpty(const json::Value* v) {
  return v != nullptr && v->is_object() ? *v : emptyObject();
}

// A text that firstNonEmptyString gave ("" for none).
encoding::Time timeFromText(const std::string& text) {
  encoding::Time t;
  // A true result from parse_rfc3339 is taken as failure, so an empty text and an unparsable one
  // both give the zero time.
  if (text.empty() || encoding::parse_rfc3339(text, &t)) return encoding::kZeroTime;
  return t;
}

}  // namespace

encoding::Time parseTimeAny(const json::Value* v) { return timeFromText(firstNonEmptyString({v})); }

VoiceUserState voiceUserStateFromPayload(const json::Value* payload, std::string_view fallbackGuildID,
                                         std::string_view fallbackChannelID) {
  const json::Value& p = objectOrEmpty(payload);
  VoiceUserState u;
  const std::int64_t id = accountReference(p, {"user_id"});
  // A missing, zero or negative ID becomes 0, and voiceChannelStateFromPayload drops members with
  // that ID.
  u.UserID = id > 0 ? static_cast<std::uint64_t>(id) : 0;
  const json::Value fallbackGuild(fallbackGuildID);
  u.GuildID = firstNonEmptyString({p.get("guild_id"), &fallbackGuild});
  u.VoiceChannelID = safeInteger(p.get("voice_channel_id"));
  u.VoiceChannelIDStr = normalizeChannelIDStr(p.get("voice_channel_id_str"));
  // The channel text tries voice_channel_id_str, then voice_channel_id, then the trimmed fallback.
  if (u.VoiceChannelIDStr.empty()) u.VoiceChannelIDStr = normalizeChannelIDStr(p.get("voice_channel_id"));
  if (u.VoiceChannelIDStr.empty()) u.VoiceChannelIDStr = text::trim(fallbackChannelID);
  u.JoinedAt = timeFromText(firstNonEmptyString({p.get("joined_at"), p.get("connected_at")}));
  const std::int64_t connections = safeInteger(p.get("connection_count"));
  // Counts below 2 read as 1: a missing count (0) or -3 gives 1, while 5 stays 5.
  u.ConnectionCount = connections < 2 ? 1 : connections;
  u.Muted = boolFromAny(p.get("muted"));
  u.Deafened = boolFromAny(p.get("deafened"));
  u.VideoEnabled = boolFromAny(p.get("video_enabled"));
  u.ScreenSharing = boolFromAny(p.get("screen_sharing"));
  u.Speaking = boolFromAny(p.get("speaking"));
  u.RecordingEnabled = boolFromAny(p.get("recording_enabled"));
  u.UpdatedAt = parseTimeAny(p.get("updated_at"));
  const json::Value* active = p.get("active");
  // A missing "active" member means active; only a member that is present is read as a flag.
  u.Active = active == nullptr || boolFromAny(active);
  return u;
}

VoiceChannelState voiceChannelStateFromPayload(const json::Value* payload, std::string_view guildID,
                                               std::string_view fallbackChannelID) {
  const json::Value& p = objectOrEmpty(payload);
  VoiceChannelState c;
  c.ChannelIDStr = normalizeChannelIDStr(p.get("channel_id_str"));
  if (c.ChannelIDStr.empty()) c.ChannelIDStr = normalizeChannelIDStr(p.get("voice_channel_id_str"));
  if (c.ChannelIDStr.empty()) c.ChannelIDStr = text::trim(fallbackChannelID);
  // A channel without an ID is dropped by every caller: its members are not
  // worth reading.
  if (c.ChannelIDStr.empty()) return c;
  c.Name = firstNonEmptyString({p.get("name"), p.get("channel_name")});
  c.RTCID = firstNonEmptyString({p.get("rtc_id")});
  const auto members = toAnySlice(p.get("members"));
  c.Members.reserve(members.size());
  for (const json::Value& m : members) {
    // Each member's channel falls back to the channel's resolved ID, not to the raw fallback
    // passed in.
    VoiceUserState u = voiceUserStateFromPayload(&m, guildID, c.ChannelIDStr);
    if (u.UserID != 0) c.Members.push_back(std::move(u));
  }
  return c;
}

std::vector<std::uint64_t> guildOnlineUserIDsFromPayload(const json::Value* v) {
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen;
  for (const json::Value& e : toAnySlice(v)) {
    std::int64_t id = safeInteger(&e);
    // A plain entry reads as an integer; only an object whose integer read is not positive has its
    // "user_id" looked at.
    if (id <= 0 && e.is_object()) id = accountReference(e, {"user_id"});
    if (id <= 0) continue;
    // The set keeps each ID's first appearance, so [5, {"user_id": 5}, 0, 7] gives [5, 7].
    if (seen.insert(static_cast<std::uint64_t>(id)).second) out.push_back(static_cast<std::uint64_t>(id));
  }
  return out;
}

std::map<std::uint64_t, std::int64_t> guildPresenceStatusesFromPayload(const json::Value* v) {
  std::map<std::uint64_t, std::int64_t> out;
  if (v == nullptr || !v->is_object()) return out;
  for (const json::Member& m : v->members()) {
    const json::Value key(m.key());
    // The key is wrapped as a JSON value so safeInteger reads its text the same way it reads an ID
    // member.
    const std::int64_t id = safeInteger(&key);
    const std::int64_t status = safeInteger(&m.value);
    // Non-positive IDs and statuses outside 1 to 4 are skipped; a later member with the same ID
    // overwrites an earlier one.
    if (id > 0 && status >= 1 && status <= 4) out[static_cast<std::uint64_t>(id)] = status;
  }
  return out;
}

}  // namespace tv::app
