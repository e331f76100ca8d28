// Channel chat's inbound-frame rules and its part of the session teardown.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/text_values.h"
#include "app/realtime/frame_routes.h"
#include "internal/json/value_text.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text form of a member; absent or null gives the empty text. Objects
// and lists (the service sends scalars here) give their JSON text.
std::string textForm(const json::Value* v) { return json::text_form(v, ""); }

}  // namespace

void ChannelChat::addFrameRules(FrameRoutes& routes) {
  const Emitter& events = services().emitter;

  // A page of channel history, answering the pending request once.
  routes.add(upperTypes({"CHANNEL_HISTORY"}), [this, &events](InboundFrame& f) {
    json::Value& obj = f.value;
    const std::string guild = textForm(obj.get("guild_id"));
    std::string channel(text::trim(textForm(obj.get("channel_id_str"))));
    if (channel.empty()) channel = std::string(text::trim(textForm(obj.get("channel_id"))));
    json::Value messages = json::Value::array();
    std::string before, next;
    if (json::Value* data = obj.get("data"); data != nullptr && data->is_object()) {
      if (json::Value* m = data->get("messages"); m != nullptr && m->is_array()) messages = std::move(*m);
      before = textForm(data->get("before"));
      next = textForm(data->get("next_before"));
    }
    if (next.empty()) next = before;
    std::string requestID;
    if (!guild.empty() && !channel.empty()) requestID = takeChannelHistoryRequest(guild, channel);
    json::Value rawChannel;
    if (json::Value* c = obj.get("channel_id")) rawChannel = std::move(*c);
    events.emit("channel_chat_history", json::Value::object({{"guild_id", guild},
                                                             {"channel_id", std::move(rawChannel)},
                                                             {"channel_id_str", channel},
                                                             {"before", before},
                                                             {"next_before", next},
                                                             {"messages", std::move(messages)},
                                                             {"request_id", requestID}}));
    return FrameOutcome::kDone;
  });

  // The channel, guild and voice family.
  routes.add(
      typeTest([](std::string_view u, std::string_view) {
        return startsWith(u, "CHANNEL_") || startsWith(u, "GUILD_") || startsWith(u, "VOICE_") ||
               u == "USER_VOICE_STATE" || u == "ERROR" || u == "CATEGORY_NOTIFICATION_SETTINGS";
      }),
      [this, &events](InboundFrame& f) {
        json::Value& obj = f.value;
        const std::string_view upper = f.upper;
        // The text form of the member, trimmed: normalizeChannelIDStr's text.
        json::Value channel = channelIDText(obj.get("channel_id_str"));
        if (textOf(channel).empty()) channel = channelIDText(obj.get("channel_id"));
        obj.set("channel_id_str", std::move(channel));
        if (upper == "CHANNEL_NOTIFICATION_SNAPSHOT") {
          auto normalized = normalizeChannelUnreadData(obj.get("data"));
          obj.set("data", std::move(normalized.second));
        } else if (upper == "CHANNEL_UNREAD_COUNTS") {
          auto normalized = normalizeChannelUnreadData(obj.get("data"));
          obj.set("data", std::move(normalized.first));
        }
        if (upper == "GUILD_KICKED" || upper == "GUILD_DELETED") events.emit("guild_membership_event", obj);
        // The voice state sees its types with the channel key filled in (a
        // frame may name its channel only by "channel_id"), before the
        // router's own work on the same frame.
        if (isVoiceStateType(upper)) links_.voiceFrame(upper, obj);
        emitChannelChatEvent(upper, obj);
        events.emit("channel_chat_event", obj);
        return FrameOutcome::kDone;
      });
}

void ChannelChat::resetSession() {
  {
    std::unique_lock lock(joinedMu_);
    joined_.clear();
  }
  {
    std::lock_guard lock(historyMu_);
    historyRequests_.clear();
  }
  {
    std::lock_guard lock(pinsMu_);
    pinCursors_.clear();
  }
  {
    std::unique_lock lock(unreadMu_);
    unreadCache_ = json::Value();
  }
  {
    std::lock_guard lock(leaveIntentMu_);
    leaveIntents_.clear();
  }
  {
    std::lock_guard lock(repeatMu_);
    repeats_.clear();
  }
  {
    std::unique_lock lock(guildVoiceMu_);
    guildVoice_.clear();
  }
}

}  // namespace tv::app
