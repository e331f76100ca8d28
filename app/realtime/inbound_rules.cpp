// The rules of the inbound realtime frames, in the order they are tried: each
// rule turns a decoded frame (app/realtime/frame_routes.h) into front-end
// events and calls into notifications and the direct-message state; the
// areas' rules (channel chat, presence) join the table in their place.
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
#include "app/realtime/frame_routes.h"
#include "controllers/chat/identity.h"
#include "internal/json/write.h"
#include "internal/text/log_line.h"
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

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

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

}  // namespace

void App::routeOnlineWSFrame(const OnlineWSFrame& frame) { frameRoutes_.route(frame); }

void App::registerFrameRoutes() {
  FrameRoutes& routes = frameRoutes_;
  const Emitter& events = emitter_;

  // The application-level ping of the server, and its answer to ours.
  routes.add(upperTypes({"PING"}), [this](InboundFrame& f) {
    const OnlineWSFrame& w = f.wire;
    const std::string_view connID = w.conn ? std::string_view(w.conn->Id) : std::string_view();
    text::log_line("[online-ws] app ping received attempt=%s conn_id=%s", w.attempt, connID);
    if (!w.conn) return FrameOutcome::kDone;
    Error werr = w.conn->EnqueueMessage(
        json::Value::object({{"type", "pong"}, {"v", 1}, {"ts", realtimeTimeText(clock().wall())}}));
    if (werr) {
      text::log_line("[online-ws] app pong send failed attempt=%s conn_id=%s err=%v", w.attempt, connID, werr);
    } else {
      text::log_line("[online-ws] app pong sent attempt=%s conn_id=%s", w.attempt, connID);
    }
    return FrameOutcome::kDone;
  });
  routes.add(upperTypes({"PONG"}), [](InboundFrame& f) {
    const OnlineWSFrame& w = f.wire;
    text::log_line("[online-ws] app pong received attempt=%s conn_id=%s", w.attempt,
                     w.conn ? std::string_view(w.conn->Id) : std::string_view());
    return FrameOutcome::kDone;
  });

  // Call signalling, relayed whole.
  routes.add(
      [](const InboundFrame& f) { return std::find(kCallTypes.begin(), kCallTypes.end(), f.lower) != kCallTypes.end(); },
      [&events](InboundFrame& f) {
        events.emit("dm_call_event", f.value);
        return FrameOutcome::kDone;
      });

  // Meeting-service events; others of these prefixes go on.
  routes.add(upperPrefixes({"MEETING_", "BOOKING_", "REMINDER_", "GUILD_EVENT_"}), [&events](InboundFrame& f) {
    const json::Value* source = f.value.get("source");
    if (source == nullptr || source->as_string() != std::optional<std::string_view>("meeting_service")) {
      return FrameOutcome::kGoOn;
    }
    events.emit("meeting_event", f.value);
    return FrameOutcome::kDone;
  });

  // The areas' rules, in the areas' order: channel chat (the history pages
  // and the channel, guild and voice family) and the user's own presence
  // preferences, which let the frame go on to the direct-message state. The
  // contact rules below take types none of them takes.
  areas_.addFrameRules(routes);

  // Contacts and conversation requests.
  routes.add(upperTypes({"CONTACT_REQUEST_RECEIVED", "CONTACT_REQUEST_ACCEPTED", "CONTACT_REQUEST_CANCELED",
                         "CONTACT_REQUEST_DECLINED"}),
             [this, &events](InboundFrame& f) {
               text::log_line("ws_contact_event type=%s payload_keys=%v", f.upper, payloadKeys(f.value));
               notifyContactRequestEvent(f.upper, f.value);
               events.emit("contact_request_event", f.value);
               return FrameOutcome::kDone;
             });
  routes.add(upperPrefixes({"CONVERSATION_REQUEST_"}), [&events](InboundFrame& f) {
    text::log_line("ws_conversation_request_event type=%s payload_keys=%v", f.upper, payloadKeys(f.value));
    events.emit("conversation_request_event", f.value);
    return FrameOutcome::kDone;
  });
  routes.add(upperTypes({"DM_NOTIFICATION_PREFERENCE_UPDATED"}), [&events](InboundFrame& f) {
    events.emit("dm_notification_preference_event", f.value);
    return FrameOutcome::kDone;
  });
  routes.add(upperTypes({"CONTACT_REMOVED"}), [&events](InboundFrame& f) {
    text::log_line("ws_contact_event type=%s payload_keys=%v", f.upper, payloadKeys(f.value));
    events.emit("contact_event", f.value);
    return FrameOutcome::kDone;
  });

  // The direct-message unread snapshot.
  routes.add(lowerTypes({"chat_notification"}), [this, &events](InboundFrame& f) {
    setDMNotificationSnapshot(f.value);
    events.emit("dm_notification_snapshot", f.value);
    return FrameOutcome::kDone;
  });

  // Direct-message frames relayed whole; the frame goes on.
  routes.add(
      [](const InboundFrame& f) {
        const std::string_view l = f.lower;
        return (startsWith(l, "chat_") && l != "chat_message") || startsWith(l, "dm_") || l == "oto_history" ||
               l == "fetch_oto_history";
      },
      [&events](InboundFrame& f) {
        logDesktopGiftMessages("native_ws_bridge_received", f.value);
        events.emit("dm_chat_event", f.value);
        return FrameOutcome::kGoOn;
      });

  // The direct-message envelope and state, for the types the state reads.
  routes.add(lowerTypes({"chat_message", "online_contacts", "online_status", "chat_read", "chat_mark_read",
                         "chat_delete", "chat_message_delete", "oto_history", "self_presence_state"}),
             [this](InboundFrame& f) {
               routeDirectMessageFrame(f);
               return FrameOutcome::kDone;
             });
}

void App::routeDirectMessageFrame(InboundFrame& f) {
  ParsedWSMessage parsed = readReceivedWSMessage(std::move(f.value));
  if (parsed.err) {
    text::log_line("❌ JSON parse error: %s", parsed.err.message());
    return;
  }
  const chat::ReceivedWSMessage& msg = parsed.msg;
  FrameRoutes::logReceived(f.lower, msg.Status);
  if (f.lower == "online_contacts" && !f.wire.contactSnapshotSeen) {
    f.wire.contactSnapshotSeen = true;
    emitter_.emit("realtime:connected", realtimeConnectedPayload(f.wire.attempt, "contact_snapshot"));
  }
  if (f.lower == "chat_message") {
    json::Value event = receivedWSMessageEventMap(msg);
    logDesktopGiftMessages("native_ws_bridge_received", event);
    emitter_.emit("dm_chat_event", event);
  }
  notifyDMMessage(msg);
  handleOTOWsMsgs(context(), msg);
}

}  // namespace tv::app
