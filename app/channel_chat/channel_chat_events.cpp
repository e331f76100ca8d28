// The channel chat router: one decoded frame of the channel, guild and voice
// family becomes its front-end events, updates of the channel chat caches,
// calls into the guild voice state and into the notifications. It keeps no
// state, runs on the realtime session's task and never fails: an absent key
// gives an empty text, a null raw value or an empty data object, and the
// row's event is emitted all the same.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/json/value_text.h"
#include "internal/text/integer.h"
#include "internal/text/log_line.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

json::Value rawOrNull(const json::Value* v) { return v != nullptr ? *v : json::Value(); }

// A text a row reads, held as the JSON text it goes out as (a short one
// lives inside the value: no string of its own).
class KeyText {
 public:
  KeyText& operator=(json::Value v) {
    value_ = std::move(v);
    return *this;
  }
  std::string_view view() const { return textOf(value_); }
  bool empty() const { return view().empty(); }
  operator std::string_view() const { return view(); }
  operator const json::Value&() const { return value_; }

 private:
  json::Value value_ = json::Value(std::string_view());
};

// The values a row reads, derived once per frame.
struct FrameKeys {
  std::string_view type;  // the caller's, alive for the whole call
  KeyText guildID;
  KeyText channelID;
  json::Value rawChannelID;  // null when absent
  json::Value rawActor;      // null when absent
  KeyText messageID;

  void channelKeys(json::Value& payload) const {
    payload.set("guild_id", guildID);
    payload.set("channel_id", rawChannelID);
    payload.set("channel_id_str", channelID);
  }
  // A payload of `shape`, whose first three keys are the channel keys,
  // with those filled in.
  template <std::size_t N>
  json::Value channelShaped(const PayloadShape<N>& shape) const {
    json::Value p = shape.make();
    shape.at(p, 0) = guildID;
    shape.at(p, 1) = rawChannelID;
    shape.at(p, 2) = channelID;
    return p;
  }
};

// The payloads of the frequent rows, keys first the channel keys (see
// FrameKeys::channelShaped), then the row's own.
const PayloadShape<3>& channelKeysShape() {
  static const PayloadShape<3> shape({"guild_id", "channel_id", "channel_id_str"});
  return shape;
}
const PayloadShape<4>& channelDataShape() {
  static const PayloadShape<4> shape({"guild_id", "channel_id", "channel_id_str", "data"});
  return shape;
}
const PayloadShape<4>& typingShape() {
  static const PayloadShape<4> shape({"guild_id", "channel_id", "channel_id_str", "actor_id"});
  return shape;
}
const PayloadShape<6>& messageShape() {
  static const PayloadShape<6> shape({"guild_id", "channel_id", "channel_id_str", "message_id", "actor_id", "message"});
  return shape;
}
const PayloadShape<2>& guildDataShape() {
  static const PayloadShape<2> shape({"guild_id", "data"});
  return shape;
}

std::size_t listCount(const json::Value* v) { return toAnySlice(v).size(); }

}  // namespace

bool isVoiceStateType(std::string_view t) {
  return t == "ERROR" || t == "GUILD_JOINED" || t == "GUILD_LEFT" || t == "USER_VOICE_STATE" ||
         t == "GUILD_VOICE_STATES" || t == "GUILD_ONLINE_USERS" || t == "GUILD_USER_ONLINE_STATUS" ||
         t == "GUILD_VOICE_CHANNELS" || t == "VOICE_CHANNEL_JOINED" || t == "VOICE_CHANNEL_LEFT" ||
         t == "VOICE_CHANNEL_STATE" || t == "VOICE_CHANNEL_PRESENCE_UPDATED";
}

