#include "controllers/Auth/signup.h"

#include <utility>

#include "internal/json/parse.h"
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
  if (Error err = json::from_value(v, r)) return err;
  out = std::move(r);
  return Error();
}

json::Value to_json(const SignUpRequest& r) { return json::to_value(r); }

json::Value to_json(const CodeOnlyRequest& r) { return json::to_value(r); }

json::Value payload_json(const SignUpResponse& r) { return json::to_value(r); }

Error DecodeSignUpResponse(const json::Value& v, SignUpResponse& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("sign-up reply must be a JSON object");
  SignUpResponse r;
  if (Error err = json::from_value(v, r)) return err;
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
    if (!err) err = json::decode(bytes, v, json::Trailing::kRefuseData);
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
