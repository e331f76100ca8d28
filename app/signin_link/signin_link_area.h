#pragma once
// The sign-in page's link to an outside provider, and three retired
// payment-card operations that now only say what replaced them. Nothing here
// sends anything.
#include <string>
#include <string_view>

#include "platform/bindings.h"

namespace tv::app {

class App;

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

void registerSigninLinkOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
