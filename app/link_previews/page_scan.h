#pragma once
// Looking for bytes in a page as the page reader does, adding the bytes
// looked at to its count of steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/link_previews/markup_names.h"

namespace tv::app::markup {

// Whether `word` is written at `i`: compared here, as a call to compare
// the few bytes costs more than comparing them.
inline bool writtenAt(std::string_view page, std::size_t i, std::string_view word) {
  if (i + word.size() > page.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (page[i + k] != word[k]) return false;
  }
  return true;
}

// The first `c` at or after `from`, or npos.
inline std::size_t findByte(std::string_view page, char c, std::size_t from, std::size_t& steps) {
  const std::size_t n = page.size();
  // Markup repeated to make a reader work leaves a few bytes between one
  // '<' or '>' and the next: the next eight are looked at as one word
  // first, as a call to search them costs more than that.
  if (from + 8 <= n) {
    if (const std::uint64_t flags = words::equal(words::at(page.data() + from), c)) {
      const std::size_t at = from + words::first(flags);
      steps += at + 1 - from;
      return at;
    }
  }
  const std::size_t at = page.find(c, from);
  steps += (at == std::string_view::npos ? n : at + 1) - std::min(from, n);
  return at;
}

// The first `needle` at or after `from`, or npos: its first byte found as
// above, then the rest compared.
inline std::size_t findWord(std::string_view page, std::string_view needle, std::size_t from, std::size_t& steps) {
  for (;;) {
    const std::size_t at = findByte(page, needle[0], from, steps);
    if (at == std::string_view::npos) return at;
    if (writtenAt(page, at, needle)) {
      steps += needle.size() - 1;
      return at;
    }
    from = at + 1;
  }
}

}  // namespace tv::app::markup
