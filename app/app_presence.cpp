// The user's own presence preference and do-not-disturb switches.
#include <mutex>
#include <shared_mutex>

#include "app/app.h"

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

}  // namespace tv::app
