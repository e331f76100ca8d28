#pragma once
// The sign-in traffic of the account service: password sign-in, token
// refresh, the outside-provider code exchange, sign-out, second-factor
// completion, the named multi-factor operations and the signed-in user's
// profile. Stateless: the caller passes the context, the client and the
// service's address; every call is one row of signin_rows.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/Auth/user.h"
#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct LoginResponse {
  std::string Code;       // "code", left out when empty
  std::string Details;    // "details", left out when empty
  std::string RequestID;  // "request_id", left out when empty
  std::int64_t RetryAfterSeconds = 0;  // "retry_after_seconds", left out when 0
  bool MFARequired = false;
  std::optional<std::vector<std::string>> AvailableMethods;  // null when absent
  std::string PreferredMethod;
  bool RecoveryAvailable = false;
  std::int64_t ExpiresIn = 0;
  std::string Destination;  // left out when empty
  std::string TFAToken;
  std::string TFASession;
  std::string AccessToken;
  std::string RefreshToken;
  std::string SignupToken;
  ::tv::auth::User User;
};
struct RefreshTokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
};
using TFACompleteResponse = RefreshTokenResponse;

Error DecodeLoginResponse(std::string_view body, LoginResponse& out);
Error DecodeLoginResponse(const json::Value& value, LoginResponse& out);
json::Value payload_json(const LoginResponse& r);

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::LoginResponse> {
  using R = tv::auth::LoginResponse;
  static constexpr auto fields = std::tuple{
      field("code", &R::Code, kOmitEmpty),
      field("details", &R::Details, kOmitEmpty),
      field("request_id", &R::RequestID, kOmitEmpty),
      field("retry_after_seconds", &R::RetryAfterSeconds, kOmitEmpty),
      field("mfa_required", &R::MFARequired),
      field("available_methods", &R::AvailableMethods),
      field("preferred_method", &R::PreferredMethod),
      field("recovery_available", &R::RecoveryAvailable),
      field("expires_in", &R::ExpiresIn),
      field("destination", &R::Destination, kOmitEmpty),
      field("tfa_token", &R::TFAToken),
      field("tfa_session", &R::TFASession),
      field("access_token", &R::AccessToken),
      field("refresh_token", &R::RefreshToken),
      field("signup_token", &R::SignupToken),
      field("user", &R::User),
  };
};

template <>
struct tv::json::record_traits<tv::auth::RefreshTokenResponse> {
  using R = tv::auth::RefreshTokenResponse;
  static constexpr auto fields = std::tuple{
      field("access_token", &R::AccessToken),
      field("refresh_token", &R::RefreshToken),
  };
};

namespace tv::auth {

// ---------------------------------------------------------------------------
// Calls: each runs its row (signin_rows.h) through `client` against the
// account service's `base` URL, and answers with its outcome. Without an
// envelope the outcome's error says why.

// Always an envelope.
rows::Outcome Login(const Context& ctx, net::Client& client, std::string_view base, std::string_view email,
                    std::string_view password);
rows::Outcome GetAccessTokenFromRefreshToken(const Context& ctx, net::Client& client, std::string_view base,
                                             std::string_view refresh_token);
// "<base>/oauth/<provider>/auth_token".
rows::Outcome GetAccessTokenFromOauthToken(const Context& ctx, net::Client& client, std::string_view base,
                                           std::string_view provider, std::string_view code);
rows::Outcome Logout(const Context& ctx, net::Client& client, std::string_view base, std::string_view access_token);
rows::Outcome TFAComplete(const Context& ctx, net::Client& client, std::string_view base, std::string_view bearer,
                          std::string_view tfa_session, std::string_view code, bool save);
// `payload` is a JSON object or null. An operation not listed in
// kMFAOperations sends nothing and answers no envelope, "unknown MFA
// operation".
rows::Outcome MFARequest(const Context& ctx, net::Client& client, std::string_view base,
                         std::string_view access_token, std::string_view operation, const json::Value& payload);
// The signed-in user's profile, "<base>/v1/profile/me".
rows::Outcome GetLoggedInUserData(const Context& ctx, net::Client& client, std::string_view base,
                                  std::string_view token);

// An outcome's payload read back into its record.
template <class T>
Error payloadOf(const rows::Outcome& out, T& record) {
  return json::from_value(out.response, record);
}

}  // namespace tv::auth
