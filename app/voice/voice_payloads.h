#pragma once
// The readers of the voice and guild frames: loosely typed JSON values (IDs
// as numbers or texts, flags as booleans, numbers or words, times as RFC 3339
// texts) become the voice records. None of them fails: a value of the wrong
// kind reads as empty, zero or false. They keep no state and take no lock.
//
// A missing member is passed as nullptr and reads like JSON null.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/voice_records.h"
#include "internal/encoding/times.h"
#include "internal/json/value.h"

namespace tv::app {

// A point in time from its RFC 3339 text (a number reads as its digits);
// the zero time when the text is empty, "<nil>", "null", has no zone or
// does not parse. The offset written is kept.
encoding::Time parseTimeAny(const json::Value* v);

// One user's voice state. A non-object reads as an empty object; the guild
// and channel fall back to the given ones.
VoiceUserState voiceUserStateFromPayload(const json::Value* payload, std::string_view fallbackGuildID,
                                         std::string_view fallbackChannelID);

// One voice channel with its members (those without a user ID dropped,
// inactive ones kept, in the payload's order; each member's channel falls
// back to the channel's own ID). A payload that names no channel reads as
// the empty record.
VoiceChannelState voiceChannelStateFromPayload(const json::Value* payload, std::string_view guildID,
                                               std::string_view fallbackChannelID);

// The account IDs of a list of IDs or of objects with a "user_id", positive
// ones only, each once, in order of first appearance.
std::vector<std::uint64_t> guildOnlineUserIDsFromPayload(const json::Value* v);

// The members of an object whose key is the canonical decimal form of a
// positive ID and whose value is a status from 1 to 4.
std::map<std::uint64_t, std::int64_t> guildPresenceStatusesFromPayload(const json::Value* v);

}  // namespace tv::app
