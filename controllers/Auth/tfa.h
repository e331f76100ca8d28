#pragma once
// Two-factor sign-in settings of the signed-in account: the methods on
// offer, turning the second factor on and off, and confirming the e-mail
// method with a code. Each is a plain row (plain_request.h); only the method
// list identifies this computer with the device headers. The values of
// `method`, `method_type` and `meta_data` are the service's, passed through.
#include <string>

#include "controllers/Auth/plain_request.h"
#include "controllers/Auth/signup.h"
#include "controllers/rows/row.h"
#include "internal/json/record.h"

namespace tv::auth {

struct TFAAvailableResponse {
  std::string MethodType;  // "method_type"
  std::string MetaData;    // "meta_data": a text; any other kind fails the reply
};

struct TFAEnableRequest {
  std::string Method;    // "method"
  std::string Password;  // "password"
};

struct TFAEnableResponse {
  std::string Method;        // "method"
  std::string MethodSentTo;  // "method_sent_to": where the code went
};

struct TFADisableRequest {
  std::string Password;  // "password"
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::TFAAvailableResponse> {
  using R = tv::auth::TFAAvailableResponse;
  static constexpr auto fields = std::tuple{field("method_type", &R::MethodType), field("meta_data", &R::MetaData)};
};
template <>
struct tv::json::record_traits<tv::auth::TFAEnableRequest> {
  using R = tv::auth::TFAEnableRequest;
  static constexpr auto fields = std::tuple{field("method", &R::Method), field("password", &R::Password)};
};
template <>
struct tv::json::record_traits<tv::auth::TFAEnableResponse> {
  using R = tv::auth::TFAEnableResponse;
  static constexpr auto fields = std::tuple{field("method", &R::Method), field("method_sent_to", &R::MethodSentTo)};
};
template <>
struct tv::json::record_traits<tv::auth::TFADisableRequest> {
  using R = tv::auth::TFADisableRequest;
  static constexpr auto fields = std::tuple{field("password", &R::Password)};
};

namespace tv::auth::tfa {

using rows::Arg;

inline constexpr OperationRow GetTFAMethods = plainRow("GetTFAMethods", "GET", "%s/v1/tfa/methods", 200, {},
                                        kListOf<TFAAvailableResponse>, "get tfa methods failed: status %d",
                                        nullptr, /*deviceHeaders=*/true);
inline constexpr OperationRow EnableTFA = plainRow("EnableTFA", "POST", "%s/v1/tfa/enable", 201,
                                    {Arg::field("method"), Arg::field("password")}, kRecord<TFAEnableResponse>,
                                    "enable tfa failed: status %d", kBodyOf<TFAEnableRequest>);
inline constexpr OperationRow DisableTFA = plainRow("DisableTFA", "POST", "%s/v1/tfa/disable", 204, {Arg::field("password")}, kTrue,
                                     "disable tfa failed: status %d", kBodyOf<TFADisableRequest>);
inline constexpr OperationRow VerifyTFAEmail = plainRow("VerifyTFAEmail", "POST", "%s/v1/tfa/verify_email/", 204,
                                         {Arg::field("code")}, kTrue, "verify tfa email failed: status %d",
                                         kBodyOf<CodeOnlyRequest>);

// Every row above, bound as the App operation of the same name.
inline constexpr const rows::OperationRow* kTFAOperations[] = {&GetTFAMethods, &EnableTFA, &DisableTFA,
                                                               &VerifyTFAEmail};

}  // namespace tv::auth::tfa
