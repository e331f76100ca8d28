#include "controllers/Auth/signup.h"

#include <utility>

#include "controllers/Auth/json_fields.h"
#include "internal/json/write.h"
#include "internal/text/format.h"

namespace tv::auth {
namespace {

inline constexpr CallHeaders kSignUpCall{"SignUp", "POST", true, true, BearerHeader::kNone, false,
                                         TFASessionHeader::kNone, true};
inline constexpr CallHeaders kVerifySignupEmailCall{"VerifySignupEmail", "POST", true, true, BearerHeader::kAlways,
                                                    false, TFASessionHeader::kNone, true};
// Content-Type is sent although there is no body.
inline constexpr CallHeaders kResendVerificationCall{"ResendSignupVerificationEmail", "POST", true, true,
                                                     BearerHeader::kAlways, false, TFASessionHeader::kNone, false};

// The reply body of a sign-up is read up to this size.
constexpr std::size_t kMaxSignUpReplyBytes = kMaxReplyBodyBytes;

CallResult<SignUpResponse> invalidSignUpResponse(Response<SignUpResponse> env) {
  env.StatusCode = 502;
  env.Code = std::string(kCodeInvalidResponse);
  env.Error = std::string(kTextInvalidResponse);
  env.Response = {};
  return {std::move(env), Error("invalid authentication response")};
}

}  // namespace

Error DecodeSignUpRequest(const json::Value& v, SignUpRequest& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("sign-up form must be a JSON object");
  SignUpRequest r = out;
  detail::Fields f(v);
  f.boolean("analytics_product_enabled", r.AnalyticsProductEnabled);
  f.text("email", r.Email);
  f.text("first_name", r.FirstName);
  f.text("last_name", r.LastName);
  f.text("hash_tag", r.HashTag);
  f.text("password", r.Password);
  f.text("password2", r.Password2);
  f.boolean("privacy_accept", r.PrivacyAccept);
  f.boolean("terms_accept", r.TermsAccept);
  f.text("timezone", r.Timezone);
  if (f.err()) return f.err();
  out = std::move(r);
  return Error();
}

json::Value to_json(const SignUpRequest& r) {
  json::Value o = json::Value::record();
  if (r.AnalyticsProductEnabled) o.set("analytics_product_enabled", true);
  o.set("email", r.Email);
  o.set("first_name", r.FirstName);
  o.set("last_name", r.LastName);
  o.set("hash_tag", r.HashTag);
  o.set("password", r.Password);
  o.set("password2", r.Password2);
  o.set("privacy_accept", r.PrivacyAccept);
  o.set("terms_accept", r.TermsAccept);
  o.set("timezone", r.Timezone);
  return o;
}

json::Value to_json(const CodeOnlyRequest& r) { return json::Value::record({{"code", r.Code}}); }

json::Value payload_json(const SignUpResponse& r) { return json::Value::record({{"signup_token", r.SignupToken}}); }

Error DecodeSignUpResponse(const json::Value& v, SignUpResponse& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("sign-up reply must be a JSON object");
  SignUpResponse r;
  detail::Fields f(v);
  f.text("signup_token", r.SignupToken);
  if (f.err()) return f.err();
  out = std::move(r);
  return Error();
}

CallResult<SignUpResponse> SignUp(const Context& ctx, net::Client& client, std::string url,
                                  const SignUpRequest& request) {
  const auto body = json::to_json(to_json(request));
  if (!body) return invalidSignUpResponse({});

  net::HttpResult r =
      client.send(ctx, buildAccountRequest(kSignUpCall, kSignUpCall.method, std::move(url), "", "", *body));
  if (r.err) {
    Response<SignUpResponse> env;
    env.StatusCode = 0;
    env.Code = std::string(kCodeNetwork);
    env.Error = std::string(kTextNetwork);
    // A fixed text: the cause stays testable but never reaches the log.
    return {std::move(env), Error::wrap("authentication connection failed", r.err)};
  }
  net::Response& reply = r.response;
  Response<SignUpResponse> env;
  if (reply.status == 201) {
    env.StatusCode = 201;
    // Taken as the reply gives it, whatever its form.
    env.RequestID = reply.headers.get("X-Request-ID");
    std::string bytes;
    Error err = reply.read_all(bytes, kMaxSignUpReplyBytes);
    json::Value v;
    if (!err) err = detail::decode_one(bytes, v);
    if (!err) err = DecodeSignUpResponse(v, env.Response);
    reply.close();
    if (err) return invalidSignUpResponse(std::move(env));
    return {std::move(env), Error()};
  }
  Error err = credentialHTTPError(env, reply);
  reply.close();
  return {std::move(env), err};
}

CallResult<bool> VerifySignupEmail(const Context& ctx, net::Client& client, std::string url,
                                   std::string_view signupToken, std::string_view code) {
  const auto body = json::to_json(to_json(CodeOnlyRequest{std::string(code)}));
  if (!body) return {std::nullopt, Error("encode verification code")};
  net::HttpResult r = client.send(ctx, buildAccountRequest(kVerifySignupEmailCall, kVerifySignupEmailCall.method,
                                                          std::move(url), signupToken, "", *body));
  if (r.err) return {std::nullopt, Error::wrap("email verification request failed", r.err)};
  net::Response& reply = r.response;
  Response<bool> env;
  if (reply.status == 204) {
    reply.close();
    env.StatusCode = 204;
    env.Response = true;
    return {std::move(env), Error()};
  }
  Error err = credentialHTTPError(env, reply);
  reply.close();
  return {std::move(env), err};
}

CallResult<bool> ResendSignupVerificationEmail(const Context& ctx, net::Client& client, std::string url,
                                               std::string_view signupToken) {
  net::HttpResult r = client.send(ctx, buildAccountRequest(kResendVerificationCall, kResendVerificationCall.method,
                                                          std::move(url), signupToken, "", ""));
  if (r.err) return {std::nullopt, Error::wrap("resend verification email request failed", r.err)};
  net::Response& reply = r.response;
  reply.close();
  Response<bool> env;
  env.StatusCode = reply.status;
  if (reply.status == 204) {
    env.Response = true;
    return {std::move(env), Error()};
  }
  return {std::move(env), text::errorf("resend verification email failed: status %d", reply.status)};
}

}  // namespace tv::auth
