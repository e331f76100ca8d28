// The direct-message state of package chat, driven by the realtime routing.
#include "app/app.h"
#include "controllers/chat/oto.h"

namespace tv::app {

void App::handleOTOWsMsgs(const Context& ctx, const chat::ReceivedWSMessage& msg) {
  const std::int64_t own = signedInUserID();
  chat::HandleOTOWsMsgs(ctx, own, msg, [this](std::string_view name, const json::Value& payload) {
    // The direct-message state's receivers read its account IDs as numbers.
    emitter_.emit(name, payload, EventForm::kRaw);
  });
}

}  // namespace tv::app
