#pragma once
// The three steps of a forgotten-password reset, all made without a session:
// ask for a code by e-mail, trade the address and the code for a reset grant,
// and set the new password with that grant as bearer. The page keeps the
// grant between the last two steps; nothing here keeps anything.
#include <string>
#include <string_view>

#include "controllers/Auth/response.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct PasswordResetGrant {
  std::string FPToken;  // "fp_token", always written
};

json::Value payload_json(const PasswordResetGrant& r);

inline constexpr std::string_view kTextPasswordResetUnavailable = "Password reset is temporarily unavailable";
inline constexpr std::string_view kTextPasswordResetFailed = "Password reset could not be completed";
inline constexpr std::string_view kTextPasswordResetGrantRequired = "Password reset authorization is required";

// The subpaths after "/v1/forgot_password".
inline constexpr std::string_view kPasswordResetRequestCode = "";
inline constexpr std::string_view kPasswordResetVerify = "/verify";
inline constexpr std::string_view kPasswordResetSet = "/reset";

// One step: POST <base>/v1/forgot_password<subpath> with `body` (an object
// of texts, written with keys in byte order) and the grant as bearer when it
// is not empty. "/verify" succeeds with a 200 that carries a grant, the other
// steps with a 204. `shared` is the shared API client.
Response<PasswordResetGrant> passwordResetRequest(const Context& ctx, const net::Client& shared,
                                                  std::string_view baseURL, std::string_view subpath,
                                                  std::string_view grant, const json::Value& body);

// The last step; an empty grant is refused with 401 and nothing is sent.
Response<PasswordResetGrant> ResetForgottenPassword(const Context& ctx, const net::Client& shared,
                                                    std::string_view baseURL, std::string_view grant,
                                                    std::string_view password,
                                                    std::string_view passwordConfirmation);

}  // namespace tv::auth
