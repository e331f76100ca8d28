// The user's own presence preference and do-not-disturb switches, as the
// realtime service reports them in "self_presence_state" messages. They
// start at their defaults for every session (the teardown resets them).
#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "app/app_identity.h"
#include "app/app_voice_state.h"
#include "internal/text/log.h"

namespace tv::app {

int App::presencePreferenceValue() const {
  std::shared_lock lock(presenceMu);
  return presencePreference;
}

bool App::suppressesMessages() const {
  std::shared_lock lock(presenceMu);
  return dndSuppressMessages;
}

bool App::suppressesCallRinging() const {
  std::shared_lock lock(presenceMu);
  return dndSuppressCallRinging;
}

void App::updateSelfPresencePreferences(const json::Value& message) {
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
    std::unique_lock lock(presenceMu);
    const std::int64_t p = safeInteger(settings->get("preference"));
    if (p >= 0 && p <= 4) presencePreference = static_cast<int>(p);
    if (const json::Value* v = settings->get("dnd_suppress_message_notifications")) dndSuppressMessages = boolFromAny(v);
    if (const json::Value* v = settings->get("dnd_suppress_call_ringing")) dndSuppressCallRinging = boolFromAny(v);
    preference = presencePreference;
    suppressMessages = dndSuppressMessages;
    suppressRinging = dndSuppressCallRinging;
  }
  text::log_printf("[presence] self state updated preference=%d suppress_messages=%t suppress_call_ringing=%t",
                   preference, suppressMessages, suppressRinging);
}

bool App::shouldSuppressDNDMessageNotifications() const {
  std::shared_lock lock(presenceMu);
  return presencePreference == 4 && dndSuppressMessages;
}

void App::resetSelfPresenceState() {
  std::unique_lock lock(presenceMu);
  presencePreference = 1;
  dndSuppressMessages = true;
  dndSuppressCallRinging = true;
}

}  // namespace tv::app
