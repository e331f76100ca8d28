#pragma once
// What a visitor does before having an account: sign up, confirm the e-mail
// address by code or by the mail's link, and check or get suggested tags.
// The area keeps no state; it reaches the account service through App's
// context, shared API client and base URL.
#include <optional>
#include <string_view>

#include "controllers/Auth/response.h"
#include "controllers/Auth/signup.h"
#include "controllers/Auth/verevir.h"
#include "platform/bindings.h"

namespace tv::app {

class App;

class SignupArea {
 public:
  explicit SignupArea(App& app) : app_(app) {}

  auth::Response<auth::SignUpResponse> SignUp(const auth::SignUpRequest& request);
  // Nothing when no reply came.
  std::optional<auth::Response<bool>> VerifySignupEmail(std::string_view signupToken, std::string_view code);
  std::optional<auth::Response<bool>> ResendSignupVerificationEmail(std::string_view signupToken);
  auth::Response<bool> VerifySignupEmailLink(std::string_view uid, std::string_view token);

  auth::Response<auth::VereVirResult> CheckSignupVereVir(std::string_view tag);
  auth::Response<auth::VereVirResult> SuggestSignupVereVirs(std::string_view firstName, std::string_view lastName);
  auth::Response<auth::VereVirResult> SuggestSignupVereVirsForTag(std::string_view tag);

 private:
  App& app_;
};

void registerSignupOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
