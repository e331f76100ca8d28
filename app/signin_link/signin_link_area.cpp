#include "app/signin_link/signin_link_area.h"

#include <array>

#include "app/binding/typed_binding.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

struct ProviderEntry {
  std::string_view provider;
  std::string_view path;  // followed by "?application=desktop&redirect_uri=..."
};

constexpr std::array<ProviderEntry, 3> kProviderEntries{{
    {"google", "/oauth/google_login"},
    {"twitter", "/oauth/twitter/2"},
    {"apple", "/oauth/apple/login"},
}};

constexpr std::string_view kApplication = "desktop";

}  // namespace

std::string oauthLoginURL(std::string_view authServiceURL, std::string_view provider, std::string_view redirectBase) {
  for (const ProviderEntry& e : kProviderEntries) {
    if (e.provider != provider) continue;
    const std::string redirect = std::string(redirectBase) + "/oauthredirect/" + std::string(provider);
    return std::string(authServiceURL) + std::string(e.path) + "?application=" + std::string(kApplication) +
           "&redirect_uri=" + url::escape_query(redirect);
  }
  return "";
}

namespace {

std::string getOAuthLoginURL(SigninLinkArea& a, std::string_view provider, std::string_view redirectBase) {
  return oauthLoginURL(a.services().serviceBaseURL(rows::BaseURL::kAccountService), provider, redirectBase);
}

// The retired operations take no arguments: whatever the page passes is
// ignored, and each call fails with its fixed text.
Error addPaymentMethodRetired(SigninLinkArea&) { return Error(std::string(kAddPaymentMethodRetired)); }
Error deletePaymentMethodRetired(SigninLinkArea&) { return Error(std::string(kDeletePaymentMethodRetired)); }
Error setDefaultPaymentMethodRetired(SigninLinkArea&) { return Error(std::string(kSetDefaultPaymentMethodRetired)); }

constexpr BoundOperation<SigninLinkArea> kSigninLinkOperations[] = {
    bind<&getOAuthLoginURL>("GetOAuthLoginURL"),
    bind<&addPaymentMethodRetired>("AddPaymentMethod"),
    bind<&deletePaymentMethodRetired>("DeletePaymentMethod"),
    bind<&setDefaultPaymentMethodRetired>("SetDefaultPaymentMethod"),
};

}  // namespace

void SigninLinkArea::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kSigninLinkOperations, bindings, platform::kLocalLane);
}

}  // namespace tv::app
