/*
 * Forwards the three forgotten-password steps to the auth controller, each with the area services'
 * context, the shared API client and the account service's base URL, and returns the controller's
 * outcome unchanged. The methods hold no state between calls, so the code, the email and the grant
 * all come in as arguments each time. The binding table turns the methods into named operations.
 */
#include "app/password_reset/password_reset_area.h"

#include <memory>
#include <string>

#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"

namespace tv::app {

rows::Outcome PasswordResetArea::RequestPasswordReset(std::string_view email) {
  // The client is fetched from the services on every call rather than kept, so each step uses
  // whatever API client the services hold at that moment.
  return auth::RequestPasswordReset(services().context(), *api(), accountURL(), email);
}

rows::Outcome PasswordResetArea::VerifyPasswordResetCode(std::string_view email, std::string_view code) {
  return auth::VerifyPasswordResetCode(services().context(), *api(), accountURL(), email, code);
}

rows::Outcome PasswordResetArea::ResetForgottenPassword(std::string_view grant, std::string_view password,
                                                        std::string_view passwordConfirmation) {
  return auth::ResetForgottenPassword(services().context(), *api(), accountURL(), grant, password,
                                      passwordConfirmation);
}

namespace {

// Each entry pairs a member function with the name it is bound under; the names match the method
// names.
constexpr BoundOperation<PasswordResetArea> kPasswordResetOperations[] = {
    bind<&PasswordResetArea::RequestPasswordReset>("RequestPasswordReset"),
    bind<&PasswordResetArea::VerifyPasswordResetCode>("VerifyPasswordResetCode"),
    bind<&PasswordResetArea::ResetForgottenPassword>("ResetForgottenPassword"),
};

}  // namespace

void PasswordResetArea::addOperations(platform::Bindings& bindings) {
  // Registers the whole table at once under "App", together with the account service's name.
  registerAll("App", *this, kPasswordResetOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
