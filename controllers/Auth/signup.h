#pragma once
// Sign-up and the e-mail code that confirms it: the form goes to the account
// service, which answers with a sign-up token; the code check and a new mail
// then carry that token as bearer.
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/response.h"
#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

// The sign-up form as the page fills it in.
struct SignUpRequest {
  bool AnalyticsProductEnabled = false;  // "analytics_product_enabled", left out when false
  std::string Email;                     // "email"
  std::string FirstName;                 // "first_name"
  std::string LastName;                  // "last_name"
  std::string HashTag;                   // "hash_tag": the chosen tag
  std::string Password;                  // "password"
  std::string Password2;                 // "password2"
  bool PrivacyAccept = false;            // "privacy_accept"
  bool TermsAccept = false;              // "terms_accept"
  std::string Timezone;                  // "timezone"
};

struct SignUpResponse {
  std::string SignupToken;  // "signup_token"
};

// The body of the code check.
struct CodeOnlyRequest {
  std::string Code;  // "code"
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::SignUpRequest> {
  using R = tv::auth::SignUpRequest;
  static constexpr auto fields = std::tuple{
      field("analytics_product_enabled", &R::AnalyticsProductEnabled, kOmitEmpty),
      field("email", &R::Email),
      field("first_name", &R::FirstName),
      field("last_name", &R::LastName),
      field("hash_tag", &R::HashTag),
      field("password", &R::Password),
      field("password2", &R::Password2),
      field("privacy_accept", &R::PrivacyAccept),
      field("terms_accept", &R::TermsAccept),
      field("timezone", &R::Timezone),
  };
};

template <>
struct tv::json::record_traits<tv::auth::SignUpResponse> {
  using R = tv::auth::SignUpResponse;
  static constexpr auto fields = std::tuple{field("signup_token", &R::SignupToken)};
};

template <>
struct tv::json::record_traits<tv::auth::CodeOnlyRequest> {
  using R = tv::auth::CodeOnlyRequest;
  static constexpr auto fields = std::tuple{field("code", &R::Code)};
};

namespace tv::auth {

// Reads the page's form: keys match without case, undeclared keys are
// dropped, null leaves a field unset; a member of the wrong kind, or a value
// that is not an object (or null), fails with a text naming the field only.
Error DecodeSignUpRequest(const json::Value& v, SignUpRequest& out);
// The form as sent: keys in field order.
json::Value to_json(const SignUpRequest& r);
json::Value to_json(const CodeOnlyRequest& r);
json::Value payload_json(const SignUpResponse& r);
Error DecodeSignUpResponse(const json::Value& v, SignUpResponse& out);

// The calls run their rows (signin_rows.h) through `client` against the
// account service's `base` URL.
// POST the form; the envelope is always there.
rows::Outcome SignUp(const Context& ctx, net::Client& client, std::string_view base, const SignUpRequest& request);
// POST {"code": code} with the sign-up token as bearer; no envelope when no
// reply came.
rows::Outcome VerifySignupEmail(const Context& ctx, net::Client& client, std::string_view base,
                                std::string_view signupToken, std::string_view code);
// Asks for a new mail; the refusal's body is not read.
rows::Outcome ResendSignupVerificationEmail(const Context& ctx, net::Client& client, std::string_view base,
                                            std::string_view signupToken);

}  // namespace tv::auth
