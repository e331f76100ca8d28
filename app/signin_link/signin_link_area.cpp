#include "app/signin_link/signin_link_area.h"

#include <array>

#include "app/app.h"
#include "app/bound_ops.h"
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

// The retired operations ignore their arguments whatever their shape.
constexpr BoundOperation<App> kSigninLinkOperations[] = {
    {"GetOAuthLoginURL",
     [](App& a, const CallArgs& args) {
       std::string t[2];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       return textResult(oauthLoginURL(a.authServiceURL(), t[0], t[1]));
     }},
    {"AddPaymentMethod",
     [](App&, const CallArgs&) { return CallResult::failure(std::string(kAddPaymentMethodRetired)); }},
    {"DeletePaymentMethod",
     [](App&, const CallArgs&) { return CallResult::failure(std::string(kDeletePaymentMethodRetired)); }},
    {"SetDefaultPaymentMethod",
     [](App&, const CallArgs&) { return CallResult::failure(std::string(kSetDefaultPaymentMethodRetired)); }},
};

}  // namespace

void registerSigninLinkOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app, kSigninLinkOperations, bindings);
}

}  // namespace tv::app
