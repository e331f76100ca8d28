#pragma once
// The session's access and refresh tokens never reach the front end. Every
// sign-in and multi-factor result, and every event that carries one, goes
// through stripSessionTokens before it leaves the program, whatever its
// status: records that declare the token fields keep their keys with empty
// texts; JSON objects (multi-factor results) lose the two keys. The
// short-lived two-factor token and session stay: the front end sends them
// back for the second step.
#include <optional>
#include <string_view>

#include "controllers/Auth/response.h"
#include "controllers/Auth/signin.h"
#include "internal/json/value.h"

namespace tv::app {

inline constexpr std::string_view kAccessTokenKey = "access_token";
inline constexpr std::string_view kRefreshTokenKey = "refresh_token";

inline void stripSessionTokens(auth::LoginResponse& r) {
  r.AccessToken.clear();
  r.RefreshToken.clear();
}

// Also TFACompleteResponse, which is the same record.
inline void stripSessionTokens(auth::RefreshTokenResponse& r) {
  r.AccessToken.clear();
  r.RefreshToken.clear();
}

// A JSON object loses both keys; any other value is left as it is.
inline void stripSessionTokens(json::Value& v) {
  if (!v.is_object()) return;
  v.erase(kAccessTokenKey);
  v.erase(kRefreshTokenKey);
}

template <class T>
void stripSessionTokens(auth::Response<T>& envelope) {
  stripSessionTokens(envelope.Response);
}

template <class T>
void stripSessionTokens(std::optional<auth::Response<T>>& envelope) {
  if (envelope) stripSessionTokens(*envelope);
}

}  // namespace tv::app
