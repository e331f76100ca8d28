// The signed-in session: the session fields and their generation, the
// credential store, the access-token source and the refresh after a 401.
//
// Installing and clearing a session are each one step with respect to the
// other: both move the generation under authMu, and both touch the stored
// entries only under authMu and only while the generation is still theirs.
// So a sign-out never comes undone by a sign-in that started before it, and a
// late failure of old work never deletes what a newer session wrote.
#include <cassert>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "app/session/session.h"

#include "app/http/desktop_cookies.h"
#include "controllers/Auth/signin.h"
#include "controllers/Auth/token_claims.h"
#include "internal/encoding/crypto.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

constexpr std::string_view kSessionEntry = "authenticatedSession";
constexpr std::string_view kLegacyRefreshEntry = "secretRefreshToken";
constexpr std::string_view kLegacyAccessEntry = "secretAccessToken";

bool hasUser(const auth::User& u) { return u.ID != 0; }

// How many access tokens of one generation are remembered for the 401 hook;
// a generation refreshes far fewer times than this while requests are in flight.
constexpr std::size_t kRememberedSessionTokens = 16;

constexpr std::string_view kSessionChangedText = "signed-in session changed during refresh";

}  // namespace

const Error& sessionSupersededError() {
  static const Error err("signed-in session changed");
  return err;
}

Session::Session(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}

bool Session::sessionExistsLocked() const {
  return !text::trim(accessToken_).empty() || !text::trim(refreshToken_).empty() || hasUser(userData_);
}

void Session::emitEvent(std::string_view name, std::vector<json::Value> payload) const {
  services().emitter.emitValues(name, std::span<const json::Value>(payload));
}

void Session::connectRealtime(std::string_view source, std::source_location caller) const {
  links_.connectRealtime(source, caller);
}

std::uint64_t Session::currentAuthGeneration() {
  std::lock_guard lock(authMu_);
  return authGeneration_;
}

Session::AuthSnapshot Session::authSnapshot() {
  std::lock_guard lock(authMu_);
  return {accessToken_, refreshToken_, tfaSession_, userData_};
}

std::int64_t Session::signedInUserID() { return userID_.load(std::memory_order_acquire); }

void Session::setUserLocked(auth::User user) {
  userData_ = std::move(user);
  userID_.store(userData_.ID, std::memory_order_release);
}

namespace {

// What the store holds after removing an entry: nothing, unless the removal
// failed.
std::optional<std::string> afterRemoval(const Error& err) {
  if (!err || err.is(platform::credential_not_found())) return std::string();
  return std::nullopt;
}

}  // namespace

Error Session::saveSecretTokensLocked() {
  const std::string_view token = text::trim(refreshToken_);
  storedRefreshToken_.reset();
  if (token.empty()) {
    storedRefreshToken_ = afterRemoval(links_.credentials->remove(kCredentialService, kSessionEntry));
    return {};
  }
  json::Value saved = json::Value::record();
  saved.set("refresh_token", std::string(token));
  std::string encoded;
  if (Error err = json::encode(saved, encoded)) return Error::wrap("encode authenticated session: " + err.message(), err);
  if (Error err = links_.credentials->write(kCredentialService, kSessionEntry, encoded)) {
    return Error::wrap("store authenticated session: " + err.message(), err);
  }
  storedRefreshToken_ = std::string(token);
  (void)links_.credentials->remove(kCredentialService, kLegacyRefreshEntry);
  (void)links_.credentials->remove(kCredentialService, kLegacyAccessEntry);
  return {};
}

void Session::saveSecretTokens() {
  std::lock_guard lock(authMu_);
  if (storedRefreshToken_ == text::trim(refreshToken_)) return;  // unchanged since it was read or written
  if (Error err = saveSecretTokensLocked()) text::log_printf("persist authenticated session failed: %v", err);
}

void Session::deleteSecretTokenLocked() {
  storedRefreshToken_ = afterRemoval(links_.credentials->remove(kCredentialService, kSessionEntry));
  (void)links_.credentials->remove(kCredentialService, kLegacyAccessEntry);
  (void)links_.credentials->remove(kCredentialService, kLegacyRefreshEntry);
}

void Session::loadSecretTokens() {
  std::lock_guard lock(authMu_);
  storedRefreshToken_.reset();
  platform::CredentialRead stored = links_.credentials->read(kCredentialService, kSessionEntry);
  if (!stored.error) {
    json::Value doc;
    if (!userid::Decode(stored.value, doc) && doc.is_object()) {
      const json::Value* rt = doc.get("refresh_token");
      auto s = rt != nullptr ? rt->as_string() : std::nullopt;
      if (rt == nullptr || rt->is_null() || s) {
        refreshToken_ = std::string(text::trim(s.value_or("")));
        // An entry without a token is not what a save would leave.
        if (!refreshToken_.empty()) storedRefreshToken_ = refreshToken_;
        return;
      }
    }
    text::log_print("load authenticated session failed: invalid keyring payload");
  }
  platform::CredentialRead legacy = links_.credentials->read(kCredentialService, kLegacyRefreshEntry);
  if (legacy.error) {
    // Nothing stored, or nothing that could be read (a locked keyring): a
    // quit leaves the store as it is unless the session changes meanwhile.
    // An unreadable session entry is left to the quit to replace.
    if (stored.error) storedRefreshToken_ = std::string();
    return;
  }
  refreshToken_ = std::string(text::trim(legacy.value));
  // Written in the new form and the old entries deleted; a failure keeps the
  // old entry so the next start tries again.
  if (Error err = saveSecretTokensLocked()) text::log_printf("migrate authenticated session failed: %v", err);
}

