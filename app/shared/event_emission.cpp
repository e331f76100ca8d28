#include "app/shared/event_emission.h"

#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/text/log.h"

namespace tv::app {

FrontendPayload frontendPayload(std::span<const json::Value> payload) {
  if (payload.empty()) return {};
  // Marshal is the text of identity::Event's value: the same rewrite,
  // without reading it back only to write it again.
  if (payload.size() == 1) {
    identity::MarshalResult one = identity::Marshal(payload.front());
    if (one.err) return {std::nullopt, one.err};
    return {std::move(one.json), {}};
  }
  std::string list = "[";
  for (const json::Value& value : payload) {
    identity::MarshalResult one = identity::Marshal(value);
    if (one.err) return {std::nullopt, one.err};
    if (list.size() > 1) list += ',';
    list += one.json;
  }
  list += ']';
  return {std::move(list), {}};
}

void emitFrontendValues(std::string_view name, std::span<const json::Value> payload,
                        const EventImageHook& imageHook, const EventDelivery& deliver) {
  // The hook sees every event, including those dropped below.
  if (imageHook) imageHook(name, payload);
  if (!deliver) return;
  FrontendPayload text = frontendPayload(payload);
  if (text.err) {
    logDroppedEvent(name);
    return;
  }
  deliver(std::string(name), std::move(text.json));
}

void logDroppedEvent(std::string_view name) { text::log_printf("[identity] dropped invalid event name=%s", name); }

}  // namespace tv::app
