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

#include "controllers/Auth/signin.h"
#include "controllers/rows/service.h"
#include "internal/json/value.h"

namespace tv::app {

inline constexpr std::string_view kAccessTokenKey = "access_token";
inline constexpr std::string_view kRefreshTokenKey = "refresh_token";

inline void stripSessionTokens(auth::LoginResponse& r) {
  r.AccessToken.clear();
  r.RefreshToken.clear();
}

// A JSON object loses both keys; any other value is left as it is.
inline void stripSessionTokens(json::Value& v) {
  if (!v.is_object()) return;
  v.erase(kAccessTokenKey);
  v.erase(kRefreshTokenKey);
}

// A record payload (a sign-in or second-factor reply) keeps the keys with
// empty texts; any other payload (a multi-factor reply) loses them.
inline void stripSessionTokens(rows::Outcome& out) {
  if (out.row == nullptr || out.row->shape != rows::Shape::kObject) {
    stripSessionTokens(out.response);
    return;
  }
  if (!out.response.is_object()) return;
  for (std::string_view key : {kAccessTokenKey, kRefreshTokenKey}) {
    if (json::Value* v = out.response.get(key)) *v = json::Value("");
  }
}

}  // namespace tv::app
