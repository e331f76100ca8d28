#include "app/link_previews/tag_attributes.h"

#include <cstdint>

namespace tv::app::markup {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Keeps the first property, name and content attribute of a meta element:
// the attribute named page[nameFrom, nameTo), of the value page[valueFrom,
// valueTo) (where it has none, the empty one after its name). Positions,
// not spans: a span built to be passed went through memory, and its parts
// written one way and read back another held up every attribute.
void keep(const char* page, MetaSpans& meta, std::size_t nameFrom, std::size_t nameTo, std::size_t valueFrom, std::size_t valueTo) {
  // The three names differ in length.
  std::string_view want;
  Span* slot = nullptr;
  switch (nameTo - nameFrom) {
    case 4: want = "name", slot = &meta.nameAttr; break;
    case 7: want = "content", slot = &meta.content; break;
    case 8: want = "property", slot = &meta.property; break;
    default: return;
  }
  if (slot->present) return;
  // `want` is lower-case letters: a byte matches in either case.
  for (std::size_t k = 0; k < want.size(); ++k) {
    if ((page[nameFrom + k] | 0x20) != want[k]) return;
  }
  *slot = Span{valueFrom, valueTo, true};
}

}  // namespace

// An attribute is a name (which may start with '='), then, where '='
// follows (white space around it allowed), a value: quoted, or unquoted up
// to white space or '>'.
std::size_t readAttributes(std::string_view page, std::size_t i, MetaSpans* meta, bool& selfClosing) {
  const std::size_t n = page.size();
  for (;;) {
    // Between attributes.
    while (i < n && isSpace(page[i])) ++i;
    if (i == n) return npos;
    if (page[i] == '>') return i + 1;
    if (page[i] == '/') {
      // Self-closing where '>' follows at once; otherwise nothing.
      if (++i == n) return npos;
      if (page[i] == '>') {
        selfClosing = true;
        return i + 1;
      }
      continue;
    }
    const std::size_t nameFrom = i;
    if (page[i] == '=') ++i;
    while (i < n && !ends(page[i], kEndsAttributeName)) ++i;
    const std::size_t nameTo = i;
    while (i < n && isSpace(page[i])) ++i;
    if (i == n) return npos;
    if (page[i] != '=') {
      // No value: what follows is read as between attributes.
      if (meta) keep(page.data(), *meta, nameFrom, nameTo, nameTo, nameTo);
      continue;
    }
    ++i;
    while (i < n && isSpace(page[i])) ++i;
    if (i == n) return npos;
    const char c = page[i];
    if (c == '>') {
      if (meta) keep(page.data(), *meta, nameFrom, nameTo, nameTo, nameTo);
      return i + 1;
    }
    if (c == '"' || c == '\'') {
      const std::size_t close = page.find(c, i + 1);
      if (close == npos) return npos;
      if (meta) keep(page.data(), *meta, nameFrom, nameTo, i + 1, close);
      i = close + 1;
      continue;
    }
    const std::size_t valueFrom = i;
    // A value can be long: eight bytes at a time while none is white
    // space or '>' (or another byte below '!', read one at a time).
    while (i + 8 <= n) {
      const std::uint64_t word = words::at(page.data() + i);
      if (words::below(word, '!') | words::equal(word, '>')) break;
      i += 8;
    }
    while (i < n && !ends(page[i], kEndsValue)) ++i;
    if (i == n) return npos;
    if (meta) keep(page.data(), *meta, nameFrom, nameTo, valueFrom, i);
    if (page[i] == '>') return i + 1;
    ++i;
  }
}

}  // namespace tv::app::markup
