#pragma once
// Deep links of the program's own scheme: the pieces of an outside-provider
// sign-in link that App::handleDeepLink reads (app_window.cpp).
#include <string>
#include <string_view>

#include "internal/url/url.h"

namespace tv::app {

// The provider name of the exchange URL for a sign-in link's path ("/" at
// either end removed, case folded): "" and "google" give "google", "apple"
// "apple", "x" and "twitter" "x"; any other path gives "".
std::string_view oauthProviderForPath(std::string_view path);

// The sign-in code of a link: the first non-empty "token" of the query, else
// the first "token" of the fragment read as a query; "" when there is none,
// when the fragment does not parse, or for a null link.
std::string oauthTokenFromDeepLink(const url::Url* link);

}  // namespace tv::app
