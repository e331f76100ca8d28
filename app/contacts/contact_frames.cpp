// The realtime frames of contacts and conversation requests: each relayed
// whole to the front end, a contact request raising its native notification
// first. They come after the presence rule and before the direct-message
// rules (app/areas.cpp), which would otherwise relay
// "DM_NOTIFICATION_PREFERENCE_UPDATED" as a direct-message frame. The logs
// name the payload's keys, never its values.
#include "app/contacts/contacts_area.h"
#include "app/realtime/frame_routes.h"
#include "app/realtime/outbound_send.h"
#include "internal/text/log_line.h"

namespace tv::app {

void Contacts::addFrameRules(FrameRoutes& routes) {
  const Emitter& events = services().emitter;
  routes.add(upperTypes({"CONTACT_REQUEST_RECEIVED", "CONTACT_REQUEST_ACCEPTED", "CONTACT_REQUEST_CANCELED",
                         "CONTACT_REQUEST_DECLINED"}),
             [this, &events](InboundFrame& f) {
               text::log_line("ws_contact_event type=%s payload_keys=%v", f.upper, sortedKeyList(f.value));
               if (links_.notifyRequest) links_.notifyRequest(f.upper, f.value);
               events.emit("contact_request_event", f.value);
               return FrameOutcome::kDone;
             });
  routes.add(upperPrefixes({"CONVERSATION_REQUEST_"}), [&events](InboundFrame& f) {
    text::log_line("ws_conversation_request_event type=%s payload_keys=%v", f.upper, sortedKeyList(f.value));
    events.emit("conversation_request_event", f.value);
    return FrameOutcome::kDone;
  });
  routes.add(upperTypes({"DM_NOTIFICATION_PREFERENCE_UPDATED"}), [&events](InboundFrame& f) {
    events.emit("dm_notification_preference_event", f.value);
    return FrameOutcome::kDone;
  });
  routes.add(upperTypes({"CONTACT_REMOVED"}), [&events](InboundFrame& f) {
    text::log_line("ws_contact_event type=%s payload_keys=%v", f.upper, sortedKeyList(f.value));
    events.emit("contact_event", f.value);
    return FrameOutcome::kDone;
  });
}

}  // namespace tv::app
