// Inbound realtime frames: every frame the realtime session reads is routed
// here, on the session's task, one at a time, while the frame lock is held
// shared. The frame's "type" chooses the rule; each rule turns the frame into
// front-end events and calls into channel chat, notifications, presence and
// the direct-message state. Routing never fails and never ends the session:
// a frame that cannot be read is logged (without its contents) and skipped.
//
// Handlers only post events; nothing here waits for the UI thread.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/app_gift_message_logging.h"
#include "app/app_identity.h"
#include "app/app_online_dm.h"
#include "controllers/chat/identity.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

// Call signalling, relayed whole to the front end.
constexpr std::array<std::string_view, 17> kCallTypes = {
    "offer",          "answer",          "ice-candidate",        "hangup",
    "toggle",         "answered_elsewhere", "call_lifecycle",    "call_snapshot",
    "call_notification_snapshot", "call_notifications_read", "oto_call_created", "oto_call_credentials",
    "oto_call_ended", "oto_call_error", "oto_call_recovery_ready", "oto_call_resumed",
    "oto_call_status"};

bool isCallType(std::string_view lower) {
  for (std::string_view t : kCallTypes) {
    if (t == lower) return true;
  }
  return false;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text form of a member: a text as it is, a number as its exact text,
// true or false; absent or null gives the empty text. Objects and lists (the
// service sends scalars here) give their JSON text.
std::string textForm(const json::Value* v) {
  if (v == nullptr || v->is_null()) return {};
  if (auto s = v->as_string()) return std::string(*s);
  if (auto n = v->number_text()) return *n;
  if (auto b = v->as_bool()) return *b ? "true" : "false";
  return json::to_json(*v).value_or("");
}

// The top-level keys in ascending order, as "[a b c]" (logs only: keys,
// never values).
std::string payloadKeys(const json::Value& obj) {
  std::vector<std::string_view> keys;
  for (const auto& m : obj.members()) keys.push_back(m.key());
  std::sort(keys.begin(), keys.end());
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ' ';
    out += keys[i];
  }
  out += ']';
  return out;
}

const Error& frameTypeNotTextError() {
  static const Error e = Error("frame type is not a text");
  return e;
}

const Error& frameNotObjectError() {
  static const Error e = Error("frame is not a JSON object");
  return e;
}

}  // namespace

