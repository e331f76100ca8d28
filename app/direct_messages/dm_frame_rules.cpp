// The inbound-frame rules of the direct-message area, in the order they are
// tried, after the rules of the areas before it (app/areas.cpp): the contact
// rules must come first, since "DM_NOTIFICATION_PREFERENCE_UPDATED" would
// otherwise be relayed here as a direct-message frame.
#include <string_view>
#include <utility>

#include "app/direct_messages/gift_message_logging.h"
#include "app/direct_messages/direct_messages.h"
#include "app/direct_messages/envelope.h"
#include "app/realtime/frame_routes.h"
#include "internal/text/log_line.h"

namespace tv::app {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void DirectMessages::addFrameRules(FrameRoutes& routes) {
  const Emitter& events = services().emitter;

  // The direct-message unread snapshot.
  routes.add(lowerTypes({"chat_notification"}), [this, &events](InboundFrame& f) {
    if (links_.storeUnreadSnapshot) links_.storeUnreadSnapshot(f.value);
    events.emit("dm_notification_snapshot", f.value);
    return FrameOutcome::kDone;
  });

  // Direct-message frames relayed whole; the frame goes on.
  routes.add(
      typeTest([](std::string_view, std::string_view l) {
        return (startsWith(l, "chat_") && l != "chat_message") || startsWith(l, "dm_") || l == "oto_history" ||
               l == "fetch_oto_history";
      }),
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

void DirectMessages::routeDirectMessageFrame(InboundFrame& f) {
  ParsedWSMessage parsed = readReceivedWSMessage(std::move(f.value));
  if (parsed.err) {
    text::log_line("❌ JSON parse error: %s", parsed.err.message());
    return;
  }
  chat::ReceivedWSMessage& msg = parsed.msg;
  FrameRoutes::logReceived(f.lower, msg.Status);
  const Emitter& events = services().emitter;
  if (f.lower == "online_contacts" && !f.wire.contactSnapshotSeen) {
    f.wire.contactSnapshotSeen = true;
    events.emit("realtime:connected", realtimeConnectedPayload(f.wire.attempt, "contact_snapshot"));
  }
  if (f.lower == "chat_message") {
    // The event takes the envelope's data over: what reads the envelope
    // after it (the notification, the state's "chat_message") reads the
    // parsed message and the account references, never the data.
    json::Value event = takeChatMessageEvent(msg);
    logDesktopGiftMessages("native_ws_bridge_received", event);
    events.emit("dm_chat_event", event);
  }
  if (links_.notifyMessage) links_.notifyMessage(msg);
  // The state's handling waits for nothing and asks no service: it needs no
  // request context (and reading the program's would take its lock).
  static const Context kNoRequests = Context::background();
  handleOTOWsMsgs(kNoRequests, msg);
}

}  // namespace tv::app
