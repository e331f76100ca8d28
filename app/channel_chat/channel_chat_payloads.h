#pragma once
// Channel chat as the realtime socket reports it: the one shape of a channel
// message, the pinned-message and voice-channel shapes of the caches, and the
// cursor of the pinned-message pages. The caches themselves live in the
// channel chat area (channel_chat.h); these functions keep no state and may
// run on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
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

// Members of a frame lent to the message made from it instead of copied
// (lists, objects and long texts the message takes as they are). Until they
// are given back the frame must not be read, nor the message's keys changed.
class MessageLoans {
 public:
  MessageLoans() = default;
  MessageLoans(const MessageLoans&) = delete;
  MessageLoans& operator=(const MessageLoans&) = delete;

  // Takes the value out of `owner`, for the message's member `key` (a text
  // that outlives the loan), the index-th of its members once the message
  // is made; a copy once every loan is taken.
  json::Value lend(json::Value& owner, std::string_view key, std::size_t index);
  // The maker notes which keys the message holds, as it counts them.
  void madeWith(std::uint64_t present) { present_ = present; }
  // Moves every lent value out of `message` back where it came from, then
  // takes the message itself to make the next one in.
  void giveBack(json::Value& message);

 private:
  // The key as its bytes and length: a string_view member would set every
  // loan of the list to empty each time a list is made.
  struct Loan {
    json::Value* owner;
    const char* keyData;
    std::size_t keySize;
    std::size_t index;
    std::string_view key() const { return {keyData, keySize}; }
  };
  // Only the first count_ are ever read: left unset, a loan list costs
  // nothing to make (clearing all of them cost more than the loans taken).
  std::array<Loan, 40> loans_;
  std::size_t count_ = 0;
  std::uint64_t present_ = 0;
};

// The frame's own members the channel rows and the message shape read,
// found in one walk of its members (the first of a repeated key counts, as
// a look-up by name finds it); nullptr when absent.
struct ChannelFrameMembers {
  const json::Value* guild = nullptr;        // "guild_id"
  const json::Value* channel = nullptr;      // "channel_id"
  const json::Value* channelText = nullptr;  // "channel_id_str"
  const json::Value* actor = nullptr;        // "actor_id"
  const json::Value* message = nullptr;      // "message_id"
  const json::Value* data = nullptr;
  const json::Value* ts = nullptr;
  const json::Value* firstName = nullptr;
  const json::Value* lastName = nullptr;
  const json::Value* userImage = nullptr;
  const json::Value* senderName = nullptr;
};
ChannelFrameMembers channelFrameMembersOf(const json::Value& frame);

// The same message, its members lent out of the frame rather than copied:
// for a message that is emitted and dropped before the frame is read again.
// `given` is the frame's members as channelFrameMembersOf found them. The
// clock is read only when the message needs `now`.
json::Value normalizeChannelMessagePayload(json::Value& frame, const ChannelFrameMembers& given, const Clock& clock,
                                           MessageLoans& loans);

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
// Puts the entry normalizeVoiceChannelPayload gives into a channel index
// under its "channel_id_str", in place of the one there (nothing when it
// names no channel). An entry already there with the entry's keys is
// written over in place rather than made again: the index reads the same.
void putVoiceChannelEntry(json::Value& channels, const json::Value* value, std::string_view channelID,
                          const json::Value* channelIDValue);
// Channel ID text to entry, for a list of channels; later duplicates win.
json::Value normalizeVoiceChannelsIndex(const json::Value* value);

}  // namespace tv::app
