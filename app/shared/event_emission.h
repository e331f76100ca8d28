#pragma once
// How an event reaches the front end (the emitter, app/shared/emitter.h).
//
// Every event is first shown to the direct-message image hook, which may drop
// cached images the event names and never changes the payload. Without a
// framework to deliver to, that is all. Otherwise each payload value is
// rewritten into the front end's form (every account ID a decimal text, see
// internal/identity) and the event is delivered; a payload whose account IDs
// cannot be read drops the whole event with one log line, and the caller is
// not told.
//
// The name and the JSON text are handed to the framework as data; the
// framework passes them to the page as arguments, never as script.
//
// Keeps no state and takes no lock of its own: safe on any thread, and safe
// for callers that hold their own locks (it never calls back into them,
// other than through the two functions it is given).
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::app {

// The direct-message image hook: sees the name and the payload as given.
using EventImageHook = std::function<void(std::string_view name, std::span<const json::Value> payload)>;
// The framework's emitter: the event name and its payload as JSON text, or
// no payload at all.
using EventDelivery = std::function<void(std::string name, std::optional<std::string> payloadJSON)>;

// The payload as the front end receives it: nothing for no payload values,
// the one value's JSON text for one, and a JSON list of the values for more
// (the framework carries one payload per event). Fails when an account ID in
// any value cannot be read.
struct FrontendPayload {
  std::optional<std::string> json;
  Error err;
};
FrontendPayload frontendPayload(std::span<const json::Value> payload);

// The log line of an event dropped because an account ID in its payload
// cannot be read: "[identity] dropped invalid event name=<name>".
void logDroppedEvent(std::string_view name);

// Runs `imageHook` (when given), then, when `deliver` is given, rewrites the
// payload and delivers the event, or drops it with the log line
// "[identity] dropped invalid event name=<name>".
void emitFrontendValues(std::string_view name, std::span<const json::Value> payload,
                        const EventImageHook& imageHook, const EventDelivery& deliver);
inline void emitFrontendEvent(std::string_view name, const std::vector<json::Value>& payload,
                              const EventImageHook& imageHook, const EventDelivery& deliver) {
  emitFrontendValues(name, std::span<const json::Value>(payload), imageHook, deliver);
}

}  // namespace tv::app
