/*
 * Sends each password-reset row through the row engine on the caller's shared client, which is
 * borrowed, not owned. Argument values are passed in the order of each row's fields. payload_json
 * writes a grant's fp_token, and reset_detail::empty gives that record with an empty token as the
 * rows' payload preset.
 */
#include "controllers/Auth/password_reset.h"

#include <vector>

#include "controllers/rows/engine.h"

namespace tv::auth {
namespace {

rows::Outcome run(const rows::OperationRow& row, const Context& ctx, net::Client& shared, std::string_view baseURL,
                  std::string_view grant, const std::vector<rows::ArgValue>& args) {
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(shared), baseURL, grant, 0, args});
}

}  // namespace

json::Value payload_json(const PasswordResetGrant& r) { return json::Value::record({{"fp_token", r.FPToken}}); }

namespace reset_detail {
json::Value empty() { return payload_json(PasswordResetGrant{}); }
}  // namespace reset_detail

rows::Outcome RequestPasswordReset(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                   std::string_view email) {
  // The first two steps pass an empty grant, since no reset grant exists before the code is
  // verified.
  return run(kRequestPasswordReset, ctx, shared, baseURL, "", {std::string(email)});
}

rows::Outcome VerifyPasswordResetCode(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                      std::string_view email, std::string_view code) {
  return run(kVerifyPasswordResetCode, ctx, shared, baseURL, "", {std::string(email), std::string(code)});
}

rows::Outcome ResetForgottenPassword(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                     std::string_view grant, std::string_view password,
                                     std::string_view passwordConfirmation) {
  if (grant.empty()) {
    // No request is made: the answer is built locally with status 401, the fixed text and the
    // row's empty payload.
    return anonymousAnswer(kResetForgottenPassword, 401, kTextPasswordResetGrantRequired,
                           kResetForgottenPassword.payload.empty());
  }
  return run(kResetForgottenPassword, ctx, shared, baseURL, grant,
             {std::string(password), std::string(passwordConfirmation)});
}

}  // namespace tv::auth
