#pragma once
// Channel chat as the realtime socket reports it: the one shape of a channel
// message, the pinned-message and voice-channel shapes of the caches, and the
// cursor of the pinned-message pages. The caches themselves live in the
// channel chat area (channel_chat.h); these functions keep no state and may
// run on any thread.
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/clock.h"
#include "internal/json/value.h"

namespace tv::app {

// Where the next page of a channel's pinned messages starts. A cursor never
// stored has empty texts, false and an empty mode.
struct channelPinCursor {
  std::string BeforePinnedAt;
  std::string BeforeMessageID;
  bool HasMore = false;
  std::string Mode;  // "latest", "older", or empty when never set
  bool operator==(const channelPinCursor&) const = default;
};

// "guild:channel", both trimmed.
std::string channelPinKey(std::string_view guildID, std::string_view channelID);

// One flat message object out of any of the shapes a channel message frame
// comes in (inside "data"."message", inside "data", or at the top level).
// The frame is not changed. `now` fills "created_at" when neither the
// message nor the frame carries a time.
json::Value normalizeChannelMessagePayload(const json::Value& frame, WallTime now);

// {"channels": list} and the list itself: the elements of value "channels"
// for an object, of value for a list, none otherwise; never null.
std::pair<json::Value, json::Value> normalizeChannelUnreadData(const json::Value* value);

// The fifteen-key snapshot of one pinned message, or an empty object when
// it names no message.
json::Value normalizeChannelPinSnapshot(const json::Value* value);
// The snapshots of a list's elements, empty ones left out; [] for a non-list.
json::Value normalizeChannelPinList(const json::Value* value);

// The members of a voice channel with a positive user ID; [] when none.
json::Value normalizeVoiceMembersPayload(const json::Value* value);
// One voice channel entry; an empty object when no channel ID is found in
// the value, the given text or the given value.
json::Value normalizeVoiceChannelPayload(const json::Value* value, std::string_view channelID,
                                         const json::Value* channelIDValue);
// Channel ID text to entry, for a list of channels; later duplicates win.
json::Value normalizeVoiceChannelsIndex(const json::Value* value);

}  // namespace tv::app
