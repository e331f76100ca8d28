#pragma once
// The sign-in traffic of the account service: password sign-in, token
// refresh, the outside-provider code exchange, sign-out, second-factor
// completion and the named multi-factor operations. Stateless: the caller
// passes the context, the client and the address; every call is one row of
// the call table below, which fixes its method and headers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/Auth/response.h"
#include "controllers/Auth/user.h"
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
json::Value payload_json(const RefreshTokenResponse& r);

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

// What a call hands back: an envelope or none, and an error or none.
template <class T>
struct CallResult {
  std::optional<Response<T>> envelope;
  Error err;
};

// ---------------------------------------------------------------------------
// The call table: how each call's request looks on the wire.

enum class BearerHeader : std::uint8_t {
  kNone,
  kAlways,  // "Bearer " + token, even when the token is empty
};
enum class TFASessionHeader : std::uint8_t {
  kNone,
  kWhenNotEmpty,
  kAlways,  // sent even when empty
};

struct CallHeaders {
  std::string_view name;
  std::string_view method;  // empty: per operation
  bool content_type;        // "Content-Type: application/json"
  bool accept;              // "Accept: application/json"
  BearerHeader bearer;
  bool device;              // device headers
  TFASessionHeader tfa_session;
  bool body;                // a JSON body
};

inline constexpr CallHeaders kLoginCall{"Login", "POST", true, true, BearerHeader::kNone, true,
                                        TFASessionHeader::kNone, true};
inline constexpr CallHeaders kRefreshCall{"GetAccessTokenFromRefreshToken", "POST", true, true,
                                          BearerHeader::kNone, true, TFASessionHeader::kNone, true};
inline constexpr CallHeaders kOauthCall{"GetAccessTokenFromOauthToken", "POST", true, true, BearerHeader::kNone,
                                        true, TFASessionHeader::kNone, true};
inline constexpr CallHeaders kLogoutCall{"Logout", "POST", true, true, BearerHeader::kAlways, false,
                                         TFASessionHeader::kNone, false};
inline constexpr CallHeaders kTFACompleteCall{"TFAComplete", "POST", true, true, BearerHeader::kAlways, true,
                                              TFASessionHeader::kWhenNotEmpty, true};
inline constexpr CallHeaders kMFACall{"MFARequest", "", true, false, BearerHeader::kAlways, true,
                                      TFASessionHeader::kAlways, true};
inline constexpr CallHeaders kProfileCall{"GetLoggedInUserData", "GET", true, true, BearerHeader::kAlways, false,
                                          TFASessionHeader::kNone, false};

struct MFAOperation {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  // The two-factor sign-in steps authenticate with the payload's "tfa_token"
  // instead of the access token.
  bool uses_tfa_token;
};

inline constexpr std::array<MFAOperation, 15> kMFAOperations{{
    {"send", "POST", "/v1/mfa/send", false},
    {"start", "POST", "/v1/mfa/start", false},
    {"reauth", "POST", "/v1/mfa/reauth", false},
    {"verify", "POST", "/v1/mfa/verify", false},
    {"cancel", "POST", "/v1/mfa/cancel", false},
    {"manage", "POST", "/v1/mfa/manage", false},
    {"confirm", "POST", "/v1/mfa/confirm", false},
    {"settings", "GET", "/v1/mfa", false},
    {"admin-step-up", "GET", "/v1/mfa/admin-step-up", false},
    {"admin-step-up/challenge", "POST", "/v1/mfa/admin-step-up/challenge", false},
    {"admin-step-up/verify", "POST", "/v1/mfa/admin-step-up/verify", false},
    {"provider/start", "POST", "/v1/mfa/provider/start", false},
    {"provider/poll", "POST", "/v1/mfa/provider/poll", false},
    {"login.send", "POST", "/v1/auth/tfa_send", true},
    {"login.verify", "POST", "/v1/auth/tfa_check", true},
}};

// The operation named exactly `name`, or nullptr.
const MFAOperation* findMFAOperation(std::string_view name);

// Builds a request by its table row. `method` overrides the row's (for the
// multi-factor operations); an empty `body` with a row that has one sends
// nothing.
net::Request buildAccountRequest(const CallHeaders& call, std::string_view method, std::string url,
                                 std::string_view bearer, std::string_view tfa_session, std::string body);

// ---------------------------------------------------------------------------
// Calls

// Always returns an envelope.
CallResult<LoginResponse> Login(const Context& ctx, net::Client& client, std::string url, std::string_view email,
                                std::string_view password);
CallResult<RefreshTokenResponse> GetAccessTokenFromRefreshToken(const Context& ctx, net::Client& client,
                                                                std::string url, std::string_view refresh_token);
CallResult<LoginResponse> GetAccessTokenFromOauthToken(const Context& ctx, net::Client& client, std::string url,
                                                       std::string_view code);
CallResult<bool> Logout(const Context& ctx, net::Client& client, std::string url, std::string_view access_token);
CallResult<TFACompleteResponse> TFAComplete(const Context& ctx, net::Client& client, std::string url,
                                            std::string_view bearer, std::string_view tfa_session,
                                            std::string_view code, bool save);
// `payload` is a JSON object or null.
CallResult<json::Value> MFARequest(const Context& ctx, net::Client& client, std::string_view base_url,
                                   std::string_view access_token, std::string_view operation,
                                   const json::Value& payload);

// The outside providers whose codes can be exchanged.
inline constexpr std::array<std::string_view, 3> kOauthProviders{"google", "apple", "x"};
// "<base>/oauth/<provider>/auth_token"; empty for a provider not listed.
std::string oauthTokenURL(std::string_view base_url, std::string_view provider);

// The signed-in user's profile, "<base>/v1/profile/me".
CallResult<User> GetLoggedInUserData(const Context& ctx, net::Client& client, std::string_view token);
CallResult<User> GetLoggedInUserDataAt(const Context& ctx, net::Client& client, std::string_view base_url,
                                       std::string_view token);

}  // namespace tv::auth