Session::SessionInstall Session::setAuthenticatedSession(std::string_view access, std::string_view refresh,
                                                 const auth::User* user, std::optional<std::uint64_t> expected) {
  const std::string newAccess(text::trim(access));
  const std::string newRefresh(text::trim(refresh));
  std::uint64_t generation = 0;
  bool existed = false;
  {
    std::lock_guard lock(authMu_);
    // Handing back the stale generation makes a caller's clean-up a no-op.
    if (expected && *expected != authGeneration_) return {sessionSupersededError(), *expected};
    generation = ++authGeneration_;
    authGenerationTokens_.clear();
    existed = sessionExistsLocked();
    if (existed) {
      accessToken_.clear();
      refreshToken_.clear();
      tfaSession_.clear();
      setUserLocked(auth::User{});
    }
  }
  if (existed) {
    links_.endUserSession("authenticated_session_replaced");
    json::Value payload = json::Value::record();
    payload.set("reason", "authenticated_session_replaced");
    emitEvent("auth_session_replaced", {std::move(payload)});
  }
  std::lock_guard lock(authMu_);
  // A sign-out or another sign-in while the previous user was torn down wins:
  // this session is dropped rather than brought back over it.
  if (authGeneration_ != generation) return {sessionSupersededError(), generation};
  accessToken_ = newAccess;
  noteSessionAccessTokenLocked(accessToken_);
  refreshToken_ = newRefresh;
  tfaSession_.clear();
  if (user != nullptr) setUserLocked(*user);
  return {saveSecretTokensLocked(), generation};
}

void Session::clearLocalAuthStateForGeneration(std::string_view reason, std::string_view event,
                                           std::optional<std::uint64_t> expected) {
  const bool haveSocket = links_.realtimeOpen();
  bool existed = false;
  {
    std::lock_guard lock(authMu_);
    if (expected && *expected != authGeneration_) return;
    existed = sessionExistsLocked();
    ++authGeneration_;
    authGenerationTokens_.clear();
    text::log_printf("[online-ws] clearLocalAuthState reason=%s had_session=%t current_conn=%s", reason, existed,
                     haveSocket ? "open" : "nil");
    accessToken_.clear();
    refreshToken_.clear();
    tfaSession_.clear();
    setUserLocked(auth::User{});
    // Under the lock, so a session installed right after this cannot have its
    // fresh entry deleted by this sign-out.
    deleteSecretTokenLocked();
  }
  links_.endUserSession(reason);
  const std::string_view name = text::trim(event);
  if (!name.empty() && (existed || name == "auth_logged_out")) {
    json::Value payload = json::Value::record();
    payload.set("reason", std::string(reason));
    emitEvent(name, {std::move(payload)});
  }
}

void Session::noteSessionAccessTokenLocked(std::string_view token) {
  token = text::trim(token);
  if (token.empty()) return;
  std::string digest = encoding::sha256_hex(token);
  if (!authGenerationTokens_.empty() && authGenerationTokens_.back() == digest) return;
  if (authGenerationTokens_.size() >= kRememberedSessionTokens) {
    authGenerationTokens_.erase(authGenerationTokens_.begin());
  }
  authGenerationTokens_.push_back(std::move(digest));
}

bool Session::isSessionAccessTokenLocked(std::string_view token) const {
  token = text::trim(token);
  if (token.empty()) return false;
  if (token == text::trim(accessToken_)) return true;
  const std::string digest = encoding::sha256_hex(token);
  for (const std::string& d : authGenerationTokens_) {
    if (d == digest) return true;
  }
  return false;
}

