// The realtime socket's own inbound rules, in the order they are tried, and
// the table they start: each rule turns a decoded frame
// (app/realtime/frame_routes.h) into front-end events; the areas' rules
// (channel chat, presence, contacts, direct messages, ...) join the table
// after these.
#include "app/realtime/inbound_frames.h"

#include <optional>
#include <string_view>

#include "app/realtime/online_realtime.h"
#include "app/shared/area.h"
#include "app/shared/emitter.h"
#include "internal/json/value.h"
#include "internal/text/log_line.h"

namespace tv::app {
InboundFrames::InboundFrames(const Emitter& events, Clock& clock, const Areas& areas) {
  FrameRoutes& routes = routes_;

  // The application-level ping of the server, and its answer to ours.
  routes.add(upperTypes({"PING"}), [&clock](InboundFrame& f) {
    const OnlineWSFrame& w = f.wire;
    const std::string_view connID = w.conn ? std::string_view(w.conn->Id) : std::string_view();
    text::log_line("[online-ws] app ping received attempt=%s conn_id=%s", w.attempt, connID);
    if (!w.conn) return FrameOutcome::kDone;
    Error werr = w.conn->EnqueueMessage(
        json::Value::object({{"type", "pong"}, {"v", 1}, {"ts", realtimeTimeText(clock.wall())}}));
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
      lowerTypes({"offer", "answer", "ice-candidate", "hangup", "toggle", "answered_elsewhere", "call_lifecycle",
                  "call_snapshot", "call_notification_snapshot", "call_notifications_read", "oto_call_created",
                  "oto_call_credentials", "oto_call_ended", "oto_call_error", "oto_call_recovery_ready",
                  "oto_call_resumed", "oto_call_status"}),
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

  // The areas' rules, in the areas' order (app/areas.cpp): channel chat (the
  // history pages and the channel, guild and voice family), the user's own
  // presence preferences (which let the frame go on to the direct-message
  // state), the contacts and conversation requests, and the direct messages.
  areas.addFrameRules(routes);
}

}  // namespace tv::app
