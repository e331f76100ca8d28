// The voice channel frames of the channel chat router: the state of one
// voice channel ("VOICE_CHANNEL_STATE") and a change of who is in it
// ("VOICE_CHANNEL_PRESENCE_UPDATED"), each read in one walk of the frame. Each goes out as its channel event,
// becomes the channel's entry in the guild voice snapshot, and the snapshot
// goes out after it.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/channel_id_check.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/channel_chat/voice_text.h"
#include "app/channel_chat/voice_log_line.h"
#include "app/shared/app_identity.h"
#include "app/shared/first_member.h"
#include "internal/text/log_line.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// How old a leave intent may be and still explain the user's own leave.
constexpr auto kVoiceLeaveIntentWindow = std::chrono::seconds(20);

enum PayloadKey : std::size_t { kPayloadGuild, kPayloadChannel, kPayloadChannelText, kPayloadData };

const PayloadShape<4>& channelDataShape() {
  static const PayloadShape<4> shape({"guild_id", "channel_id", "channel_id_str", "data"});
  return shape;
}

// The frame's members the voice channel rows read, found in one walk: the
// first member of a key counts, as a lookup finds it.
struct VoiceFrameMembers {
  const json::Value* guild = nullptr;
  const json::Value* channelText = nullptr;  // "channel_id_str"
  const json::Value* channel = nullptr;      // "channel_id"
  std::size_t dataAt = SIZE_MAX;  // where "data" is
};

VoiceFrameMembers readVoiceFrame(const json::Value& frame) {
  VoiceFrameMembers f;
  const std::span<const json::Member> members = frame.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const json::Member& e = members[i];
    const std::string_view k = e.key();
    switch (k.size()) {
      case 4:
        if (k == "data" && f.dataAt == SIZE_MAX) f.dataAt = i;
        break;
      case 8:
        if (k == "guild_id" && f.guild == nullptr) f.guild = &e.value;
        break;
      case 10:
        if (k == "channel_id" && f.channel == nullptr) f.channel = &e.value;
        break;
      case 14:
        if (k == "channel_id_str" && f.channelText == nullptr) f.channelText = &e.value;
        break;
      default:
        break;
    }
  }
  return f;
}

// The data's members the voice channel rows read, found in one walk: the
// first member of a key counts, as a lookup finds it.
struct VoiceDataMembers {
  const json::Value* channel = nullptr;      // "channel_id"
  const json::Value* channelText = nullptr;  // "channel_id_str"
  const json::Value* members = nullptr;
  const json::Value* action = nullptr;
  const json::Value* user = nullptr;  // "user_id"
};

VoiceDataMembers readVoiceData(const json::Value& data) {
  VoiceDataMembers f;
  for (const json::Member& e : data.members()) {
    const std::string_view k = e.key();
    switch (k.size()) {
      case 6:
        if (k == "action") keepFirst(f.action, e.value);
        break;
      case 7:
        if (k == "members") {
          keepFirst(f.members, e.value);
        } else if (k == "user_id") {
          keepFirst(f.user, e.value);
        }
        break;
      case 10:
        if (k == "channel_id") keepFirst(f.channel, e.value);
        break;
      case 14:
        if (k == "channel_id_str") keepFirst(f.channelText, e.value);
        break;
      default:
        break;
    }
  }
  return f;
}

constexpr std::string_view kChannelIDKey = "channel_id";
constexpr std::string_view kChannelTextKey = "channel_id_str";

// Gives the data the channel keys: "channel_id_str" is set to the channel
// text, and "channel_id" to the raw channel ID when the data has none.
// What Value::set does, key by key; a map that gains keys is given the room
// for them at once (one move of its members, which it would make anyway) and
// they go into the places one walk of its sorted keys found, without a search
// each.
void joinChannelKeys(json::Value& data, const VoiceDataMembers& given, const json::Value& channel,
                     const json::Value& rawChannelID) {
  constexpr std::string_view kID = kChannelIDKey;
  constexpr std::string_view kText = kChannelTextKey;
  const bool addsID = given.channel == nullptr;
  const bool addsText = given.channelText == nullptr;
  if (!data.is_map() || !addsText) {
    data.reserve(data.size() + (addsText ? 1 : 0) + (addsID ? 1 : 0));
    data.set(kText, channel);
    if (addsID) data.set(kID, rawChannelID);
    return;
  }
  const std::span<const json::Member> members = std::as_const(data).members();
  std::size_t idAt = 0;
  while (idAt < members.size() && members[idAt].key() < kID) ++idAt;
  // "channel_id" sorts before "channel_id_str", which it begins.
  std::size_t textAt = idAt;
  while (textAt < members.size() && members[textAt].key() < kText) ++textAt;
  data.reserve(members.size() + 1 + (addsID ? 1 : 0));
  if (addsID) {
    data.insert_at(idAt, kID, rawChannelID);
    ++textAt;
  }
  data.insert_at(textAt, kText, channel);
}

// Whether an action text is "leave" in any case (text::to_lower's reading);
// an ASCII text is compared without making its lower-case copy.
bool isLeaveAction(std::string_view action) {
  for (const char c : action) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::to_lower(action) == "leave";
  }
  constexpr std::string_view kLeave = "leave";
  if (action.size() != kLeave.size()) return false;
  for (std::size_t i = 0; i < kLeave.size(); ++i) {
    char c = action[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLeave[i]) return false;
  }
  return true;
}

}  // namespace

