// The direct-message state, driven by the realtime routing.
#include "app/direct_messages/direct_messages.h"

#include <string>
#include <utility>

namespace tv::app {

DirectMessages::DirectMessages(const AreaServices& services, Links links)
    : Area(services),
      links_(std::move(links)),
      // The direct-message state's receivers read its account IDs as
      // numbers: its events keep their raw form, and the largest is written
      // straight to its text.
      emitRaw_([&events = services.emitter](std::string_view name, const json::Value& payload) {
        events.emit(name, payload, EventForm::kRaw);
      }),
      emitJSON_([&events = services.emitter](std::string_view name, std::string_view payloadJSON) {
        events.emitJSON(name, payloadJSON);
      }) {}

void DirectMessages::handleOTOWsMsgs(const Context& ctx, const chat::ReceivedWSMessage& msg) {
  // The signed-in user is read (under the session's lock) only for the
  // envelopes whose handling names it.
  const std::int64_t own = chat::DMState::ReadsOwnID(msg.Type) ? services().signedInUserID() : 0;
  state_.HandleOTOWsMsgs(ctx, own, msg, emitRaw_, emitJSON_);
}

}  // namespace tv::app
