/*
 * Holds the user's presence preference and two do-not-disturb switches, filled from routed
 * "self_presence_state" frames and read through shared-locked getters. Writers (update and
 * resetSession) take mu_ exclusively; readers take it shared.
 */
#include "app/presence/self_presence.h"

#include <cstdint>
#include <mutex>

#include "app/shared/app_identity.h"
#include "app/realtime/frame_routes.h"
#include "internal/text/log.h"

namespace tv::app {

void SelfPresence::addFrameRules(FrameRoutes& routes) {
  routes.add(lowerTypes({"self_presence_state"}), [this](InboundFrame& f) {
    update(f.value);
    return FrameOutcome::kGoOn;
  });
}

int SelfPresence::preference() const {
  std::shared_lock lock(mu_);
  return preference_;
}

bool SelfPresence::suppressesMessages() const {
  std::shared_lock lock(mu_);
  return dndSuppressMessages_;
}

bool SelfPresence::suppressesCallRinging() const {
  std::shared_lock lock(mu_);
  return dndSuppressCallRinging_;
}

// Example: {"preference":2,"data":{"preference":4}} merges to preference 4, because the members of
// "data" are set after the top-level ones and overwrite equal keys. An empty or non-object "data"
// leaves the top-level message as the settings.
void SelfPresence::update(const json::Value& message) {
  // The settings may come at the top level or inside "data"; a key inside
  // "data" wins.
  const json::Value* data = message.get("data");
  json::Value merged;
  const json::Value* settings = &message;
  if (data != nullptr && data->is_object() && !data->empty()) {
    merged = json::Value::object();
    for (const auto& m : message.members()) merged.set(m.key(), m.value);
    for (const auto& m : data->members()) merged.set(m.key(), m.value);
    settings = &merged;
  }
  int preference;
  bool suppressMessages;
  bool suppressRinging;
  {
    std::unique_lock lock(mu_);
    const std::int64_t p = safeInteger(settings->get("preference"));
    // A preference outside 0 to 4 leaves the stored value as it was, as does a missing one unless
    // safeInteger maps it into that range.
    if (p >= 0 && p <= 4) preference_ = static_cast<int>(p);
    // A switch whose key is absent keeps its current value; only present keys overwrite.
    if (const json::Value* v = settings->get("dnd_suppress_message_notifications")) dndSuppressMessages_ = boolFromAny(v);
    if (const json::Value* v = settings->get("dnd_suppress_call_ringing")) dndSuppressCallRinging_ = boolFromAny(v);
    // The values are copied while the lock is held so the log line shows one consistent state
    // without holding mu_ during the log call.
    preference = preference_;
    suppressMessages = dndSuppressMessages_;
    suppressRinging = dndSuppressCallRinging_;
  }
  text::log_printf("[presence] self state updated preference=%d suppress_messages=%t suppress_call_ringing=%t",
                   preference, suppressMessages, suppressRinging);
}

// Both conditions are read under one shared lock, so a concurrent update cannot be seen half
// applied.
bool SelfPresence::shouldSuppressDNDMessageNotifications() const {
  std::shared_lock lock(mu_);
  return preference_ == 4 && dndSuppressMessages_;
}

// These are the same values the members start with, so a new session begins exactly like a freshly
// built object.
void SelfPresence::resetSession() {
  std::unique_lock lock(mu_);
  preference_ = 1;
  dndSuppressMessages_ = true;
  dndSuppressCallRinging_ = true;
}

}  // namespace tv::app
