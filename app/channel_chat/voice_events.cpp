// The voice channel frames of the channel chat router: the state of one
// voice channel ("VOICE_CHANNEL_STATE") and a change of who is in it
// ("VOICE_CHANNEL_PRESENCE_UPDATED"). Each goes out as its channel event,
// becomes the channel's entry in the guild voice snapshot, and the snapshot
// goes out after it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/text/log_line.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// How old a leave intent may be and still explain the user's own leave.
constexpr auto kVoiceLeaveIntentWindow = std::chrono::seconds(20);

const PayloadShape<4>& channelDataShape() {
  static const PayloadShape<4> shape({"guild_id", "channel_id", "channel_id_str", "data"});
  return shape;
}

}  // namespace

void ChannelChat::emitVoiceChannelState(bool presence, const json::Value& guild, const json::Value& channel,
                                        const json::Value& rawChannelID, json::Value& frame, json::Value& data) {
  const std::string_view guildID = textOf(guild);
  const std::string_view channelID = textOf(channel);
  data.set("channel_id_str", channel);
  if (data.get("channel_id") == nullptr) data.set("channel_id", rawChannelID);
  const std::size_t members = toAnySlice(data.get("members")).size();
  if (!presence) {
    text::log_line("[voice-ws] emit VOICE_CHANNEL_STATE guild_id=%s channel_id_str=%s members=%d", guildID, channelID,
                   members);
  } else {
    const json::Value action = firstText({data.get("action")});
    text::log_line(
        "[voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=%s channel_id_str=%s action=%s user_id=%s "
        "members=%d",
        guildID, channelID, textOf(action), textOf(firstText({data.get("user_id")})), members);
    const std::int64_t user = text::to_lower(textOf(action)) == "leave" ? accountReference(data, {"user_id"}) : 0;
    if (user > 0 && user == services().signedInUserID()) {
      const VoiceLeaveIntentMatch intent = consumeVoiceLeaveIntent(guildID, channelID, kVoiceLeaveIntentWindow);
      const auto ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(intent.age).count();
      const std::string eventID = firstNonEmptyString({frame.get("event_id")});
      if (intent.matched) {
        text::log_line(
            "[voice-ws] self leave matched intent guild_id=%s channel_id_str=%s user_id=%d source=%s age_ms=%d "
            "event_id=%s",
            guildID, channelID, user, intent.source, ageMs, eventID);
      } else {
        text::log_line(
            "[voice-ws] self leave UNEXPECTED guild_id=%s channel_id_str=%s user_id=%d last_source=%s age_ms=%d "
            "event_id=%s actor_id=%s",
            guildID, channelID, user, intent.source, ageMs, eventID, firstNonEmptyString({frame.get("actor_id")}));
      }
    }
  }
  {
    // The data object is lent to the payload rather than copied, and is back
    // in its place afterwards (the generic event that follows carries it).
    const PayloadShape<4>& shape = channelDataShape();
    json::Value p = shape.make();
    shape.at(p, 0) = guild;
    shape.at(p, 1) = rawChannelID;
    shape.at(p, 2) = channel;
    json::Value& slot = shape.at(p, 3);
    slot = std::move(data);
    services().emitter.emit(
        presence ? "channel_chat_voice_channel_presence_updated" : "channel_chat_voice_channel_state", p);
    data = std::move(slot);
  }
  json::Value entry = normalizeVoiceChannelPayload(&data, channelID, &rawChannelID);
  setGuildVoiceState(guildID, [&entry](json::Value s) {
    s.set("joined", true);
    json::Value* channels = s.get("channels");
    if (channels == nullptr || !channels->is_object()) channels = s.set("channels", json::Value::object());
    if (!entry.empty()) {
      const json::Value key = *entry.get("channel_id_str");
      channels->set(textOf(key), std::move(entry));
    }
    return s;
  });
  emitGuildVoiceState(guildID, presence ? "voice_presence_updated" : "voice_channel_state");
}

}  // namespace tv::app
