// The direct-message state, driven by the realtime routing.
#include "app/direct_messages/direct_messages.h"

namespace tv::app {

void DirectMessages::handleOTOWsMsgs(const Context& ctx, const chat::ReceivedWSMessage& msg) {
  const std::int64_t own = services().signedInUserID();
  const Emitter& events = services().emitter;
  state_.HandleOTOWsMsgs(ctx, own, msg, [&events](std::string_view name, const json::Value& payload) {
    // The direct-message state's receivers read its account IDs as numbers.
    events.emit(name, payload, EventForm::kRaw);
  });
}

}  // namespace tv::app
