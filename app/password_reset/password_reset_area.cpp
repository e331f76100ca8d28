#include "app/password_reset/password_reset_area.h"

#include <memory>
#include <string>

#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"

namespace tv::app {

auth::Response<auth::PasswordResetGrant> PasswordResetArea::RequestPasswordReset(std::string_view email) {
  return auth::passwordResetRequest(services().context(), *api(), accountURL(),
                                    auth::kPasswordResetRequestCode, "", json::Value::object({{"email", email}}));
}

auth::Response<auth::PasswordResetGrant> PasswordResetArea::VerifyPasswordResetCode(std::string_view email,
                                                                                    std::string_view code) {
  return auth::passwordResetRequest(services().context(), *api(), accountURL(),
                                    auth::kPasswordResetVerify, "",
                                    json::Value::object({{"email", email}, {"code", code}}));
}

auth::Response<auth::PasswordResetGrant> PasswordResetArea::ResetForgottenPassword(
    std::string_view grant, std::string_view password, std::string_view passwordConfirmation) {
  return auth::ResetForgottenPassword(services().context(), *api(), accountURL(), grant, password,
                                      passwordConfirmation);
}

namespace {

constexpr BoundOperation<PasswordResetArea> kPasswordResetOperations[] = {
    bind<&PasswordResetArea::RequestPasswordReset>("RequestPasswordReset"),
    bind<&PasswordResetArea::VerifyPasswordResetCode>("VerifyPasswordResetCode"),
    bind<&PasswordResetArea::ResetForgottenPassword>("ResetForgottenPassword"),
};

}  // namespace

void PasswordResetArea::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kPasswordResetOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
