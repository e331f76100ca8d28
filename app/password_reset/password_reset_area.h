#pragma once
// The forgotten-password reset: a code by e-mail, the code traded for a reset
// grant, the new password set with that grant. The page keeps the grant
// between the steps; the area keeps nothing and logs nothing.
#include <memory>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/Auth/password_reset.h"
#include "controllers/rows/service.h"
#include "platform/bindings.h"

namespace tv::app {

class PasswordResetArea final : public Area {
 public:
  explicit PasswordResetArea(const AreaServices& services) : Area(services) {}

  std::string_view name() const override { return "password reset"; }
  void addOperations(platform::Bindings& bindings) override;

  rows::Outcome RequestPasswordReset(std::string_view email);
  rows::Outcome VerifyPasswordResetCode(std::string_view email, std::string_view code);
  rows::Outcome ResetForgottenPassword(std::string_view grant, std::string_view password,
                                                                  std::string_view passwordConfirmation);

 private:
  // The account service's base URL and the shared API client.
  std::string accountURL() const { return services().serviceBaseURL(rows::BaseURL::kAccountService); }
  std::shared_ptr<net::Client> api() const { return services().client(rows::ClientKind::kAPI); }

};


}  // namespace tv::app
