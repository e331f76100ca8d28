#include "app/password_reset/password_reset_area.h"

#include <memory>
#include <string>

#include "app/app.h"
#include "app/typed_binding.h"
#include "controllers/Auth/account_rows.h"

namespace tv::app {

auth::Response<auth::PasswordResetGrant> PasswordResetArea::RequestPasswordReset(std::string_view email) {
  return auth::passwordResetRequest(app_.context(), *app_.apiClient(), app_.authServiceURL(),
                                    auth::kPasswordResetRequestCode, "", json::Value::object({{"email", email}}));
}

auth::Response<auth::PasswordResetGrant> PasswordResetArea::VerifyPasswordResetCode(std::string_view email,
                                                                                    std::string_view code) {
  return auth::passwordResetRequest(app_.context(), *app_.apiClient(), app_.authServiceURL(),
                                    auth::kPasswordResetVerify, "",
                                    json::Value::object({{"email", email}, {"code", code}}));
}

auth::Response<auth::PasswordResetGrant> PasswordResetArea::ResetForgottenPassword(
    std::string_view grant, std::string_view password, std::string_view passwordConfirmation) {
  return auth::ResetForgottenPassword(app_.context(), *app_.apiClient(), app_.authServiceURL(), grant, password,
                                      passwordConfirmation);
}

namespace {

constexpr BoundOperation<PasswordResetArea> kPasswordResetOperations[] = {
    bind<&PasswordResetArea::RequestPasswordReset>("RequestPasswordReset"),
    bind<&PasswordResetArea::VerifyPasswordResetCode>("VerifyPasswordResetCode"),
    bind<&PasswordResetArea::ResetForgottenPassword>("ResetForgottenPassword"),
};

}  // namespace

void registerPasswordResetOperations(App& app, platform::Bindings& bindings) {
  auto area = std::make_shared<PasswordResetArea>(app);
  registerAll("App", std::move(area), kPasswordResetOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
