// The signed-in session: the credential store, the access-token source and
// the refresh after a 401.
#include <mutex>

#include "app/app.h"

namespace tv::app {

void App::loadSecretTokens() {
  // Reads the stored session from the credential store (not yet: the process
  // starts signed out).
}

void App::saveSecretTokens() {
  // Writes the session to the credential store (not yet: nothing is stored).
}

std::string App::GetAccessToken() {
  std::lock_guard lock(authMu);
  return accessToken;
}

std::string App::refreshAccessTokenAfterUnauthorized(const Context&, std::string_view) {
  // Without a refresh the rejected request is not replayed.
  return {};
}

}  // namespace tv::app
