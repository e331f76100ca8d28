#pragma once
// Where the text of a raw-text or script element ends: the page's bytes up
// to the element's end tag are text, whatever markup they hold.
#include <cstddef>
#include <string_view>

#include "app/link_previews/markup_names.h"

namespace tv::app::markup {

// Whether `word` (lower-case) in any case, then white space, '/' or '>',
// is written at `at`.
inline bool namedAt(std::string_view page, std::size_t at, std::string_view word) {
  const std::size_t after = at + word.size();
  if (after >= page.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(page[at + k]) != word[k]) return false;
  }
  return isSpace(page[after]) || page[after] == '/' || page[after] == '>';
}

// Whether "</" at `at` in `page` begins the end tag of `name` (lower-case).
// Inline: a page of near misses asks it at every "</".
inline bool closesRawText(std::string_view page, std::size_t at, std::string_view name) {
  return at + 1 < page.size() && page[at + 1] == '/' && namedAt(page, at + 2, name);
}

// Where a script's text that starts at `i` ends: at its end tag, which
// inside "<!--" ... "-->" does not count after a nested "<script"; the
// page's end where there is none. Adds the bytes looked at to `steps`.
std::size_t scriptEnd(std::string_view page, std::size_t i, std::size_t& steps);

}  // namespace tv::app::markup
