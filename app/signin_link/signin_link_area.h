#pragma once
// The sign-in page's link to an outside provider, and three retired
// payment-card operations that now only say what replaced them. Nothing here
// sends anything.
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "platform/bindings.h"

namespace tv::app {

// The provider's sign-in address on the account service, with the page's
// redirect address "<redirectBase>/oauthredirect/<provider>" as one query
// value; empty for a provider other than "google", "twitter" and "apple"
// (compared exactly).
std::string oauthLoginURL(std::string_view authServiceURL, std::string_view provider, std::string_view redirectBase);

// The retired operations' refusals.
inline constexpr std::string_view kAddPaymentMethodRetired =
    "legacy payment method enrollment is disabled; use BillingCreatePaymentSetup";
inline constexpr std::string_view kDeletePaymentMethodRetired =
    "legacy display-field card deletion is disabled; use BillingDeletePaymentMethod with the vault record ID";
inline constexpr std::string_view kSetDefaultPaymentMethodRetired =
    "legacy display-field default selection is disabled; use BillingSetDefaultPaymentMethod with the vault record ID";

// Binds the provider link and the retired operations; keeps nothing.
class SigninLinkArea final : public Area {
 public:
  explicit SigninLinkArea(const AreaServices& services) : Area(services) {}
  std::string_view name() const override { return "sign-in link"; }
  void addOperations(platform::Bindings& bindings) override;
};

}  // namespace tv::app
