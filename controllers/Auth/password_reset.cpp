#include "controllers/Auth/password_reset.h"

#include <chrono>
#include <utility>

#include "controllers/Auth/anonymous_request.h"
#include "internal/json/record.h"
#include "internal/json/write.h"

namespace tv::auth {
namespace {

using namespace std::chrono_literals;

constexpr auto kPasswordResetDeadline = 20s;
constexpr std::size_t kMaxGrantReplyBytes = 16 << 10;

// The grant from a code check's reply; empty when the reply has none or
// cannot be read.
std::string readGrant(net::Response& reply) {
  json::Value v;
  if (readCappedJSON(reply, kMaxGrantReplyBytes, v) || !v.is_object()) return "";
  std::string grant;
  json::FieldReader f(v);
  f.read("fp_token", grant);
  if (f.err()) return "";
  return grant;
}

}  // namespace

json::Value payload_json(const PasswordResetGrant& r) { return json::Value::record({{"fp_token", r.FPToken}}); }

Response<PasswordResetGrant> passwordResetRequest(const Context& ctx, const net::Client& shared,
                                                  std::string_view baseURL, std::string_view subpath,
                                                  std::string_view grant, const json::Value& body) {
  Response<PasswordResetGrant> env;
  env.StatusCode = 503;
  env.Error = std::string(kTextPasswordResetUnavailable);
  auto encoded = json::to_json(body);
  if (!encoded) return env;

  AnonymousCall call;
  call.path = "/v1/forgot_password" + std::string(subpath);
  call.deadline = kPasswordResetDeadline;
  call.body = std::move(*encoded);
  call.bearer = std::string(grant);
  const bool verify = subpath == kPasswordResetVerify;
  anonymousAccountRequest(ctx, shared, baseURL, call, [&](net::Response& reply) {
    env.StatusCode = reply.status;
    if (verify && reply.status == 200) {
      std::string fp = readGrant(reply);
      if (fp.empty()) {
        env.StatusCode = 502;
        return;
      }
      env.Response.FPToken = std::move(fp);
      env.Error.clear();
      return;
    }
    // The service's refusal body is never read.
    if (verify || reply.status != 204) {
      env.Error = std::string(kTextPasswordResetFailed);
      return;
    }
    env.Error.clear();
  });
  return env;
}

Response<PasswordResetGrant> ResetForgottenPassword(const Context& ctx, const net::Client& shared,
                                                    std::string_view baseURL, std::string_view grant,
                                                    std::string_view password,
                                                    std::string_view passwordConfirmation) {
  if (grant.empty()) {
    Response<PasswordResetGrant> env;
    env.StatusCode = 401;
    env.Error = std::string(kTextPasswordResetGrantRequired);
    return env;
  }
  // "Password1" keeps its capital P: that is the service's key.
  json::Value body = json::Value::object({{"Password1", password}, {"password2", passwordConfirmation}});
  return passwordResetRequest(ctx, shared, baseURL, kPasswordResetSet, grant, body);
}

}  // namespace tv::auth
