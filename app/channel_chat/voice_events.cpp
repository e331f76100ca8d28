// The voice channel frames of the channel chat router: the state of one
// voice channel ("VOICE_CHANNEL_STATE") and a change of who is in it
// ("VOICE_CHANNEL_PRESENCE_UPDATED"), each read in one walk of the frame. Each goes out as its channel event,
// becomes the channel's entry in the guild voice snapshot, and the snapshot
// goes out after it.
#include <array>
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

// The key layouts of the data objects the channel keys last joined on this
// thread: each a map of the joined keys, every value null. A channel's
// frames come again and again with the same few sets of data keys, so the
// joined object is mostly a copy of a layout with the values moved into
// their places, without a search and an insertion for each key.
struct JoinedLayouts {
  std::array<json::Value, 4> made;
  std::size_t next = 0;
};

JoinedLayouts& joinedLayouts() {
  thread_local JoinedLayouts layouts;
  return layouts;
}

// Where each member of a layout comes from when it fits the data: the
// data's members in order, and the channel keys joining them.
struct LayoutFit {
  std::size_t idAt = SIZE_MAX;    // "channel_id" when the data has none
  std::size_t textAt = SIZE_MAX;  // "channel_id_str", given or not
};

// Whether `layout` is the data's keys with the missing channel keys among
// them, and where those go.
bool fitLayout(const json::Value& layout, std::span<const json::Member> given, bool addsID, bool addsText,
               LayoutFit& fit) {
  if (layout.size() != given.size() + (addsID ? 1 : 0) + (addsText ? 1 : 0)) return false;
  fit = LayoutFit{};
  std::size_t j = 0;
  const std::span<const json::Member> keys = layout.members();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view k = keys[i].key();
    if (j < given.size() && sameText(k, given[j].key())) {
      if (!addsText && sameText(k, kChannelTextKey)) fit.textAt = i;
      ++j;
    } else if (addsID && fit.idAt == SIZE_MAX && sameText(k, kChannelIDKey)) {
      fit.idAt = i;
    } else if (addsText && fit.textAt == SIZE_MAX && sameText(k, kChannelTextKey)) {
      fit.textAt = i;
    } else {
      return false;
    }
  }
  return j == given.size() && (!addsID || fit.idAt != SIZE_MAX) && fit.textAt != SIZE_MAX;
}

// Keeps the keys of a joined object as a layout, in place of the oldest.
void keepLayout(const json::Value& joined) {
  JoinedLayouts& layouts = joinedLayouts();
  json::Value layout = json::Value::object();
  layout.reserve(joined.size());
  for (const json::Member& m : joined.members()) layout.set(m.key(), json::Value());
  layouts.made[layouts.next] = std::move(layout);
  layouts.next = (layouts.next + 1) % layouts.made.size();
}

// Gives the data the channel keys: "channel_id_str" is set to the channel
// text, and "channel_id" to the raw channel ID when the data has none.
// What Value::set does, key by key; a map that gains a key is laid out anew
// once, its members moved into their places in key order with the new ones
// among them, instead of being grown and shifted for each key: as a copy of
// a kept layout of the same keys when there is one.
void joinChannelKeys(json::Value& data, const VoiceDataMembers& given, const json::Value& channel,
                     const json::Value& rawChannelID) {
  constexpr std::string_view kID = kChannelIDKey;
  constexpr std::string_view kText = kChannelTextKey;
  const bool addsID = given.channel == nullptr;
  const bool addsText = given.channelText == nullptr;
  if (!data.is_map() || (!addsID && !addsText)) {
    data.reserve(data.size() + (addsText ? 1 : 0) + (addsID ? 1 : 0));
    data.set(kText, channel);
    if (addsID) data.set(kID, rawChannelID);
    return;
  }
  const std::span<json::Member> members = data.members();
  for (const json::Value& layout : joinedLayouts().made) {
    LayoutFit fit;
    if (!fitLayout(layout, members, addsID, addsText, fit)) continue;
    // The copy is made in the data's place (a copy made aside and moved in
    // would be read back right after it was stored), the data's members
    // kept aside meanwhile; the channel keys are copied into their slots
    // likewise.
    const json::Value taken = std::move(data);
    std::construct_at(&data, layout);
    const std::span<json::Member> slots = data.members();
    std::size_t j = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      json::Value& slot = slots[i].value;
      if (i == fit.idAt) {
        writeIn(slot, rawChannelID);
        continue;
      }
      if (i == fit.textAt) {
        writeIn(slot, channel);
        if (!addsText) ++j;  // the data's own text gives way to the channel's
        continue;
      }
      slot = std::move(members[j++].value);
    }
    return;
  }
  json::Value joined = json::Value::object();
  joined.reserve(data.size() + (addsText ? 1 : 0) + (addsID ? 1 : 0));
  bool idPlaced = !addsID;
  bool textPlaced = false;
  for (json::Member& m : members) {
    const std::string_view k = m.key();
    // "channel_id" sorts before "channel_id_str", which it begins.
    if (!idPlaced && kID < k) {
      joined.set(kID, rawChannelID);
      idPlaced = true;
    }
    if (!textPlaced && kText <= k) {
      joined.set(kText, channel);
      textPlaced = true;
      if (k == kText) continue;
    }
    joined.set(k, std::move(m.value));
  }
  if (!idPlaced) joined.set(kID, rawChannelID);
  if (!textPlaced) joined.set(kText, channel);
  keepLayout(joined);
  data = std::move(joined);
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
