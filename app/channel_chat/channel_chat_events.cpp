// The channel chat router: one decoded frame of the channel, guild and voice
// family becomes its front-end events, updates of the channel chat caches,
// calls into the guild voice state and into the notifications. It keeps no
// state, runs on the realtime session's task and never fails: an absent key
// gives an empty text, a null raw value or an empty data object, and the
// row's event is emitted all the same.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/channel_id_check.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "app/shared/emitter.h"
#include "internal/json/value_text.h"
#include "internal/text/integer.h"
#include "internal/text/log_line.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

json::Value rawOrNull(const json::Value* v) { return v != nullptr ? *v : json::Value(); }

// Makes a null `slot` hold what `make` gives, made right in the slot: made
// aside and moved in, the value's bytes just stored in pieces would be read
// back in one wide load, which stalls.
template <class Make>
void makeInNull(json::Value& slot, Make make) {
  std::destroy_at(&slot);
  ::new (static_cast<void*>(&slot)) json::Value(make());
}

// A text a row reads, held as the JSON text it goes out as (a short one
// lives inside the value: no string of its own).
class KeyText {
 public:
  KeyText& operator=(json::Value v) {
    value_ = std::move(v);
    return *this;
  }
  // The text `make` gives, made right in place of the null one (see
  // makeInNull).
  template <class Make>
  void make(Make m) {
    makeInNull(value_, m);
  }
  // Moves the JSON text into `slot` (a null one), leaving nothing behind:
  // for the last payload of a frame, after which the text is not read.
  void moveInto(json::Value& slot) { slot.swap(value_); }
  std::string_view view() const { return textOf(value_); }
  bool empty() const { return view().empty(); }
  operator std::string_view() const { return view(); }
  operator const json::Value&() const { return value_; }

