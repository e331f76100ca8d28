#pragma once
// The one way an event of the program reaches the front end.
//
// An event in the front end's form is first shown to the direct-message
// image hook (unless its sender says it holds nothing the hook looks for),
// then each payload value is rewritten (every account ID a
// decimal text) and delivered; a payload whose account IDs cannot be read is
// dropped with one log line (app/shared/event_emission.h). An event in its raw form
// says so in the call: it skips the hook and the rewrite and is delivered as
// its own JSON text. Without a desktop attached only the hook runs.
//
// The desktop is attached once, before the event loop runs; emitting is safe
// on any thread and takes no lock, so callers may hold their own.
#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/shared/event_emission.h"
#include "internal/json/value.h"

namespace tv::platform {
class Desktop;
}

namespace tv::app {

enum class EventForm {
  kFrontend,  // image hook, account-ID rewrite, then delivery
  kRaw,  // delivered as written, for events whose receivers read numbers
};

class Emitter {
 public:
  explicit Emitter(EventImageHook imageHook = {}) : imageHook_(std::move(imageHook)) {}
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void attach(platform::Desktop* desktop) { desktop_.store(desktop, std::memory_order_release); }
  platform::Desktop* desktop() const { return desktop_.load(std::memory_order_acquire); }

  // An event without a payload.
  void emit(std::string_view name) const;
  // An event with one payload value.
  void emit(std::string_view name, const json::Value& payload, EventForm form = EventForm::kFrontend) const;
  // An event in its raw form whose payload its sender already wrote as one
  // JSON value's text: delivered as it is, with no second write of a large
  // payload.
  void emitJSON(std::string_view name, std::string payloadJSON) const;
  // The same for a text lent for the call only (the sink copies what it
  // keeps).
  void emitJSON(std::string_view name, std::string_view payloadJSON) const;
  // An event with several payload values (delivered as one JSON list).
  void emitValues(std::string_view name, std::span<const json::Value> payload) const;

 private:
  // Rewrites and delivers, after the hook.
  void deliver(std::string_view name, std::span<const json::Value> payload) const;

  EventImageHook imageHook_;
  std::atomic<platform::Desktop*> desktop_{nullptr};
};

}  // namespace tv::app
