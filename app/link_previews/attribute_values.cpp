#include "app/link_previews/attribute_values.h"

#include <array>

#include "app/link_previews/markup_names.h"
#include "app/link_previews/page_reader.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {

using markup::normalized;

namespace {

constexpr std::array<unsigned char, 256> kChanges = [] {
  std::array<unsigned char, 256> table{};
  table['&'] = kReference;
  table['\r'] = table['\0'] = kBreak;
  for (std::size_t c = 0x80; c < table.size(); ++c) table[c] = kWide;
  return table;
}();

}  // namespace

unsigned changesIn(std::string_view raw) {
  unsigned changes = 0;
  for (const char c : raw) changes |= kChanges[static_cast<unsigned char>(c)];
  return changes;
}

std::string_view rewritten(std::string_view raw, unsigned changes, std::string& buffer) {
  std::string normalizedCopy;
  std::string_view value = changes & kBreak ? normalized(raw, normalizedCopy) : raw;
  if (changes & kReference) value = html::unescapeAttribute(value, buffer);
  // Decoding keeps valid UTF-8 valid (references are ASCII and become
  // whole characters), and so does replacing line breaks and NUL.
  if ((changes & kWide) && !text::valid_utf8(raw)) {
    buffer = text::to_valid_utf8(value);
    return buffer;
  }
  if (value.data() == normalizedCopy.data()) {
    buffer = std::move(normalizedCopy);
    return buffer;
  }
  return value;
}

std::string_view MetaContent::read(std::string& buffer) const {
  const unsigned changes = changesIn(raw_);
  return changes == 0 ? raw_ : rewritten(raw_, changes, buffer);
}

// Line breaks and NUL read the same for this (white space, and text), and
// so do bytes that are not UTF-8 (text): the value's own bytes serve.
bool MetaContent::holdsText(std::string& buffer) const { return html::attributeDecodesToText(raw_, buffer); }

}  // namespace tv::app
