/*
 * Converts the sign-up form, the code body and the sign-up reply to and from JSON, and runs the
 * three sign-up rows. Each call packs its arguments and runs its row from signin_rows.h through a
 * borrowed client. The code check and the resend pass the sign-up token as bearer.
 */
#include "controllers/Auth/signup.h"

#include <utility>
#include <vector>

#include "controllers/Auth/signin_rows.h"
#include "controllers/rows/engine.h"
#include "internal/json/parse.h"

namespace tv::auth {
// Decodes into a copy of out, so keys that are absent keep their earlier values and a failed
// decode leaves out unchanged. null changes nothing.
Error DecodeSignUpRequest(const json::Value& v, SignUpRequest& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("sign-up form must be a JSON object");
  SignUpRequest r = out;
  if (Error err = json::from_value(v, r)) return err;
  out = std::move(r);
  return Error();
}

json::Value to_json(const SignUpRequest& r) { return json::to_value(r); }

json::Value to_json(const CodeOnlyRequest& r) { return json::to_value(r); }

json::Value payload_json(const SignUpResponse& r) { return json::to_value(r); }

// Starts from an empty reply, so a missing signup_token clears the earlier value. null leaves out
// untouched.
Error DecodeSignUpResponse(const json::Value& v, SignUpResponse& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("sign-up reply must be a JSON object");
  SignUpResponse r;
  if (Error err = json::from_value(v, r)) return err;
  out = std::move(r);
  return Error();
}

rows::Outcome SignUp(const Context& ctx, net::Client& client, std::string_view base, const SignUpRequest& request) {
  // The form is the call's only argument, sent as the body with no bearer.
  const std::vector<rows::ArgValue> args{rows::Body{to_json(request)}};
  return rows::run(signin::SignUp, rows::RowCall{ctx, rows::borrowed(client), base, "", 0, args});
}

rows::Outcome VerifySignupEmail(const Context& ctx, net::Client& client, std::string_view base,
                                std::string_view signupToken, std::string_view code) {
  const std::vector<rows::ArgValue> args{std::string(code)};
  // The code is the only argument; signupToken is passed as the bearer.
  return rows::run(signin::VerifySignupEmail, rows::RowCall{ctx, rows::borrowed(client), base, signupToken, 0, args});
}

rows::Outcome ResendSignupVerificationEmail(const Context& ctx, net::Client& client, std::string_view base,
                                            std::string_view signupToken) {
  return rows::run(signin::ResendSignupVerificationEmail,
                   rows::RowCall{ctx, rows::borrowed(client), base, signupToken, 0, {}});
}

}  // namespace tv::auth
