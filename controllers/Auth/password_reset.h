#pragma once
// The three steps of a forgotten-password reset, all made without a session:
// ask for a code by e-mail, trade the address and the code for a reset grant,
// and set the new password with that grant as bearer. The page keeps the
// grant between the last two steps; nothing here keeps anything.
#include <string>
#include <string_view>

#include "controllers/Auth/anonymous_request.h"
#include "controllers/rows/row.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct PasswordResetGrant {
  std::string FPToken;  // "fp_token", always written
};

json::Value payload_json(const PasswordResetGrant& r);

inline constexpr std::string_view kTextPasswordResetGrantRequired = "Password reset authorization is required";

namespace reset_detail {
json::Value empty();
}  // namespace reset_detail
inline constexpr rows::PayloadRecord kGrantPayload{nullptr, &reset_detail::empty};

// POST <base>/v1/forgot_password with {"email"}: a 204 sends the code.
inline constexpr rows::OperationRow kRequestPasswordReset =
    anonymousRow("RequestPasswordReset", "%s/v1/forgot_password", {rows::Arg::field("email")}, kResetStepRule,
                 kGrantPayload, rows::Shape::kObject);
// POST <base>/v1/forgot_password/verify with {"code", "email"}: a 200 that
// carries a grant.
inline constexpr rows::OperationRow kVerifyPasswordResetCode =
    anonymousRow("VerifyPasswordResetCode", "%s/v1/forgot_password/verify",
                 {rows::Arg::field("email"), rows::Arg::field("code")}, kResetGrantRule, kGrantPayload,
                 rows::Shape::kObject);
// POST <base>/v1/forgot_password/reset with {"Password1", "password2"} and
// the grant as bearer: a 204. "Password1" keeps its capital P: that is the
// service's key.
inline constexpr rows::OperationRow kResetForgottenPassword =
    anonymousRow("ResetForgottenPassword", "%s/v1/forgot_password/reset",
                 {rows::Arg::field("Password1"), rows::Arg::field("password2")}, kResetStepRule, kGrantPayload,
                 rows::Shape::kObject);

// The steps (bodies written with keys in byte order). `shared` is the shared
// API client.
rows::Outcome RequestPasswordReset(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                   std::string_view email);
rows::Outcome VerifyPasswordResetCode(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                      std::string_view email, std::string_view code);
// The last step; an empty grant is refused with 401 and nothing is sent.
rows::Outcome ResetForgottenPassword(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                     std::string_view grant, std::string_view password,
                                     std::string_view passwordConfirmation);

}  // namespace tv::auth
