// The direct-message state, driven by the realtime routing.
#include "app/direct_messages/direct_messages.h"

#include <string>
#include <utility>

namespace tv::app {

void DirectMessages::handleOTOWsMsgs(const Context& ctx, const chat::ReceivedWSMessage& msg) {
  const std::int64_t own = services().signedInUserID();
  const Emitter& events = services().emitter;
  // The direct-message state's receivers read its account IDs as numbers:
  // its events keep their raw form, and the largest is written straight to
  // its text.
  state_.HandleOTOWsMsgs(
      ctx, own, msg,
      [&events](std::string_view name, const json::Value& payload) { events.emit(name, payload, EventForm::kRaw); },
      [&events](std::string_view name, std::string payloadJSON) { events.emitJSON(name, std::move(payloadJSON)); });
}

}  // namespace tv::app