void ChannelChat::emitChannelChatEvent(std::string_view frameType, json::Value& frame) {
  if (!frame.is_object()) return;
  auto emit = [this](std::string_view name, const json::Value& payload) { services().emitter.emit(name, payload); };

  FrameKeys k;
  k.type = frameType;
  const json::Value* channelValue = frame.get("channel_id");
  k.guildID = firstText({frame.get("guild_id")});
  k.channelID = channelIDText(frame.get("channel_id_str"));
  if (k.channelID.empty()) k.channelID = channelIDText(channelValue);
  k.rawChannelID = rawOrNull(channelValue);
  k.rawActor = rawOrNull(frame.get("actor_id"));
  k.messageID = firstText({frame.get("message_id")});
  const std::string_view type = k.type;

  // A raw value whose own text is the channel text cannot disagree with it.
  const auto rawText = channelValue != nullptr ? (channelValue->is_literal() ? channelValue->literal()
                                                                             : channelValue->as_string())
                                               : std::nullopt;
  const bool sameText = rawText && *rawText == k.channelID.view();
  if (const std::int64_t raw = sameText ? 0 : safeInteger(channelValue); raw > 0) {
    const auto parsed = text::parse_int<std::int64_t>(k.channelID.view());
    if (parsed && raw != *parsed) {
      // The text stays in force; the raw value still goes out unchanged.
      text::log_line(
          "[channel-chat] channel_id mismatch type=%s guild_id=%s channel_id=%d channel_id_str=%s (using "
          "channel_id_str)",
          type, k.guildID.view(), raw, k.channelID.view());
    }
  }

  // The row's data object: the frame's own "data" when it is an object (so
  // changes show in the generic event that follows), else a detached one.
  json::Value detached = json::Value::object();
  auto dataObject = [&frame, &detached]() -> json::Value& {
    json::Value* d = frame.get("data");
    if (d != nullptr && d->is_object()) return *d;
    return detached;
  };
  auto guildPayload = [&k](const json::Value& data) {
    json::Value p = guildDataShape().make();
    guildDataShape().at(p, 0) = k.guildID;
    guildDataShape().at(p, 1) = data;
    return p;
  };
  auto channelPayload = [&k](const json::Value& data) {
    json::Value p = k.channelShaped(channelDataShape());
    channelDataShape().at(p, 3) = data;
    return p;
  };
  // The same payloads emitted at once: the row's data object is lent to the
  // payload instead of copied, and is back in its place afterwards (the
  // generic event that follows still carries it).
  auto emitLent = [&emit](std::string_view name, const json::Value& payload, json::Value& slot, json::Value& data) {
    slot = std::move(data);
    emit(name, payload);
    data = std::move(slot);
  };
  auto emitGuildPayload = [&k, &emitLent](std::string_view name, json::Value& data) {
    json::Value p = guildDataShape().make();
    guildDataShape().at(p, 0) = k.guildID;
    emitLent(name, p, guildDataShape().at(p, 1), data);
  };
  auto emitChannelPayload = [&k, &emitLent](std::string_view name, json::Value& data) {
    json::Value p = k.channelShaped(channelDataShape());
    emitLent(name, p, channelDataShape().at(p, 3), data);
  };

  if (type == "ERROR") {
    emit("channel_chat_error", frame);
  } else if (type == "GUILD_JOINED" || type == "GUILD_LEFT") {
    const bool joined = type == "GUILD_JOINED";
    text::log_line(joined ? "[voice-ws] emit GUILD_JOINED guild_id=%s" : "[voice-ws] emit GUILD_LEFT guild_id=%s",
                     k.guildID.view());
    setGuildVoiceState(k.guildID, [joined](json::Value s) {
      s.set("joined", joined);
      s.set("channels", json::Value::object());
      return s;
    });
    emitGuildPayload(joined ? "channel_chat_guild_joined" : "channel_chat_guild_left", dataObject());
    emitGuildVoiceState(k.guildID, joined ? "guild_joined" : "guild_left");
  } else if (type == "CHANNEL_JOINED" || type == "CHANNEL_LEFT") {
    emit(type == "CHANNEL_JOINED" ? "channel_chat_joined" : "channel_chat_left", k.channelShaped(channelKeysShape()));
  } else if (type == "CHANNEL_TYPING") {
    json::Value p = k.channelShaped(typingShape());
    typingShape().at(p, 3) = k.rawActor;
    emit("channel_chat_typing", p);
  } else if (type == "CHANNEL_MESSAGE" || type == "CHANNEL_MESSAGE_CREATED" || type == "CHANNEL_MESSAGE_EDITED" ||
             type == "CHANNEL_MESSAGE_UPDATED" || type == "CHANNEL_MESSAGE_DELETED" ||
             type == "CHANNEL_MESSAGE_REMOVED") {
    json::Value m = normalizeChannelMessagePayload(frame, services().clock.wall());
    if (k.messageID.empty()) k.messageID = firstText({m.get("message_id")});
    const char* name = "channel_chat_message_created";
    if (type == "CHANNEL_MESSAGE_EDITED" || type == "CHANNEL_MESSAGE_UPDATED") {
      name = "channel_chat_message_updated";
    } else if (type == "CHANNEL_MESSAGE_DELETED" || type == "CHANNEL_MESSAGE_REMOVED") {
      name = "channel_chat_message_deleted";
    } else {
      if (k.guildID.empty() || k.channelID.empty() || k.messageID.empty()) {
        text::log_line(
            "[channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id=%q channel_id_str=%q message_id=%q",
            k.guildID.view(), k.channelID.view(), k.messageID.view());
      }
      const json::Value* actor = frame.get("actor_id");
      links_.notifyChannelMessage(k.guildID, k.channelID, actor, k.messageID, m);
    }
    json::Value p = k.channelShaped(messageShape());
    messageShape().at(p, 3) = k.messageID;
    messageShape().at(p, 4) = k.rawActor;
    messageShape().at(p, 5) = std::move(m);
    emit(name, p);
  } else if (type == "CHANNEL_RECEIPT_UPDATED") {
    json::Value p = json::Value::object({{"message_id", k.messageID}, {"data", rawOrNull(frame.get("data"))}});
    k.channelKeys(p);
    emit("channel_chat_receipt_updated", std::move(p));
  } else if (type == "CHANNEL_POLL_UPDATED") {
    json::Value& data = dataObject();
    if (k.messageID.empty()) k.messageID = firstText({data.get("message_id"), data.get("id")});
    json::Value p = channelPayload(data);
    p.set("message_id", k.messageID);
    p.set("actor_id", k.rawActor);
    emit("channel_chat_poll_updated", std::move(p));
  } else if (type == "CHANNEL_REACTION_UPDATED") {
    emit("channel_chat_reaction_updated", frame);
  } else if (type == "CHANNEL_REACTIONS_SNAPSHOT") {
    emit("channel_chat_reactions_snapshot", frame);
  } else if (type == "CHANNEL_PINS") {
    json::Value& data = dataObject();
    json::Value pins = normalizeChannelPinList(data.get("pins"));
    channelPinCursor cursor = getChannelPinCursor(k.guildID, k.channelID);
    std::string nextPinnedAt = firstNonEmptyString({data.get("next_before_pinned_at")});
    std::string nextMessage = firstNonEmptyString({data.get("next_before_message_id")});
    const bool hasMore = boolValue(data.get("has_more")) && !nextPinnedAt.empty() && !nextMessage.empty();
    const std::int64_t count = safeInteger(data.get("count"));
    const std::string mode = cursor.Mode.empty() ? std::string("latest") : cursor.Mode;
    const std::size_t pinCount = pins.size();
    data.set("pins", std::move(pins));
    data.set("has_more", hasMore);
    data.set("count", count);
    data.set("next_before_pinned_at", nextPinnedAt);
    data.set("next_before_message_id", nextMessage);
    data.set("page_mode", mode);
    updateChannelPinCursor(k.guildID, k.channelID, nextPinnedAt, nextMessage, hasMore, mode);
    text::log_line(
        "[channel-chat] emit CHANNEL_PINS guild_id=%s channel_id_str=%s count=%v pins=%d has_more=%t "
        "next_before_pinned_at=%q next_before_message_id=%q",
        k.guildID.view(), k.channelID.view(), count, pinCount, hasMore, nextPinnedAt, nextMessage);
    json::Value p = channelPayload(data);
    p.set("type", "CHANNEL_PINS");
    p.set("actor_id", k.rawActor);
    emit("channel_chat_pins", std::move(p));
  } else if (type == "CHANNEL_PINNED" || type == "CHANNEL_PIN_UPDATED") {
    json::Value snapshot = normalizeChannelPinSnapshot(frame.get("data"));
    if (snapshot.empty()) snapshot = normalizeChannelPinSnapshot(&frame);
    if (k.messageID.empty()) k.messageID = firstText({snapshot.get("message_id")});
    text::log_line("[channel-chat] emit %s guild_id=%s channel_id_str=%s message_id=%s pinned_by=%v pinned_at=%v",
                     type, k.guildID.view(), k.channelID.view(), k.messageID.view(), json::go_text(snapshot.get("pinned_by")),
                     json::go_text(snapshot.get("pinned_at")));
    json::Value p = channelPayload(snapshot);
    p.set("type", type);
    p.set("message_id", k.messageID);
    p.set("actor_id", k.rawActor);
    emit(type == "CHANNEL_PINNED" ? "channel_chat_pinned" : "channel_chat_pin_updated", std::move(p));
  } else if (type == "CHANNEL_UNPINNED") {
    json::Value& data = dataObject();
    if (k.messageID.empty()) k.messageID = firstText({data.get("message_id"), data.get("id")});
    if (!k.messageID.empty() && firstNonEmptyString({data.get("message_id")}).empty()) {
      data.set("message_id", k.messageID);
    }
    text::log_line("[channel-chat] emit CHANNEL_UNPINNED guild_id=%s channel_id_str=%s message_id=%s unpinned_by=%v",
                     k.guildID.view(), k.channelID.view(), k.messageID.view(), json::go_text(data.get("unpinned_by")));
    json::Value p = channelPayload(data);
    p.set("type", "CHANNEL_UNPINNED");
    p.set("message_id", k.messageID);
    p.set("actor_id", k.rawActor);
    emit("channel_chat_unpinned", std::move(p));
  } else if (type == "CHANNEL_UNREAD_COUNTS" || type == "CHANNEL_NOTIFICATION_SNAPSHOT") {
    auto [wrapped, list] = normalizeChannelUnreadData(frame.get("data"));
    const bool snapshot = type == "CHANNEL_NOTIFICATION_SNAPSHOT";
    frame.set("data", snapshot ? std::move(list) : std::move(wrapped));
    setChannelUnreadCache(frame);
    emit(snapshot ? "channel_chat_notification_snapshot" : "channel_chat_unread_counts", frame);
  } else if (type == "GUILD_NOTIFICATION_SETTINGS") {
    json::Value& data = dataObject();
    if (k.guildID.empty()) k.guildID = firstText({data.get("guild_id"), data.get("id")});
    emitGuildPayload("channel_chat_guild_notification_settings", data);
  } else if (type == "CHANNEL_NOTIFICATION_SETTINGS") {
    json::Value& data = dataObject();
    if (k.guildID.empty()) k.guildID = firstText({data.get("guild_id")});
    if (k.channelID.empty()) k.channelID = channelIDText(data.get("channel_id_str"));
    if (k.channelID.empty()) k.channelID = channelIDText(data.get("channel_id"));
    if (frame.get("channel_id") == nullptr) k.rawChannelID = rawOrNull(data.get("channel_id"));
    emitChannelPayload("channel_chat_channel_notification_settings", data);
  } else if (type == "CATEGORY_NOTIFICATION_SETTINGS") {
    json::Value& data = dataObject();
    std::string categoryID;
    for (const json::Value* v : {frame.get("category_id_str"), frame.get("category_id"), data.get("category_id_str"),
                                 data.get("category_id")}) {
      categoryID = normalizeChannelIDStr(v);
      if (!categoryID.empty()) break;
    }
    if (k.guildID.empty()) k.guildID = firstText({data.get("guild_id")});
    json::Value p = guildPayload(data);
    p.set("category_id", rawOrNull(frame.get("category_id")));
    p.set("category_id_str", categoryID);
    emit("channel_chat_category_notification_settings", std::move(p));
  } else if (type == "GUILD_MEMBER_ADDED" || type == "GUILD_MEMBER_LEFT") {
    json::Value& data = dataObject();
    if (type == "GUILD_MEMBER_ADDED") {
      text::log_line("[guild-members] emit GUILD_MEMBER_ADDED guild_id=%s user_id=%v", k.guildID.view(),
                       json::go_text(data.get("id")));
    } else {
      text::log_line("[guild-members] emit GUILD_MEMBER_LEFT guild_id=%s user_id=%v", k.guildID.view(),
                       json::go_text(data.get("user_id")));
    }
    json::Value p = json::Value::object({{"type", type}, {"guild_id", k.guildID}, {"actor_id", k.rawActor}, {"data", data}});
    emit("guild_invitation_event", p);
    emit("guild_member_event", std::move(p));
  } else if (type == "GUILD_INVITE_RECEIVED") {
    json::Value& data = dataObject();
    text::log_line("[guild-invite] emit GUILD_INVITE_RECEIVED guild_id=%s invite_id=%v inviter_id=%v invitee_id=%v",
                     k.guildID.view(), json::go_text(data.get("invite_id")), json::go_text(data.get("inviter_id")),
                     json::go_text(data.get("invitee_id")));
    links_.notifyGuildInviteReceived(k.guildID, data, frame);
    emit("guild_invitation_event", json::Value::object({{"type", "GUILD_INVITE_RECEIVED"},
                                                         {"guild_id", k.guildID},
                                                         {"actor_id", k.rawActor},
                                                         {"data", dataObject()}}));
  } else if (type == "USER_VOICE_STATE") {
    emitGuildPayload("channel_chat_guild_voice_state", dataObject());
  } else if (type == "GUILD_VOICE_STATES") {
    json::Value& data = dataObject();
    text::log_line("[voice-ws] emit GUILD_VOICE_STATES guild_id=%s users=%d", k.guildID.view(), listCount(data.get("users")));
    emitGuildPayload("channel_chat_guild_voice_state", data);
  } else if (type == "GUILD_ONLINE_USERS") {
    json::Value& data = dataObject();
    std::size_t users = 0;
    if (const json::Value* u = data.get("users"); u != nullptr && u->is_array()) {
      users = u->size();
    } else if (const json::Value* ids = data.get("user_ids"); ids != nullptr && ids->is_array()) {
      users = ids->size();
    } else {
      users = listCount(frame.get("data"));
    }
    text::log_line("[voice-ws] emit GUILD_ONLINE_USERS guild_id=%s users=%d", k.guildID.view(), users);
  } else if (type == "GUILD_USER_ONLINE_STATUS") {
    json::Value& data = dataObject();
    text::log_line("[voice-ws] emit GUILD_USER_ONLINE_STATUS guild_id=%s user_id=%v status=%v", k.guildID.view(),
                     json::go_text(data.get("user_id")), json::go_text(data.get("status")));
  } else if (type == "GUILD_VOICE_CHANNELS") {
    json::Value channelsData = dataObject();
    if (channelsData.empty()) {
      const json::Value* raw = frame.get("data");
      if (raw != nullptr && raw->is_array() && !raw->empty()) {
        channelsData = json::Value::object({{"channels", *raw}});
      }
    }
    text::log_line("[voice-ws] emit GUILD_VOICE_CHANNELS guild_id=%s channels=%d", k.guildID.view(),
                     listCount(channelsData.get("channels")));
    json::Value index = normalizeVoiceChannelsIndex(channelsData.get("channels"));
    emit("channel_chat_guild_voice_channels", guildPayload(channelsData));
    setGuildVoiceState(k.guildID, [&index](json::Value s) {
      s.set("joined", true);
      s.set("channels", std::move(index));
      return s;
    });
    emitGuildVoiceState(k.guildID, "guild_voice_channels");
  } else if (type == "VOICE_CHANNEL_JOINED" || type == "VOICE_CHANNEL_LEFT") {
    const bool joined = type == "VOICE_CHANNEL_JOINED";
    text::log_line(joined ? "[voice-ws] emit VOICE_CHANNEL_JOINED guild_id=%s channel_id_str=%s"
                            : "[voice-ws] emit VOICE_CHANNEL_LEFT guild_id=%s channel_id_str=%s",
                     k.guildID.view(), k.channelID.view());
    emitChannelPayload(joined ? "channel_chat_voice_channel_joined" : "channel_chat_voice_channel_left",
                       dataObject());
    setGuildVoiceState(k.guildID, [](json::Value s) {
      s.set("joined", true);
      return s;
    });
    emitGuildVoiceState(k.guildID, joined ? "voice_channel_joined" : "voice_channel_left");
  } else if (type == "VOICE_CHANNEL_STATE" || type == "VOICE_CHANNEL_PRESENCE_UPDATED") {
    emitVoiceChannelState(type == "VOICE_CHANNEL_PRESENCE_UPDATED", k.guildID, k.channelID, k.rawChannelID, frame,
                          dataObject());
  }
}

}  // namespace tv::app
