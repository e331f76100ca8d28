// Contacts: the reader of public user links.
#include "app/contacts/trom_uuid.h"

#include <re2/re2.h>

#include <mutex>
#include <utility>

#include "internal/text/text.h"

namespace tv::app {
namespace {

const RE2& profileLinkPattern() {
  static const RE2 pattern("/v/([^/]+)$");
  return pattern;
}

// Compiled when the program starts rather than on the first link.
[[maybe_unused]] const RE2& kProfileLinkPatternAtStart = profileLinkPattern();

}  // namespace

std::string ExtractTromUUID(std::string_view input) {
  std::string_view s = text::trim(input);
  if (auto cut = s.find_first_of("?#"); cut != std::string_view::npos) s = s.substr(0, cut);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::string segment;
  if (RE2::PartialMatch(s, profileLinkPattern(), &segment)) return segment;
  if (s.find_first_of("/ \t") == std::string_view::npos) return std::string(s);
  return {};
}

}  // namespace tv::app
