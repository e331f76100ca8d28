#pragma once
// The signed-in session: the account's access and refresh tokens, the
// pending second-factor session, the signed-in user, the session generation,
// the credential store that keeps the session across starts, the one source
// of a valid access token, the refresh after a 401 of the shared clients, and
// the sign-in operations the front end calls (sign_in.cpp).
//
// App makes it before every other area; the others read it only through
// AreaServices (accessToken, sessionGeneration, signedInUserID).
//
// The generation counts sessions: installing a session and clearing one each
// move it under authMu, and every piece of work that started under one
// generation (a sign-in on the network, a refresh, a cache fill in an area)
// keeps its result only while the generation is still that one. So a
// sign-out never comes undone by a sign-in that started before it, and a
// late failure of old work never clears what a newer session installed.
//
// Lock order: authRefreshMu before authMu, never the reverse. authRefreshMu
// is held for the whole of one refresh (at most one refresh is on the
// network), including the request and the sign-out a refused refresh ends in,
// with its teardown and events; nothing that runs under it takes it again.
// authMu is held only while the fields below are read or written, and while
// the stored entries are written or deleted, so a session and its stored copy
// change together. It is never held across a request to the account service,
// a socket write or wait, the teardown of the previous user's state
// (Links::endUserSession) or an event emission: every event of the session
// leaves after authMu is released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/api_unauthorized_retry.h"
#include "app/shared/area.h"
#include "controllers/Auth/user.h"
#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "platform/system/credential_store.h"

namespace tv::app {

// Returned by Session::setAuthenticatedSession when a sign-out or another
// session replaced the one it was installing.
const Error& sessionSupersededError();

class Session final : public Area {
 public:
  // What the session uses of the rest of the program beyond the shared services.
  struct Links {
    // Where the session is persisted.
    std::shared_ptr<platform::CredentialStore> credentials;
    // The account service and the client its sign-ins and refreshes use.
    std::string authServiceURL;
    std::shared_ptr<net::Client> apiClient;
    // Ends the previous user's transports, then empties every per-user cache
    // (the session teardown); called with no lock of the session held.
    std::function<void(std::string_view reason)> endUserSession;
    // Whether a realtime connection is open (for the sign-out's log line).
    std::function<bool()> realtimeOpen;
    // Whether this thread is inside a realtime frame handler, where a
    // blocking refresh must never be waited for.
    std::function<bool()> inFrameHandler;
    // Asks for the realtime socket after a sign-in.
    std::function<void(std::string_view source, std::source_location caller)> connectRealtime;
    // Reports a token the 401 hook replaced ("auth_session_refreshed").
    std::function<void(const Context& ctx, std::string_view oldToken, std::string_view newToken)> tokenRefreshed;
  };

  Session(const AreaServices& services, Links links);
  std::string_view name() const override { return "session"; }
  // The sign-in operations (sign_in.cpp).
  void addOperations(platform::Bindings& bindings) override;

  // --- the session's values ----------------------------------------------
  // Read together under authMu. No network, no refresh.
  struct AuthSnapshot {
    std::string accessToken;
    std::string refreshToken;
    std::string tfaSession;
    auth::User user;
  };
  AuthSnapshot authSnapshot();
  // The signed-in user's account ID (0 while signed out), without copying
  // the rest of the session.
  std::int64_t signedInUserID();
  // The session generation.
  std::uint64_t currentAuthGeneration();

  // What installing a session gave: the generation it created and the
  // persistence error, or sessionSupersededError() when a sign-out or another
  // session came first (nothing was then stored). A caller that clears after
  // a failure passes `generation` as the expected one.
  struct SessionInstall {
    Error err;
    std::uint64_t generation = 0;
  };
  // With `expected`, nothing is installed when the generation is no longer
  // that one (a sign-out came while the sign-in was on the network). A
  // session that existed is torn down first ("auth_session_replaced").
  SessionInstall setAuthenticatedSession(std::string_view access, std::string_view refresh,
                                         const auth::User* user = nullptr,
                                         std::optional<std::uint64_t> expected = std::nullopt);
  // Signs out locally: the fields, the stored entries, the previous user's
  // transports and caches; `event` (when given) tells the front end. With
  // `expected`, nothing happens once the generation has moved on.
  void clearLocalAuthStateForGeneration(std::string_view reason, std::string_view event,
                                        std::optional<std::uint64_t> expected = std::nullopt);

