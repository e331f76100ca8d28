#pragma once
// The name a saved identification QR code is offered under.
#include <string>
#include <string_view>

#include "controllers/Auth/user.h"

namespace tv::app {

// "<stem>-tromtag-dark.png" (or "-light"): the stem is the user's tag,
// trimmed; without one "<first>-<last>" trimmed when either name is there;
// else "tromvale". Blanks become "-" and the stem is lower-cased.
std::string identificationQRFileName(bool dark, const auth::User& user);

}  // namespace tv::app
