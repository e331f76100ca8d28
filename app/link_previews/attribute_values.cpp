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

// What the bytes of `raw` may change, a byte at a time.
unsigned changesInBytes(std::string_view raw) {
  unsigned changes = 0;
  for (const char c : raw) changes |= kChanges[static_cast<unsigned char>(c)];
  return changes;
}

// The same, eight bytes at a time, for a title or value that may be 64 KiB
// long. A flag set by a borrow only ever comes with an exact one of its
// kind.
[[gnu::noinline]] unsigned changesInWords(std::string_view raw) {
  std::uint64_t reference = 0, lineBreak = 0, wide = 0;
  std::size_t i = 0;
  for (; i + 8 <= raw.size(); i += 8) {
    const std::uint64_t word = markup::words::at(raw.data() + i);
    reference |= markup::words::equal(word, '&');
    lineBreak |= markup::words::equal(word, '\r') | markup::words::below(word, 1);
    wide |= word;
  }
  const unsigned changes = (reference != 0 ? kReference : 0) | (lineBreak != 0 ? kBreak : 0) |
                           ((wide & (markup::words::kOnes << 7)) != 0 ? kWide : 0);
  return changes | changesInBytes(raw.substr(i));
}

}  // namespace

unsigned changesIn(std::string_view raw) { return raw.size() < 32 ? changesInBytes(raw) : changesInWords(raw); }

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
