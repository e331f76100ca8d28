// Channel chat's inbound-frame rules and its part of the session teardown.
#include <mutex>
#include <optional>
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

// The member `key` of a frame (the first, as a look-up finds it), found by
// a walk that compares a key's bytes only when its length matches: a
// frame's few members cost less to walk than to search.
json::Value* memberNamed(json::Value& frame, std::string_view key) {
  for (json::Member& m : frame.members()) {
    const std::string_view k = m.key();
    if (sameText(k, key)) return &m.value;
  }
  return nullptr;
}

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

  // The channel, guild and voice family. The types with rows of their own
  // are named, so a frame of one is handed straight to the rule; the rest
  // of the family is recognised by its prefixes right after (the same
  // handler, at the same place in the order).
  FrameHandler family = [this, &events](InboundFrame& f) {
    json::Value& obj = f.value;
    const std::string_view upper = f.upper;
    if (sameText(upper, "VOICE_CHANNEL_STATE") || sameText(upper, "VOICE_CHANNEL_PRESENCE_UPDATED")) {
      // A voice channel frame's row gives the frame the channel text the
      // lines below give the others, from its own walk of the frame.
      emitVoiceChannelFrame(upper, obj);
      events.emit("channel_chat_event", obj);
      return FrameOutcome::kDone;
    }
    // The text form of the member, trimmed: normalizeChannelIDStr's text.
    // A text already in that form stays as it is.
    json::Value* given = memberNamed(obj, "channel_id_str");
    const auto givenText = given != nullptr ? given->as_string() : std::nullopt;
    if (!givenText || givenText->empty() || !isTrimmed(*givenText)) {
      json::Value channel = channelIDText(given);
      if (textOf(channel).empty()) channel = channelIDText(obj.get("channel_id"));
      obj.set("channel_id_str", std::move(channel));
    }
    if (sameText(upper, "CHANNEL_NOTIFICATION_SNAPSHOT")) {
      auto normalized = normalizeChannelUnreadData(obj.get("data"));
      obj.set("data", std::move(normalized.second));
    } else if (sameText(upper, "CHANNEL_UNREAD_COUNTS")) {
      auto normalized = normalizeChannelUnreadData(obj.get("data"));
      obj.set("data", std::move(normalized.first));
    }
    if (sameText(upper, "GUILD_KICKED") || sameText(upper, "GUILD_DELETED")) events.emit("guild_membership_event", obj);
    emitChannelChatEvent(upper, obj);
    events.emit("channel_chat_event", obj);
    return FrameOutcome::kDone;
  };
  routes.add(upperTypes({"ERROR",
                         "CHANNEL_JOINED",
                         "CHANNEL_LEFT",
                         "CHANNEL_TYPING",
                         "CHANNEL_MESSAGE",
                         "CHANNEL_MESSAGE_CREATED",
                         "CHANNEL_MESSAGE_EDITED",
                         "CHANNEL_MESSAGE_UPDATED",
                         "CHANNEL_MESSAGE_DELETED",
                         "CHANNEL_MESSAGE_REMOVED",
                         "CHANNEL_RECEIPT_UPDATED",
                         "CHANNEL_POLL_UPDATED",
                         "CHANNEL_REACTION_UPDATED",
                         "CHANNEL_REACTIONS_SNAPSHOT",
                         "CHANNEL_PINS",
                         "CHANNEL_PINNED",
                         "CHANNEL_PIN_UPDATED",
                         "CHANNEL_UNPINNED",
                         "CHANNEL_UNREAD_COUNTS",
                         "CHANNEL_NOTIFICATION_SNAPSHOT",
                         "CHANNEL_NOTIFICATION_SETTINGS",
                         "CATEGORY_NOTIFICATION_SETTINGS",
                         "GUILD_JOINED",
                         "GUILD_LEFT",
                         "GUILD_KICKED",
                         "GUILD_DELETED",
                         "GUILD_NOTIFICATION_SETTINGS",
                         "GUILD_MEMBER_ADDED",
                         "GUILD_MEMBER_LEFT",
                         "GUILD_INVITE_RECEIVED",
                         "GUILD_VOICE_STATES",
                         "GUILD_ONLINE_USERS",
                         "GUILD_USER_ONLINE_STATUS",
                         "GUILD_VOICE_CHANNELS",
                         "USER_VOICE_STATE",
                         "VOICE_CHANNEL_JOINED",
                         "VOICE_CHANNEL_LEFT",
                         "VOICE_CHANNEL_STATE",
                         "VOICE_CHANNEL_PRESENCE_UPDATED"}),
             family);
  routes.add(typeTest([](std::string_view u, std::string_view) {
               return startsWith(u, "CHANNEL_") || startsWith(u, "GUILD_") || startsWith(u, "VOICE_") ||
                      u == "USER_VOICE_STATE" || u == "ERROR" || u == "CATEGORY_NOTIFICATION_SETTINGS";
             }),
             family);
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