std::string Session::GetAccessToken() {
  // A sign-out during a refresh waits for the realtime frame in hand; a
  // frame handler waiting here for the refresh would never let it finish.
  assert(!links_.inFrameHandler() && "GetAccessToken called from inside a realtime frame handler");
  {
    std::string token;
    {
      std::lock_guard lock(authMu_);
      token = accessToken_;
    }
    if (!token.empty() && auth::CheckExpJWT(token, services().clock.wall())) return token;
  }

  std::lock_guard refreshLock(authRefreshMu_);
  std::unique_lock lock(authMu_);
  const std::uint64_t generation = authGeneration_;
  if (!accessToken_.empty() && auth::CheckExpJWT(accessToken_, services().clock.wall())) return accessToken_;

  if (!refreshToken_.empty()) {
    if (!auth::CheckExpJWT(refreshToken_, services().clock.wall())) {
      lock.unlock();
      clearLocalAuthStateForGeneration("refresh_token_expired", "auth_session_expired", generation);
      return {};
    }
    const std::string sent = refreshToken_;
    lock.unlock();
    rows::Outcome out =
        auth::GetAccessTokenFromRefreshToken(services().context(), *links_.apiClient, links_.authServiceURL, sent);
    lock.lock();
    // A sign-out or another sign-in while the refresh ran: its result is not
    // this session's to keep.
    if (authGeneration_ != generation || refreshToken_ != sent) return {};
    auth::RefreshTokenResponse reply;
    if (!out.err) out.err = auth::payloadOf(out, reply);
    if (out.err) {
      lock.unlock();
      text::log_printf("access token refresh failed: %v", out.err);
      const std::int64_t status = out.answered ? out.status : 0;
      if (status >= 400 && status <= 499) {
        clearLocalAuthStateForGeneration(text::sprintf("refresh_status_%d", status), "auth_session_expired",
                                         generation);
      }
      return {};
    }
    if (text::trim(reply.AccessToken).empty()) return {};
    accessToken_ = reply.AccessToken;
    noteSessionAccessTokenLocked(accessToken_);
    const std::string_view newRefresh = text::trim(reply.RefreshToken);
    if (!newRefresh.empty() && newRefresh != refreshToken_) {
      refreshToken_ = std::string(newRefresh);
      if (Error err = saveSecretTokensLocked()) {
        lock.unlock();
        text::log_printf("refreshed session persistence failed: %v", err);
        clearLocalAuthStateForGeneration("refresh_session_persistence_failed", "auth_session_expired", generation);
        return {};
      }
    }
    return accessToken_;
  }

  if (!accessToken_.empty() || hasUser(userData_)) {
    lock.unlock();
    clearLocalAuthStateForGeneration("access_token_expired_no_refresh", "auth_session_expired", generation);
  }
  return {};
}

RefreshResult Session::refreshAccessTokenAfterUnauthorized(const Context& ctx, std::string_view rejectedToken) {
  const std::string rejected(text::trim(rejectedToken));
  if (rejected.empty()) return {"", Error("rejected access token is empty")};

  std::lock_guard refreshLock(authRefreshMu_);
  std::unique_lock lock(authMu_);
  const std::uint64_t generation = authGeneration_;
  // A refusal of a token this generation never handed out belongs to an
  // earlier session (or to nobody): it must neither be replayed with this
  // session's token nor sign this session out.
  if (!isSessionAccessTokenLocked(rejected)) return {"", Error(std::string(kSessionChangedText))};

  const std::string current(text::trim(accessToken_));
  if (!current.empty() && current != rejected && auth::CheckExpJWT(current, services().clock.wall())) {
    lock.unlock();
    links_.tokenRefreshed(ctx, rejected, current);
    return {current, Error()};
  }

  const std::string sent(text::trim(refreshToken_));
  if (sent.empty() || !auth::CheckExpJWT(sent, services().clock.wall())) {
    lock.unlock();
    clearLocalAuthStateForGeneration("api_unauthorized_no_valid_refresh", "auth_session_expired", generation);
    return {"", Error("refresh token is unavailable or expired")};
  }
  const std::string storedRefresh = refreshToken_;
  lock.unlock();
  rows::Outcome out = auth::GetAccessTokenFromRefreshToken(ctx, *links_.apiClient, links_.authServiceURL, sent);
  lock.lock();
  if (authGeneration_ != generation || refreshToken_ != storedRefresh) {
    return {"", Error(std::string(kSessionChangedText))};
  }
  auth::RefreshTokenResponse reply;
  if (!out.err) out.err = auth::payloadOf(out, reply);
  if (out.err) {
    lock.unlock();
    const std::int64_t status = out.answered ? out.status : 0;
    if (status >= 400 && status <= 499) {
      clearLocalAuthStateForGeneration(text::sprintf("api_unauthorized_refresh_status_%d", status),
                                       "auth_session_expired", generation);
    }
    return {"", out.err};
  }
  const std::string fresh(text::trim(reply.AccessToken));
  if (fresh.empty()) return {"", Error("refresh response did not include an access token")};
  accessToken_ = fresh;
  noteSessionAccessTokenLocked(fresh);
  const std::string_view newRefresh = text::trim(reply.RefreshToken);
  if (!newRefresh.empty() && newRefresh != refreshToken_) {
    refreshToken_ = std::string(newRefresh);
    if (Error err = saveSecretTokensLocked()) {
      lock.unlock();
      clearLocalAuthStateForGeneration("api_unauthorized_refresh_persistence_failed", "auth_session_expired",
                                       generation);
      return {"", Error::wrap("persist refreshed session: " + err.message(), err)};
    }
  }
  lock.unlock();
  text::log_print("access_token_refresh trigger=api_401 status=ok");
  links_.tokenRefreshed(ctx, rejected, fresh);
  return {fresh, Error()};
}

}  // namespace tv::app
