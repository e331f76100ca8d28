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
  // Written as json::to_json writes it, and lent.
  // Room for an event's usual payload at once, rather than grown in steps.
  std::string text;
  text.reserve(1024);
  if (json::encode(payload, text)) return;
  d->events().emit_event(name, std::string_view(text));
}

void Emitter::emitJSON(std::string_view name, std::string payloadJSON) const {
  platform::Desktop* d = desktop();
  if (d == nullptr) return;  // no framework yet: the event is lost
  d->events().emit_event_owned(name, std::move(payloadJSON));
}

void Emitter::emitJSON(std::string_view name, std::string_view payloadJSON) const {
  platform::Desktop* d = desktop();
  if (d == nullptr) return;  // no framework yet: the event is lost
  d->events().emit_event(name, payloadJSON);
}

void Emitter::emitValues(std::string_view name, std::span<const json::Value> payload) const {
  // emitFrontendValues' steps, straight to the desktop's sink.
  if (imageHook_) imageHook_(name, payload);
  deliver(name, payload);
}

void Emitter::deliver(std::string_view name, std::span<const json::Value> payload) const {
  platform::Desktop* d = desktop();
  if (d == nullptr) return;
  if (payload.size() == 1) {
    // frontendPayload of one value is its Marshal text, lent to the sink
    // from the buffer it was written into.
    std::string buffer;
    identity::MarshalView one = identity::MarshalInto(payload.front(), buffer);
    if (one.err) {
      logDroppedEvent(name);
      return;
    }
    d->events().emit_event(name, one.json);
    return;
  }
  FrontendPayload text = frontendPayload(payload);
  if (text.err) {
    logDroppedEvent(name);
    return;
  }
  if (!text.json) {
    d->events().emit_event(name, std::nullopt);
    return;
  }
  d->events().emit_event_owned(name, std::move(*text.json));
}

}  // namespace tv::app