 private:
  // Null until a text is set: every key text is set before a row reads it.
  json::Value value_;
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
  // Moves the channel keys into the first three keys of a new payload (for
  // the last payload a frame makes).
  template <class Payload>
  void takeChannelKeys(Payload& p) {
    guildID.moveInto(p[0]);
    p[1].swap(rawChannelID);
    channelID.moveInto(p[2]);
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

bool isVoiceStateType(std::string_view t) {
  return sameText(t, "ERROR") || sameText(t, "GUILD_JOINED") || sameText(t, "GUILD_LEFT") ||
         sameText(t, "USER_VOICE_STATE") || sameText(t, "GUILD_VOICE_STATES") || sameText(t, "GUILD_ONLINE_USERS") ||
         sameText(t, "GUILD_USER_ONLINE_STATUS") || sameText(t, "GUILD_VOICE_CHANNELS") ||
         sameText(t, "VOICE_CHANNEL_JOINED") || sameText(t, "VOICE_CHANNEL_LEFT");
}

bool isMessageType(std::string_view t) {
  return sameText(t, "CHANNEL_MESSAGE") || sameText(t, "CHANNEL_MESSAGE_CREATED") ||
         sameText(t, "CHANNEL_MESSAGE_EDITED") || sameText(t, "CHANNEL_MESSAGE_UPDATED") ||
         sameText(t, "CHANNEL_MESSAGE_DELETED") || sameText(t, "CHANNEL_MESSAGE_REMOVED");
}

std::size_t listCount(const json::Value* v) { return toAnySlice(v).size(); }

// A typing frame's row: the channel keys and the actor as they came. The
// frame is read and left as it is.
void emitTyping(const Emitter& events, const json::Value& frame) {
  const ChannelFrameMembers given = channelFrameMembersOf(frame);
  PayloadShape<4>::Payload p(typingShape());
  json::Value& guildID = p[0];
  json::Value& channelID = p[2];
  makeInNull(guildID, [&given] { return firstText({given.guild}); });
  makeInNull(channelID, [&given] { return channelIDText(given.channelText); });
  if (textOf(channelID).empty()) channelID = channelIDText(given.channel);
  logChannelIDMismatch("CHANNEL_TYPING", textOf(guildID), textOf(channelID), given.channel);
  if (given.channel != nullptr) makeInNull(p[1], [&given] { return *given.channel; });
  if (given.actor != nullptr) makeInNull(p[3], [&given] { return *given.actor; });
  events.emit("channel_chat_typing", p.value());
}

}  // namespace

void ChannelChat::emitChannelChatEvent(std::string_view frameType, json::Value& frame) {
  if (!frame.is_object()) return;
  // Voice channel frames never come here: the family's rule hands them to
  // their own row before it.
  if (sameText(frameType, "CHANNEL_TYPING")) {
    emitTyping(services().emitter, frame);
    return;
  }
  auto emit = [this](std::string_view name, const json::Value& payload) { services().emitter.emit(name, payload); };

  FrameKeys k;
  k.type = frameType;
  const ChannelFrameMembers given = channelFrameMembersOf(frame);
  const json::Value* channelValue = given.channel;
  k.guildID.make([&given] { return firstText({given.guild}); });
  k.channelID.make([&given] { return channelIDText(given.channelText); });
  if (k.channelID.empty()) k.channelID = channelIDText(channelValue);
  makeInNull(k.rawChannelID, [channelValue] { return rawOrNull(channelValue); });
  makeInNull(k.rawActor, [&given] { return rawOrNull(given.actor); });
  const std::string_view type = k.type;
  // A message row reads its message ID once the message is made.
  const bool messageRow = isMessageType(type);
  if (!messageRow) k.messageID.make([&given] { return firstText({given.message}); });

  logChannelIDMismatch(type, k.guildID.view(), k.channelID.view(), channelValue);

  if (isVoiceStateType(type)) links_.voiceFrame(type, frame);

  // The row's data object: the frame's own "data" when it is an object (so
  // changes show in the generic event that follows), else a detached one.
  // The detached one is made the first time a row asks for it.
  json::Value detached;
  auto dataObject = [&frame, &detached]() -> json::Value& {
    json::Value* d = frame.get("data");
    if (d != nullptr && d->is_object()) return *d;
    if (!detached.is_object()) detached = json::Value::object();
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

  if (sameText(type, "ERROR")) {
    emit("channel_chat_error", frame);
  } else if (sameText(type, "GUILD_JOINED") || sameText(type, "GUILD_LEFT")) {
    const bool joined = sameText(type, "GUILD_JOINED");
    text::log_line(joined ? "[voice-ws] emit GUILD_JOINED guild_id=%s" : "[voice-ws] emit GUILD_LEFT guild_id=%s",
                     k.guildID.view());
    setGuildVoiceState(k.guildID, [joined](json::Value s) {
      s.set("joined", joined);
      s.set("channels", json::Value::object());
      return s;
    });
    emitGuildPayload(joined ? "channel_chat_guild_joined" : "channel_chat_guild_left", dataObject());
    emitGuildVoiceState(k.guildID, joined ? "guild_joined" : "guild_left");
  } else if (sameText(type, "CHANNEL_JOINED") || sameText(type, "CHANNEL_LEFT")) {
    emit(sameText(type, "CHANNEL_JOINED") ? "channel_chat_joined" : "channel_chat_left",
         k.channelShaped(channelKeysShape()));
  } else if (messageRow) {
    // The message borrows the frame's larger members until it is emitted.
    MessageLoans loans;
    json::Value m = normalizeChannelMessagePayload(frame, given, services().clock, loans);
    // The frame's message ID, when it goes out as it is and the message left
    // it in place (it took the same text from a member of its own), is lent
    // to the payload as well; else the payload gets a text of its own (when
    // the message borrowed the frame's, that text is the message's).
    json::Value* frameID = nullptr;
    if (given.message != nullptr && given.message->is_string() && isOwnText(textOf(*given.message))) {
      frameID = const_cast<json::Value*>(given.message);
    } else {
      k.messageID.make([&given, &m] { return firstText({given.message, m.get("message_id")}); });
    }
    const std::string_view messageID = frameID != nullptr ? textOf(*frameID) : k.messageID.view();
    const char* name = "channel_chat_message_created";
    if (sameText(type, "CHANNEL_MESSAGE_EDITED") || sameText(type, "CHANNEL_MESSAGE_UPDATED")) {
      name = "channel_chat_message_updated";
    } else if (sameText(type, "CHANNEL_MESSAGE_DELETED") || sameText(type, "CHANNEL_MESSAGE_REMOVED")) {
      name = "channel_chat_message_deleted";
    } else {
      if (k.guildID.empty() || k.channelID.empty() || messageID.empty()) {
        text::log_line(
            "[channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id=%q channel_id_str=%q message_id=%q",
            k.guildID.view(), k.channelID.view(), messageID);
      }
      // The frame's members have not moved since they were found (only
      // values were lent out of it).
      links_.notifyChannelMessage(k.guildID, k.channelID, given.actor, messageID, m);
    }
    PayloadShape<6>::Payload p(messageShape());
    k.takeChannelKeys(p);
    if (frameID != nullptr) {
      p[3].swap(*frameID);
    } else {
      k.messageID.moveInto(p[3]);
    }
    p[4].swap(k.rawActor);
    p[5].swap(m);
    emit(name, p.value());
    if (frameID != nullptr) frameID->swap(p[3]);
    loans.giveBack(p[5]);
  } else if (sameText(type, "CHANNEL_RECEIPT_UPDATED")) {
    json::Value p = json::Value::object({{"message_id", k.messageID}, {"data", rawOrNull(frame.get("data"))}});
    k.channelKeys(p);
    emit("channel_chat_receipt_updated", std::move(p));
  } else if (sameText(type, "CHANNEL_POLL_UPDATED")) {
    json::Value& data = dataObject();
    if (k.messageID.empty()) k.messageID = firstText({data.get("message_id"), data.get("id")});
    json::Value p = channelPayload(data);
    p.set("message_id", k.messageID);
    p.set("actor_id", k.rawActor);
    emit("channel_chat_poll_updated", std::move(p));
  } else if (sameText(type, "CHANNEL_REACTION_UPDATED")) {
    emit("channel_chat_reaction_updated", frame);
  } else if (sameText(type, "CHANNEL_REACTIONS_SNAPSHOT")) {
    emit("channel_chat_reactions_snapshot", frame);
  } else if (sameText(type, "CHANNEL_PINS")) {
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
  } else if (sameText(type, "CHANNEL_PINNED") || sameText(type, "CHANNEL_PIN_UPDATED")) {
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
    emit(sameText(type, "CHANNEL_PINNED") ? "channel_chat_pinned" : "channel_chat_pin_updated", std::move(p));
  } else if (sameText(type, "CHANNEL_UNPINNED")) {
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
  } else if (sameText(type, "CHANNEL_UNREAD_COUNTS") || sameText(type, "CHANNEL_NOTIFICATION_SNAPSHOT")) {
    auto [wrapped, list] = normalizeChannelUnreadData(frame.get("data"));
    const bool snapshot = sameText(type, "CHANNEL_NOTIFICATION_SNAPSHOT");
    frame.set("data", snapshot ? std::move(list) : std::move(wrapped));
    setChannelUnreadCache(frame);
    emit(snapshot ? "channel_chat_notification_snapshot" : "channel_chat_unread_counts", frame);
  } else if (sameText(type, "GUILD_NOTIFICATION_SETTINGS")) {
    json::Value& data = dataObject();
    if (k.guildID.empty()) k.guildID = firstText({data.get("guild_id"), data.get("id")});
    emitGuildPayload("channel_chat_guild_notification_settings", data);
  } else if (sameText(type, "CHANNEL_NOTIFICATION_SETTINGS")) {
    json::Value& data = dataObject();
    if (k.guildID.empty()) k.guildID = firstText({data.get("guild_id")});
    if (k.channelID.empty()) k.channelID = channelIDText(data.get("channel_id_str"));
    if (k.channelID.empty()) k.channelID = channelIDText(data.get("channel_id"));
    if (frame.get("channel_id") == nullptr) k.rawChannelID = rawOrNull(data.get("channel_id"));
    emitChannelPayload("channel_chat_channel_notification_settings", data);
  } else if (sameText(type, "CATEGORY_NOTIFICATION_SETTINGS")) {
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
  } else if (sameText(type, "GUILD_MEMBER_ADDED") || sameText(type, "GUILD_MEMBER_LEFT")) {
    json::Value& data = dataObject();
    if (sameText(type, "GUILD_MEMBER_ADDED")) {
      text::log_line("[guild-members] emit GUILD_MEMBER_ADDED guild_id=%s user_id=%v", k.guildID.view(),
                       json::go_text(data.get("id")));
    } else {
      text::log_line("[guild-members] emit GUILD_MEMBER_LEFT guild_id=%s user_id=%v", k.guildID.view(),
                       json::go_text(data.get("user_id")));
    }
    json::Value p = json::Value::object({{"type", type}, {"guild_id", k.guildID}, {"actor_id", k.rawActor}, {"data", data}});
    emit("guild_invitation_event", p);
    emit("guild_member_event", std::move(p));
  } else if (sameText(type, "GUILD_INVITE_RECEIVED")) {
    json::Value& data = dataObject();
    text::log_line("[guild-invite] emit GUILD_INVITE_RECEIVED guild_id=%s invite_id=%v inviter_id=%v invitee_id=%v",
                     k.guildID.view(), json::go_text(data.get("invite_id")), json::go_text(data.get("inviter_id")),
                     json::go_text(data.get("invitee_id")));
    links_.notifyGuildInviteReceived(k.guildID, data, frame);
    emit("guild_invitation_event", json::Value::object({{"type", "GUILD_INVITE_RECEIVED"},
                                                         {"guild_id", k.guildID},
                                                         {"actor_id", k.rawActor},
                                                         {"data", dataObject()}}));
  } else if (sameText(type, "USER_VOICE_STATE")) {
    emitGuildPayload("channel_chat_guild_voice_state", dataObject());
  } else if (sameText(type, "GUILD_VOICE_STATES")) {
    json::Value& data = dataObject();
    text::log_line("[voice-ws] emit GUILD_VOICE_STATES guild_id=%s users=%d", k.guildID.view(), listCount(data.get("users")));
    emitGuildPayload("channel_chat_guild_voice_state", data);
  } else if (sameText(type, "GUILD_ONLINE_USERS")) {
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
  } else if (sameText(type, "GUILD_USER_ONLINE_STATUS")) {
    json::Value& data = dataObject();
    text::log_line("[voice-ws] emit GUILD_USER_ONLINE_STATUS guild_id=%s user_id=%v status=%v", k.guildID.view(),
                     json::go_text(data.get("user_id")), json::go_text(data.get("status")));
  } else if (sameText(type, "GUILD_VOICE_CHANNELS")) {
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
  } else if (sameText(type, "VOICE_CHANNEL_JOINED") || sameText(type, "VOICE_CHANNEL_LEFT")) {
    const bool joined = sameText(type, "VOICE_CHANNEL_JOINED");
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
  }
}

}  // namespace tv::app
