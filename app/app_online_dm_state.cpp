// The direct-message state of package chat, driven by the realtime routing.
#include <optional>
#include <string>

#include "app/app.h"
#include "controllers/chat/oto.h"
#include "internal/json/write.h"
#include "platform/desktop.h"

namespace tv::app {

void App::handleOTOWsMsgs(const Context& ctx, const chat::ReceivedWSMessage& msg) {
  const std::int64_t own = authSnapshot().user.ID;
  chat::HandleOTOWsMsgs(ctx, own, msg, [this](std::string_view name, const json::Value& payload) {
    platform::Desktop* d = desktop();
    if (d == nullptr) return;  // no framework yet: the event is lost
    auto text = json::to_json(payload);
    if (!text) return;
    d->events().emit_event(std::string(name), std::optional<std::string>(std::move(*text)));
  });
}

}  // namespace tv::app