void ChannelChat::emitVoiceChannelFrame(std::string_view type, json::Value& frame) {
  const bool presence = type == "VOICE_CHANNEL_PRESENCE_UPDATED";
  // The channel event's payload is made in the object its shape keeps, and
  // the frame's channel keys are read into it as texts straight away: the
  // rows below read them there, and no copy of them is made for it. The
  // data object is lent to it for the emission rather than copied.
  PayloadShape<4>::Payload p(channelDataShape());
  json::Value& guild = p[kPayloadGuild];
  json::Value& channel = p[kPayloadChannelText];
  json::Value& rawChannelID = p[kPayloadChannel];
  // The router's reading of every frame's keys (channel_chat_events.cpp),
  // limited to the ones these rows use; the texts are made in their places.
  std::size_t dataAt = SIZE_MAX;
  {
    const VoiceFrameMembers m = readVoiceFrame(frame);
    dataAt = m.dataAt;
    std::string scratch;
    writeIn(guild, voiceTextView(m.guild, scratch));
    std::string_view channelText = channelIDView(m.channelText, scratch);
    if (channelText.empty()) channelText = channelIDView(m.channel, scratch);
    writeIn(channel, channelText);
    if (m.channel != nullptr) writeIn(rawChannelID, *m.channel);
    logChannelIDMismatch(type, textOf(guild), channelText, m.channel);
    // The family's reading of every frame (channel_chat_frames.cpp): the
    // frame's "channel_id_str" becomes the channel text unless it already
    // is that text. Last, as it moves the frame's members.
    const auto givenText = m.channelText != nullptr ? m.channelText->as_string() : std::nullopt;
    if (m.channelText == nullptr && frame.is_map()) {
      // Value::set's insertion, at the place of the first key after it:
      // only a key that begins with "c" needs comparing in full.
      constexpr std::string_view kText = "channel_id_str";
      std::size_t at = 0;
      for (const json::Member& e : std::as_const(frame).members()) {
        const std::string_view k = e.key();
        const unsigned char first = k.empty() ? 0 : static_cast<unsigned char>(k[0]);
        if (first > 'c' || (first == 'c' && k > kText)) break;
        ++at;
      }
      frame.insert_at(at, kText, channel);
      if (dataAt != SIZE_MAX && dataAt >= at) ++dataAt;
    } else if (!givenText || givenText->empty() || !isTrimmed(*givenText)) {
      frame.set("channel_id_str", channel);
    }
  }
  links_.voiceFrame(type, frame);
  // The frame's own "data" when it is an object (so that the channel keys
  // given to it show in the generic event that follows), else a detached one.
  json::Value detached;
  // The walk above found the map's "data" without a search; the key at that
  // place is checked (the frame was lent out meanwhile), and looked up when
  // it is not there.
  const std::span<json::Member> frameMembers = frame.members();
  json::Value* dataSlot = frame.is_map() && dataAt < frameMembers.size() && frameMembers[dataAt].key() == "data"
                              ? &frameMembers[dataAt].value
                              : frame.get("data");
  if (dataSlot == nullptr || !dataSlot->is_object()) {
    detached = json::Value::object();
    dataSlot = &detached;
  }
  json::Value& data = *dataSlot;
  const std::string_view guildID = textOf(guild);
  const std::string_view channelID = textOf(channel);
  // What the rows read of the data is read before the channel keys join it
  // (they name none of these members), and the frame's line is written then:
  // the texts it shows are views of the data's members, which the keys
  // joining may move.
  const VoiceDataMembers given = readVoiceData(data);
  bool leave = false;
  {
    const std::size_t members = toAnySlice(given.members).size();
    VoiceLogLine line;
    const VoiceLogLine::Digits count(members);
    if (!presence) {
      line.putAll("[voice-ws] emit VOICE_CHANNEL_STATE guild_id=", guildID, " channel_id_str=", channelID, " members=",
                  count);
    } else {
      std::string actionScratch;
      std::string userScratch;
      const std::string_view action = voiceTextView(given.action, actionScratch);
      line.putAll("[voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=", guildID, " channel_id_str=", channelID,
                  " action=", action, " user_id=", voiceTextView(given.user, userScratch), " members=", count);
      leave = isLeaveAction(action);
    }
  }
  // The data carries the channel keys from here on.
  joinChannelKeys(data, given, channel, rawChannelID);
  if (presence) {
    const std::int64_t leaving = leave ? accountReference(data, {"user_id"}) : 0;
    if (leaving > 0 && leaving == services().signedInUserID()) {
      const VoiceLeaveIntentMatch intent = consumeVoiceLeaveIntent(guildID, channelID, kVoiceLeaveIntentWindow);
      const auto ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(intent.age).count();
      const std::string eventID = firstNonEmptyString({frame.get("event_id")});
      if (intent.matched) {
        text::log_line(
            "[voice-ws] self leave matched intent guild_id=%s channel_id_str=%s user_id=%d source=%s age_ms=%d "
            "event_id=%s",
            guildID, channelID, leaving, intent.source, ageMs, eventID);
      } else {
        text::log_line(
            "[voice-ws] self leave UNEXPECTED guild_id=%s channel_id_str=%s user_id=%d last_source=%s age_ms=%d "
            "event_id=%s actor_id=%s",
            guildID, channelID, leaving, intent.source, ageMs, eventID, firstNonEmptyString({frame.get("actor_id")}));
      }
    }
  }
  // The data is back in its place after the emission (the generic event
  // that follows carries it).
  p[kPayloadData] = std::move(data);
  using namespace std::string_view_literals;
  services().emitter.emit(
      presence ? "channel_chat_voice_channel_presence_updated"sv : "channel_chat_voice_channel_state"sv, p.value());
  data = std::move(p[kPayloadData]);
  putGuildVoiceChannel(guildID, data, channelID, rawChannelID,
                       presence ? "voice_presence_updated"sv : "voice_channel_state"sv);
}

}  // namespace tv::app
