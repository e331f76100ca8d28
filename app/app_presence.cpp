// App's presence operations: the state is the presence area's
// (app/presence/self_presence.h).
#include "app/app.h"

namespace tv::app {

int App::presencePreferenceValue() const { return presence_->preference(); }
bool App::suppressesMessages() const { return presence_->suppressesMessages(); }
bool App::suppressesCallRinging() const { return presence_->suppressesCallRinging(); }
void App::updateSelfPresencePreferences(const json::Value& message) { presence_->update(message); }
bool App::shouldSuppressDNDMessageNotifications() const { return presence_->shouldSuppressDNDMessageNotifications(); }
void App::resetSelfPresenceState() { presence_->resetSession(); }

}  // namespace tv::app
