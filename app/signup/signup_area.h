#pragma once
// What a visitor does before having an account: sign up, confirm the e-mail
// address by code or by the mail's link, and check or get suggested tags.
// The area keeps no state; it reaches the account service through the area
// services' context, shared API client and base URL.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/Auth/signup.h"
#include "controllers/Auth/verevir.h"
#include "controllers/rows/service.h"
#include "platform/bindings.h"

namespace tv::app {

class SignupArea final : public Area {
 public:
  explicit SignupArea(const AreaServices& services) : Area(services) {}

  std::string_view name() const override { return "signup"; }
  void addOperations(platform::Bindings& bindings) override;

  rows::Outcome SignUp(const auth::SignUpRequest& request);
  // Nothing when no reply came.
  rows::Outcome VerifySignupEmail(std::string_view signupToken, std::string_view code);
  rows::Outcome ResendSignupVerificationEmail(std::string_view signupToken);
  rows::Outcome VerifySignupEmailLink(std::string_view uid, std::string_view token);

  rows::Outcome CheckSignupVereVir(std::string_view tag);
  rows::Outcome SuggestSignupVereVirs(std::string_view firstName, std::string_view lastName);
  rows::Outcome SuggestSignupVereVirsForTag(std::string_view tag);

 private:
  // The account service's base URL and the shared API client.
  std::string accountURL() const { return services().serviceBaseURL(rows::BaseURL::kAccountService); }
  std::shared_ptr<net::Client> api() const { return services().client(rows::ClientKind::kAPI); }

};


}  // namespace tv::app
