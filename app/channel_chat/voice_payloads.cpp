// The voice channel shapes the guild voice snapshot holds: one channel's
// entry (its ID, name, room and members) read out of whatever a voice frame
// or a channel list carries. They keep no state and may run on any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Gives back the pointee only when it is a JSON object, else one shared static empty object, so
// callers can read members with get() and no null checks; a null pointer, null, array, number or
// string all read as an object with no members.
const json::Value& asObject(const json::Value* v) {
  static const json::Value kEmpty = json::Value::object();
  return (v != nullptr && v->is_object()) ? *v : kEmpty;
}

}  // namespace

// Each item of the list is read as an object, so an item that is no object (7, null, [1]) gets no
// user ID and is dropped like an object without one; the result keeps the surviving members in
// their list order.
json::Value normalizeVoiceMembersPayload(const json::Value* value) {
  enum Key : std::size_t { kUserID, kJoinedAt, kConnectionCount, kRTCID, kKeys };
  static const PayloadShape<kKeys> kMember({"user_id", "joined_at", "connection_count", "rtc_id"});
  json::Value members = json::Value::array();
  const std::span<const json::Value> items = toAnySlice(value);
  members.reserve(items.size());
  for (const json::Value& item : items) {
    const json::Value& m = asObject(&item);
    const std::int64_t userID = accountReference(m, {"user_id"});
    // A user ID that reads as zero or less drops the member, e.g. {"user_id":"0"} or
    // {"user_id":-1}.
    if (userID <= 0) continue;
    std::int64_t count = safeInteger(m.get("connection_count"));
    // A missing, zero or negative count reads as 1, e.g. connection_count 0 gives 1 and 3 stays 3.
    if (count < 1) count = 1;
    json::Value& entry = members.push_back(kMember.make());
    kMember.at(entry, kUserID) = userID;
    // joined_at falls back to ts when joined_at gives no text, e.g. {"joined_at":"null","ts":" t2
    // "} gives "t2".
    kMember.at(entry, kJoinedAt) = firstText({m.get("joined_at"), m.get("ts")});
    kMember.at(entry, kConnectionCount) = count;
    kMember.at(entry, kRTCID) = firstText({m.get("rtc_id")});
  }
  return members;
}

// The ID text is taken from the first source that gives a non-empty text: the data's
// channel_id_str, the data's channel_id, the trimmed channelID argument, then channelIDValue; when
// none does, an empty object comes back, which callers test with empty() and skip.
json::Value normalizeVoiceChannelPayload(const json::Value* value, std::string_view channelID,
                                         const json::Value* channelIDValue) {
  enum Key : std::size_t { kChannelID, kChannelIDStr, kName, kRTCID, kMembers, kKeys };
  static const PayloadShape<kKeys> kChannel({"channel_id", "channel_id_str", "name", "rtc_id", "members"});
  const json::Value& D = asObject(value);
  json::Value idText = channelIDText(D.get("channel_id_str"));
  if (textOf(idText).empty()) idText = channelIDText(D.get("channel_id"));
  if (textOf(idText).empty()) idText = json::Value(text::trim(channelID));
  if (textOf(idText).empty()) idText = channelIDText(channelIDValue);
  if (textOf(idText).empty()) return json::Value::object();
  // The numeric ID comes from the data's channel_id when that is positive, else from
  // channelIDValue, and a negative result is held at 0; e.g. channel_id -5 with no channelIDValue
  // gives 0, and channel_id -5 with channelIDValue 7 gives 7.
  std::int64_t id = safeInteger(D.get("channel_id"));
  if (id <= 0) id = safeInteger(channelIDValue);
  if (id < 0) id = 0;
  json::Value entry = kChannel.make();
  kChannel.at(entry, kChannelID) = id;
  kChannel.at(entry, kChannelIDStr) = std::move(idText);
  kChannel.at(entry, kName) = firstText({D.get("name"), D.get("channel_name")});
  kChannel.at(entry, kRTCID) = firstText({D.get("rtc_id")});
  kChannel.at(entry, kMembers) = normalizeVoiceMembersPayload(D.get("members"));
  return entry;
}

// Items that give no ID text produce the empty object and are skipped, and an item whose ID text
// repeats an earlier one replaces that earlier entry in the index.
json::Value normalizeVoiceChannelsIndex(const json::Value* value) {
  json::Value index = json::Value::object();
  for (const json::Value& item : toAnySlice(value)) {
    json::Value entry = normalizeVoiceChannelPayload(&item, "", nullptr);
    const json::Value* key = entry.get("channel_id_str");
    if (key == nullptr) continue;
    auto text = key->as_string();
    if (!text || text->empty()) continue;
    std::string k(*text);
    index.set(k, std::move(entry));
  }
  return index;
}

}  // namespace tv::app
