#include "app/shared/emitter.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "platform/desktop.h"

namespace tv::app {

void Emitter::emit(std::string_view name) const { emitValues(name, {}); }

void Emitter::emit(std::string_view name, const json::Value& payload, EventForm form) const {
  if (form == EventForm::kFrontend) {
    emitValues(name, std::span<const json::Value>(&payload, 1));
    return;
  }
  platform::Desktop* d = desktop();
  if (d == nullptr) return;  // no framework yet: the event is lost
  std::optional<std::string> text = json::to_json(payload);
  if (!text) return;
  d->events().emit_event(std::string(name), std::move(text));
}

void Emitter::emitJSON(std::string_view name, std::string payloadJSON) const {
  platform::Desktop* d = desktop();
  if (d == nullptr) return;  // no framework yet: the event is lost
  d->events().emit_event(std::string(name), std::move(payloadJSON));
}

void Emitter::emitValues(std::string_view name, std::span<const json::Value> payload) const {
  // emitFrontendValues' steps, straight to the desktop's sink.
  if (imageHook_) imageHook_(name, payload);
  platform::Desktop* d = desktop();
  if (d == nullptr) return;
  if (payload.size() == 1) {
    // frontendPayload of one value is its Marshal text, taken here as it
    // comes.
    identity::MarshalResult one = identity::Marshal(payload.front());
    if (one.err) {
      logDroppedEvent(name);
      return;
    }
    d->events().emit_event(std::string(name), std::optional<std::string>(std::move(one.json)));
    return;
  }
  FrontendPayload text = frontendPayload(payload);
  if (text.err) {
    logDroppedEvent(name);
    return;
  }
  d->events().emit_event(std::string(name), std::move(text.json));
}

}  // namespace tv::app
