// The signed-in session: the session fields and their generation, the
// credential store, the access-token source and the refresh after a 401.
//
// Installing and clearing a session are each one step with respect to the
// other: both move the generation under authMu, and both touch the stored
// entries only under authMu and only while the generation is still theirs.
// So a sign-out never comes undone by a sign-in that started before it, and a
// late failure of old work never deletes what a newer session wrote.
#include <mutex>
#include <string>
#include <utility>

#include "app/app.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

constexpr std::string_view kCredentialService = "TromvaleMeetings";
constexpr std::string_view kSessionEntry = "authenticatedSession";
constexpr std::string_view kLegacyRefreshEntry = "secretRefreshToken";
constexpr std::string_view kLegacyAccessEntry = "secretAccessToken";

bool hasUser(const auth::User& u) { return u.ID != 0; }

}  // namespace

const Error& sessionSupersededError() {
  static const Error err("signed-in session changed");
  return err;
}

// Caller holds authMu.
static bool sessionExistsLocked(const App& a) {
  return !text::trim(a.accessToken).empty() || !text::trim(a.refreshToken).empty() || hasUser(a.userData);
}

App::AuthSnapshot App::authSnapshot() {
  std::lock_guard lock(authMu);
  return {accessToken, refreshToken, tfaSession, userData};
}

Error App::saveSecretTokensLocked() {
  const std::string_view token = text::trim(refreshToken);
  if (token.empty()) {
    (void)credentials().remove(kCredentialService, kSessionEntry);
    return {};
  }
  json::Value saved = json::Value::record();
  saved.set("refresh_token", std::string(token));
  std::string encoded;
  if (Error err = json::encode(saved, encoded)) return Error::wrap("encode authenticated session: " + err.message(), err);
  if (Error err = credentials().write(kCredentialService, kSessionEntry, encoded)) {
    return Error::wrap("store authenticated session: " + err.message(), err);
  }
  (void)credentials().remove(kCredentialService, kLegacyRefreshEntry);
  (void)credentials().remove(kCredentialService, kLegacyAccessEntry);
  return {};
}

void App::saveSecretTokens() {
  std::lock_guard lock(authMu);
  if (Error err = saveSecretTokensLocked()) text::log_printf("persist authenticated session failed: %v", err);
}

void App::deleteSecretTokenLocked() {
  (void)credentials().remove(kCredentialService, kSessionEntry);
  (void)credentials().remove(kCredentialService, kLegacyAccessEntry);
  (void)credentials().remove(kCredentialService, kLegacyRefreshEntry);
}

void App::loadSecretTokens() {
  std::lock_guard lock(authMu);
  platform::CredentialRead stored = credentials().read(kCredentialService, kSessionEntry);
  if (!stored.error) {
    json::Value doc;
    if (!userid::Decode(stored.value, doc) && doc.is_object()) {
      const json::Value* rt = doc.get("refresh_token");
      auto s = rt != nullptr ? rt->as_string() : std::nullopt;
      if (rt == nullptr || rt->is_null() || s) {
        refreshToken = std::string(text::trim(s.value_or("")));
        return;
      }
    }
    text::log_print("load authenticated session failed: invalid keyring payload");
  }
  platform::CredentialRead legacy = credentials().read(kCredentialService, kLegacyRefreshEntry);
  if (legacy.error) return;
  refreshToken = std::string(text::trim(legacy.value));
  // Written in the new form and the old entries deleted; a failure keeps the
  // old entry so the next start tries again.
  if (Error err = saveSecretTokensLocked()) text::log_printf("migrate authenticated session failed: %v", err);
}

App::SessionInstall App::setAuthenticatedSession(std::string_view access, std::string_view refresh,
                                                 const auth::User* user) {
  const std::string newAccess(text::trim(access));
  const std::string newRefresh(text::trim(refresh));
  std::uint64_t generation = 0;
  bool existed = false;
  {
    std::lock_guard lock(authMu);
    generation = ++authGeneration;
    existed = sessionExistsLocked(*this);
    if (existed) {
      accessToken.clear();
      refreshToken.clear();
      tfaSession.clear();
      userData = auth::User{};
    }
  }
  if (existed) {
    stopUserSessionConnections("authenticated_session_replaced");
    resetUserSessionCaches("authenticated_session_replaced");
    json::Value payload = json::Value::record();
    payload.set("reason", "authenticated_session_replaced");
    emitEvent("auth_session_replaced", {std::move(payload)});
  }
  std::lock_guard lock(authMu);
  // A sign-out or another sign-in while the previous user was torn down wins:
  // this session is dropped rather than brought back over it.
  if (authGeneration != generation) return {sessionSupersededError(), generation};
  accessToken = newAccess;
  refreshToken = newRefresh;
  tfaSession.clear();
  if (user != nullptr) userData = *user;
  return {saveSecretTokensLocked(), generation};
}

void App::clearLocalAuthStateForGeneration(std::string_view reason, std::string_view event,
                                           std::optional<std::uint64_t> expected) {
  const bool haveSocket = getOnlineWS() != nullptr;
  bool existed = false;
  {
    std::lock_guard lock(authMu);
    if (expected && *expected != authGeneration) return;
    existed = sessionExistsLocked(*this);
    ++authGeneration;
    text::log_printf("[online-ws] clearLocalAuthState reason=%s had_session=%t current_conn=%s", reason, existed,
                     haveSocket ? "open" : "nil");
    accessToken.clear();
    refreshToken.clear();
    tfaSession.clear();
    userData = auth::User{};
    // Under the lock, so a session installed right after this cannot have its
    // fresh entry deleted by this sign-out.
    deleteSecretTokenLocked();
  }
  stopUserSessionConnections(reason);
  resetUserSessionCaches(reason);
  const std::string_view name = text::trim(event);
  if (!name.empty() && (existed || name == "auth_logged_out")) {
    json::Value payload = json::Value::record();
    payload.set("reason", std::string(reason));
    emitEvent(name, {std::move(payload)});
  }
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