void App::routeOnlineWSFrame(const OnlineWSFrame& frame) {
  // Step 0: the whole frame is read strictly (exact numbers, nothing after
  // the first value); the rules below work on this one reading.
  json::Value obj;
  Error err = userid::Decode(frame.data, obj);
  if (!err && !obj.is_object()) err = frameNotObjectError();
  std::string typeText;
  if (!err) {
    if (const json::Value* t = obj.get("type"); t != nullptr && !t->is_null()) {
      if (auto s = t->as_string()) {
        typeText = std::string(text::trim(*s));
      } else {
        err = frameTypeNotTextError();
      }
    }
  }
  if (err) {
    text::log_print("❌ JSON parse error: " + err.message());
    return;
  }
  const std::string upper = text::to_upper(typeText);
  const std::string lower = text::to_lower(typeText);
  auto emit = [this](std::string_view name, json::Value payload) {
    std::vector<json::Value> values;
    values.push_back(std::move(payload));
    emitEvent(name, std::move(values));
  };
  const std::string connID = frame.conn ? frame.conn->Id : std::string();

  // 1, 2: the application-level ping of the server, and its answer to ours.
  if (upper == "PING") {
    text::log_printf("[online-ws] app ping received attempt=%s conn_id=%s", frame.attempt, connID);
    if (!frame.conn) return;
    Error werr = frame.conn->EnqueueMessage(
        json::Value::object({{"type", "pong"}, {"v", 1}, {"ts", realtimeTimeText(clock().wall())}}));
    if (werr) {
      text::log_printf("[online-ws] app pong send failed attempt=%s conn_id=%s err=%v", frame.attempt, connID, werr);
    } else {
      text::log_printf("[online-ws] app pong sent attempt=%s conn_id=%s", frame.attempt, connID);
    }
    return;
  }
  if (upper == "PONG") {
    text::log_printf("[online-ws] app pong received attempt=%s conn_id=%s", frame.attempt, connID);
    return;
  }

  // 3: call signalling.
  if (isCallType(lower)) {
    emit("dm_call_event", std::move(obj));
    return;
  }

  // 4: meeting-service events; others of these prefixes fall through.
  if (startsWith(upper, "MEETING_") || startsWith(upper, "BOOKING_") || startsWith(upper, "REMINDER_") ||
      startsWith(upper, "GUILD_EVENT_")) {
    const json::Value* source = obj.get("source");
    if (source != nullptr && source->as_string() == std::optional<std::string_view>("meeting_service")) {
      emit("meeting_event", std::move(obj));
      return;
    }
  }

  // 5: a page of channel history, answering the pending request once.
  if (upper == "CHANNEL_HISTORY") {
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
    emit("channel_chat_history", json::Value::object({{"guild_id", guild},
                                                      {"channel_id", std::move(rawChannel)},
                                                      {"channel_id_str", channel},
                                                      {"before", before},
                                                      {"next_before", next},
                                                      {"messages", std::move(messages)},
                                                      {"request_id", requestID}}));
    return;
  }

  // 6: the channel, guild and voice family.
  if (startsWith(upper, "CHANNEL_") || startsWith(upper, "GUILD_") || startsWith(upper, "VOICE_") ||
      upper == "USER_VOICE_STATE" || upper == "ERROR" || upper == "CATEGORY_NOTIFICATION_SETTINGS") {
    std::string channel(text::trim(textForm(obj.get("channel_id_str"))));
    if (channel.empty()) channel = std::string(text::trim(textForm(obj.get("channel_id"))));
    obj.set("channel_id_str", channel);
    if (upper == "CHANNEL_NOTIFICATION_SNAPSHOT") {
      auto normalized = normalizeChannelUnreadData(obj.get("data"));
      obj.set("data", std::move(normalized.second));
    } else if (upper == "CHANNEL_UNREAD_COUNTS") {
      auto normalized = normalizeChannelUnreadData(obj.get("data"));
      obj.set("data", std::move(normalized.first));
    }
    if (upper == "GUILD_KICKED" || upper == "GUILD_DELETED") emit("guild_membership_event", obj);
    emitChannelChatEvent(upper, obj);
    emit("channel_chat_event", std::move(obj));
    return;
  }

  // 7 to 10: contacts and conversation requests.
  if (upper == "CONTACT_REQUEST_RECEIVED" || upper == "CONTACT_REQUEST_ACCEPTED" ||
      upper == "CONTACT_REQUEST_CANCELED" || upper == "CONTACT_REQUEST_DECLINED") {
    text::log_printf("ws_contact_event type=%s payload_keys=%v", upper, payloadKeys(obj));
    notifyContactRequestEvent(upper, obj);
    emit("contact_request_event", std::move(obj));
    return;
  }
  if (startsWith(upper, "CONVERSATION_REQUEST_")) {
    text::log_printf("ws_conversation_request_event type=%s payload_keys=%v", upper, payloadKeys(obj));
    emit("conversation_request_event", std::move(obj));
    return;
  }
  if (upper == "DM_NOTIFICATION_PREFERENCE_UPDATED") {
    emit("dm_notification_preference_event", std::move(obj));
    return;
  }
  if (upper == "CONTACT_REMOVED") {
    text::log_printf("ws_contact_event type=%s payload_keys=%v", upper, payloadKeys(obj));
    emit("contact_event", std::move(obj));
    return;
  }

  // 11: the user's own presence preferences; the frame goes on.
  if (lower == "self_presence_state") updateSelfPresencePreferences(obj);

  // 12: the direct-message unread snapshot.
  if (lower == "chat_notification") {
    setDMNotificationSnapshot(obj);
    emit("dm_notification_snapshot", std::move(obj));
    return;
  }

  // 13: direct-message frames relayed whole; the frame goes on.
  if ((startsWith(lower, "chat_") && lower != "chat_message") || startsWith(lower, "dm_") ||
      lower == "oto_history" || lower == "fetch_oto_history") {
    logDesktopGiftMessages("native_ws_bridge_received", obj);
    emit("dm_chat_event", obj);
  }

  // 14: the direct-message envelope and state.
  routeDirectMessageFrame(frame, lower);
}

void App::routeDirectMessageFrame(const OnlineWSFrame& frame, std::string_view lower) {
  ParsedWSMessage parsed = parseReceivedWSMessage(frame.data);
  if (parsed.err) {
    text::log_print("❌ JSON parse error: " + parsed.err.message());
    return;
  }
  const chat::ReceivedWSMessage& msg = parsed.msg;
  text::log_printf("ws_message_received type=%s status=%d", lower, msg.Status);
  auto emit = [this](std::string_view name, json::Value payload) {
    std::vector<json::Value> values;
    values.push_back(std::move(payload));
    emitEvent(name, std::move(values));
  };
  if (lower == "online_contacts" && !frame.contactSnapshotSeen) {
    frame.contactSnapshotSeen = true;
    emit("realtime:connected", realtimeConnectedPayload(frame.attempt, "contact_snapshot"));
  }
  if (lower == "chat_message") {
    json::Value event = receivedWSMessageEventMap(msg);
    logDesktopGiftMessages("native_ws_bridge_received", event);
    emit("dm_chat_event", std::move(event));
  }
  notifyDMMessage(msg);
  handleOTOWsMsgs(context(), msg);
}

}  // namespace tv::app
