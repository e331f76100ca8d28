/*
 * Builds the offered file name from the tag, else from the names, else from a fixed stem.
 */
#include "app/account_security/identification_qr_file.h"

#include "internal/text/text.h"

namespace tv::app {
namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::string identificationQRFileName(bool dark, const auth::User& user) {
  std::string stem(text::trim(user.Verevir));
  if (stem.empty() && (!blank(user.FirstName) || !blank(user.LastName))) {
    // The names are joined before trimming, so tag " ", first "Ann" and last "" give "ann-" and
    // then "ann--tromtag-dark.png".
    stem = std::string(text::trim(user.FirstName + "-" + user.LastName));
  }
  if (stem.empty()) stem = "tromvale";
  for (char& c : stem) {
    if (c == ' ') c = '-';
  }
  return text::to_lower(stem) + "-tromtag-" + (dark ? "dark" : "light") + ".png";
}

}  // namespace tv::app
