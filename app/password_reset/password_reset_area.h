#pragma once
// The forgotten-password reset: a code by e-mail, the code traded for a reset
// grant, the new password set with that grant. The page keeps the grant
// between the steps; the area keeps nothing and logs nothing.
#include <string_view>

#include "controllers/Auth/password_reset.h"
#include "platform/bindings.h"

namespace tv::app {

class App;

class PasswordResetArea {
 public:
  explicit PasswordResetArea(App& app) : app_(app) {}

  auth::Response<auth::PasswordResetGrant> RequestPasswordReset(std::string_view email);
  auth::Response<auth::PasswordResetGrant> VerifyPasswordResetCode(std::string_view email, std::string_view code);
  auth::Response<auth::PasswordResetGrant> ResetForgottenPassword(std::string_view grant, std::string_view password,
                                                                  std::string_view passwordConfirmation);

 private:
  App& app_;
};

void registerPasswordResetOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