  // --- the credential store ------------------------------------------------
  // Reads the stored refresh token (migrating the older entries).
  void loadSecretTokens();
  // Stores the refresh token (once, at shutdown).
  void saveSecretTokens();

  // --- the access token ----------------------------------------------------
  // The one source of a valid bearer token; empty while signed out. Refreshes
  // an expired token, at most one refresh at a time. Never call it from inside
  // a realtime frame handler: a sign-out during the refresh waits for that frame.
  std::string GetAccessToken();
  // The 401 hook of the refresh-and-replay transport: the token to replay
  // with, or why there is none. It acts only for a token of the current
  // session generation.
  RefreshResult refreshAccessTokenAfterUnauthorized(const Context& ctx, std::string_view rejectedToken);

  // --- sign-in operations (sign_in.cpp) --------------------------------------
  // Bound operations; every result is stripped of the session's tokens.
  rows::Outcome LoginWithEmail(std::string_view email, std::string_view password);
  // Null when no reply came from the account service.
  rows::Outcome CompleteTFA(std::string_view tfaToken, std::string_view code, bool save);
  rows::Outcome MFARequest(std::string_view operation, const json::Value& payload);
  auth::User GetLoggedInUserData();
  auth::User RefreshLoggedInUserData();
  bool Logout();
  std::string IsLoggedIn();
  std::string OnlineWSAddr() const;
  std::string GetChatBaseURL() const;
  std::string GetRTCBaseURL() const;

 private:
  friend struct SessionTestAccess;  // tests only (app/session/tests/)

  // Caller holds authMu_.
  bool sessionExistsLocked() const;
  // Persists the refresh token; the caller holds authMu_.
  Error saveSecretTokensLocked();
  // Deletes the stored session entries; the caller holds authMu_.
  void deleteSecretTokenLocked();
  // Remembers an access token the current generation handed out (caller
  // holds authMu_), so a late 401 for it is still recognised as this session's.
  void noteSessionAccessTokenLocked(std::string_view token);
  // Replaces the signed-in user (caller holds authMu_).
  void setUserLocked(auth::User user);
  // Whether `token` was handed out by the current generation (caller holds authMu_).
  bool isSessionAccessTokenLocked(std::string_view token) const;
  void emitEvent(std::string_view name, std::vector<json::Value> payload = {}) const;
  void connectRealtime(std::string_view source, std::source_location caller = std::source_location::current()) const;

  Links links_;

  std::mutex authMu_;         // the session lock
  std::mutex authRefreshMu_;  // the refresh lock; held for a whole refresh
  std::string accessToken_;   // authMu_
  std::string tfaSession_;    // authMu_
  auth::User userData_;       // authMu_; changed only through setUserLocked
  // userData_.ID, written with it under authMu_ and read without the lock:
  // every direct message asks for it.
  std::atomic<std::int64_t> userID_{0};
  std::string refreshToken_;  // authMu_
  // The refresh token the credential store holds, as last read or written
  // ("" for no entry); empty when not known (a read or write failed). A quit
  // that finds the session as stored leaves the store alone.
  std::optional<std::string> storedRefreshToken_;  // authMu_
  std::uint64_t authGeneration_ = 0;  // authMu_: the session generation
  // Digests of the access tokens the current generation handed out, newest
  // last; emptied whenever the generation moves.
  std::vector<std::string> authGenerationTokens_;  // authMu_
};

}  // namespace tv::app
