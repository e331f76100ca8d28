#include "internal/html/unescape.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <iterator>

#include "internal/html/entity_index.h"
#include "internal/text/text.h"

namespace tv::html {
namespace {

using namespace entities;

constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// wordOf(name), where `readable` bytes from the name's start may be read:
// eight of them are loaded at once where there are; a shorter name near the
// end of its text is loaded from its own bytes.
[[gnu::always_inline]] inline std::uint64_t wordOf(std::string_view name, std::size_t readable) {
  const std::size_t n = name.size();
  if (readable >= 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data(), 8);
    return n >= 8 ? word : word & ((std::uint64_t{1} << (8 * n)) - 1);
  }
  return text::bytes_as_word(name.data(), n);
}

// The slot of the quiet entity called `name` (not empty) whose wordOf() is
// `word`, or null.
[[gnu::always_inline]] inline const QuietSlot* findQuietWord(std::string_view name, std::uint64_t word) {
  const QuietSlot& slot = kQuietIndex.slot[quietHash(word, name.size(), kQuietIndex.multiplier)];
  if (slot.word != word || slot.size != name.size()) return nullptr;
  if (name.size() > 8 && !same(kEntities[slot.entity - 1].name.substr(8), name.substr(8))) return nullptr;
  return &slot;
}

// The same, where `readable` bytes from the name's start may be read.
[[gnu::always_inline]] inline const QuietSlot* findQuiet(std::string_view name, std::size_t readable) {
  return findQuietWord(name, wordOf(name, readable));
}

// The entity called `name` (not empty), or null: the quiet ones, the
// commonest, first. `readable` bytes from the name's start may be read.
const Entity* find(std::string_view name, std::size_t readable) {
  const std::uint64_t word = wordOf(name, readable);
  if (const QuietSlot* q = findQuietWord(name, word)) return &kEntities[q->entity - 1];
  for (std::size_t at = nameHash(word, name.size());; at = (at + 1) & (kSlots - 1)) {
    const std::uint16_t e = kIndex.slot[at];
    if (e == 0) return nullptr;
    if (same(kEntities[e - 1].name, name)) return &kEntities[e - 1];
  }
}

// The bytes of a reference's name: ASCII letters and digits.
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return table;
}();

bool isAlnum(char c) { return kNameByte[static_cast<unsigned char>(c)]; }

// The value of each hexadecimal digit; -1 for any other byte.
constexpr std::array<signed char, 256> kHexValue = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) table['a' + c] = table['A' + c] = static_cast<signed char>(10 + c);
  return table;
}();

int hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// What the text at a '&' reads as: `used` bytes of it stand for the
// characters `first` and `second` (0 when there is no second), or, where
// `first` is 0, for themselves (no reference).
struct Reference {
  std::size_t used;
  char32_t first = 0;
  char32_t second = 0;
};

// Writes what a reference stands for at `out`: the position after it.
char* writeReference(char* out, const Reference& r) {
  if (r.first < 0x80 && r.second == 0) {
    *out = static_cast<char>(r.first);
    return out + 1;
  }
  out += text::encode_rune(r.first, out);
  if (r.second != 0) out += text::encode_rune(r.second, out);
  return out;
}

// The UTF-8 length of `c`.
constexpr std::size_t utf8Size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// No reference decodes to more than six bytes for every five it is written
// with: a named one is checked here, and a numeric one gives at most four
// bytes for at least four ("&#0;") and three for at least five.
constexpr bool decodesWithinASixthMore() {
  for (const Entity& e : kEntities) {
    const std::size_t written = e.name.size() + 1;
    const std::size_t decoded = utf8Size(e.first) + (e.second != 0 ? utf8Size(e.second) : 0);
    if (decoded * 5 > written * 6) return false;
  }
  return true;
}
static_assert(decodesWithinASixthMore());

// The value of a reference's digits, past U+10FFFF as 0x110000: any
// number of them (leading zeros count for nothing).
[[gnu::noinline]] std::uint32_t saturated(std::string_view digits, bool hex) {
  std::uint32_t x = 0;
  for (const char c : digits) x = std::min<std::uint32_t>(x * (hex ? 16 : 10) + static_cast<std::uint32_t>(hexValue(c)), 0x110000);
  return x;
}

// The numeric reference at the start of `s` (s[0] is '&', s[1] is '#').
[[gnu::always_inline]] inline Reference numericAt(std::string_view s) {
  if (s.size() <= 3) return {1};
  std::size_t i = 2;
  const bool hex = s[i] == 'x' || s[i] == 'X';
  if (hex) ++i;
  const std::size_t digitsFrom = i;
  // Read without a bound on each step, which would wait on every digit: a
  // number of more digits than a 32-bit one holds is read again below.
  std::uint32_t x = 0;
  if (hex) {
    for (int d; i < s.size() && (d = hexValue(s[i])) >= 0; ++i) x = x * 16 + static_cast<std::uint32_t>(d);
  } else {
    for (unsigned d; i < s.size() && (d = static_cast<unsigned char>(s[i]) - '0') <= 9; ++i) x = x * 10 + d;
  }
  if (i == digitsFrom) return {1};
  if (i - digitsFrom > (hex ? 7u : 9u)) x = saturated(s.substr(digitsFrom, i - digitsFrom), hex);
  if (i < s.size() && s[i] == ';') ++i;
  char32_t r = x;
  if (x >= 0x80 && x <= 0x9F) {
    r = kWindows1252[x - 0x80];
  } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
    r = 0xFFFD;
  }
  return {i, r};
}

// The whole name at the start of `s` (s[0] is '&'): its letters and digits
// and a ";" after them (empty when there are none).
// Both are kept inline in the loops that run them once a '&': as calls, a
// page of meta contents of white space written twice reads about 10% slower.
[[gnu::always_inline]] inline std::string_view nameAt(std::string_view s) {
  std::size_t i = 1;
  while (i < s.size() && isAlnum(s[i])) ++i;
  if (i < s.size() && s[i] == ';') ++i;
  return s.substr(1, i - 1);
}

// The longest legacy name that `name` begins with and is longer than, or
// null.
const Entity* longestLegacyPrefix(std::string_view name) {
  const auto c = static_cast<unsigned char>(name[0]);
  if (c >= 128) return nullptr;
  for (std::size_t k = kLegacyIndex.begin[c]; k < kLegacyIndex.begin[c + 1]; ++k) {
    const Entity& e = kEntities[kLegacyIndex.entity[k]];
    if (e.name.size() < name.size() && same(name.substr(0, e.name.size()), e.name)) return &e;
  }
  return nullptr;
}

// The reference called `name` (standing for `first` and `second`) at the
// start of `s`. In an attribute value a legacy name without ";" that is
// followed by "=" is no reference.
Reference named(std::string_view s, std::string_view name, char32_t first, char32_t second, bool attribute) {
  const std::size_t i = name.size() + 1;
  if (attribute && name.back() != ';' && i < s.size() && s[i] == '=') return {i};
  return {i, first, second};
}

// Whether "amp;", the commonest reference by far, follows s[0] (a '&', not
// looked at): its bytes compared as one word where eight can be read, no
// name's end looked for and looked up.
[[gnu::always_inline]] inline bool ampAt(std::string_view s) {
  constexpr std::uint64_t kAmp = entities::wordOf("amp;") << 8;
  if (s.size() < 8) return false;
  std::uint64_t word;
  std::memcpy(&word, s.data(), 8);
  return (word & 0xFFFFFFFF00u) == kAmp;
}

// The reference at the start of `s` (s[0] is '&', and not looked at). In an
// attribute value a legacy name that is followed by a letter or digit is no
// reference either.
[[gnu::always_inline]] inline Reference referenceAt(std::string_view s, bool attribute) {
  if (s.size() > 1 && s[1] == '#') return numericAt(s);
  const std::string_view name = nameAt(s);
  if (name.empty()) return {1};
  if (const Entity* e = find(name, s.size() - 1)) return named(s, name, e->first, e->second, attribute);
  // A legacy name may be followed by more letters: "&ampx" is "&x".
  // In an attribute value the prefix is always followed by a letter or digit.
  if (attribute) return {name.size() + 1};
  if (const Entity* e = longestLegacyPrefix(name)) return {e->name.size() + 1, e->first, e->second};
  return {name.size() + 1};
}

// The reference at the start of `s` as far as telling white space from text
// needs: numeric references and the names of quiet entities as
// referenceAt() reads them, and any other name as no reference. Such a name
// leaves text behind, decoded or not (a character that is neither white
// space nor can take part in a reference, or the letters after a legacy
// prefix, or the '&' itself), unless a second decoding reads it together
// with what follows.
[[gnu::always_inline]] inline Reference quietAt(std::string_view s, bool attribute) {
  if (s.size() > 1 && s[1] == '#') return numericAt(s);
  const std::string_view name = nameAt(s);
  if (name.empty()) return {1};
  if (const QuietSlot* q = findQuiet(name, s.size() - 1)) return named(s, name, q->first, q->second, attribute);
  return {name.size() + 1};
}

// What reading a value with quiet names alone relies on. Every entity that
// begins with a character a second decoding may read into a name is quiet,
// so a name read as no reference never joins the one before it. And no
// entity whose name may stand without ";" and that is not quiet begins the
// name of a quiet one, so a second decoding that reads such a name, left as
// written, together with letters after it does not read a quiet entity.
constexpr bool quietWhereReferenceByte() {
  for (const Entity& e : kEntities) {
    if (referenceByte(e.first) && !quiet(e)) return false;
  }
  return true;
}
static_assert(quietWhereReferenceByte());
constexpr bool noLegacyNameBeginsAQuietOne() {
  std::array<std::string_view, 64> quietNames{};
  std::size_t count = 0;
  for (const Entity& e : kEntities) {
    if (quiet(e)) quietNames[count++] = e.name;
  }
  for (const Entity& legacy : kEntities) {
    if (legacy.name.back() == ';' || quiet(legacy)) continue;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string_view name = quietNames[k];
      if (name.size() > legacy.name.size() && name.substr(0, legacy.name.size()) == legacy.name) return false;
    }
  }
  return true;
}
static_assert(noLegacyNameBeginsAQuietOne());

// Room for `s` decoded: no reference decodes to more than six bytes for
// every five. So while eight bytes are left to read, there is room for
// eight past what is written: a few bytes of text are copied as a word.
constexpr std::size_t roomFor(std::size_t size) { return size + size / 5 + 8; }

// Writes `s` decoded at `out` (room for it there) and gives its length, or
// 0 where it holds no reference. Its first '&' is at `amp`.
std::size_t decodeInto(std::string_view s, std::size_t amp, bool attribute, char* out) {
  char* w = out;
  std::size_t from = 0;  // s[from..] is not written yet
  std::size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      ++i;
      continue;
    }
    const Reference r = referenceAt(std::string_view(s.data() + i, s.size() - i), attribute);
    if (r.first != 0) {
      const std::size_t gap = i - from;
      if (gap > 8 || from + 8 > s.size()) {
        std::memcpy(w, s.data() + from, gap);
      } else if (gap != 0) {
        // What is written past the text is written over next.
        std::memcpy(w, s.data() + from, 8);
      }
      w = writeReference(w + gap, r);
      from = i + r.used;
    }
    i += r.used;
  }
  if (from == 0) return 0;
  if (from < s.size()) std::memcpy(w, s.data() + from, s.size() - from);
  return static_cast<std::size_t>(w + (s.size() - from) - out);
}

// Appends `s` decoded to `out`, unless it holds no reference: false then,
// and `out` is left as it was. Its first '&' is at `amp`. Decoded in place,
// or on the stack where it is short: appending each piece and character to
// the string costs more than reading them.
bool decode(std::string_view s, std::size_t amp, bool attribute, std::string& out) {
  constexpr std::size_t kShort = 64;
  if (s.size() <= kShort) {
    char buffer[roomFor(kShort)];
    const std::size_t size = decodeInto(s, amp, attribute, buffer);
    out.append(buffer, size);
    return size != 0;
  }
  const std::size_t start = out.size();
  out.resize(start + roomFor(s.size()));
  const std::size_t size = decodeInto(s, amp, attribute, out.data() + start);
  out.resize(start + size);
  return size != 0;
}

std::string unescape(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  if (!decode(s, s.find('&'), attribute, out)) out.assign(s);
  return out;
}

std::string_view unescape(std::string_view s, bool attribute, std::string& buffer) {
  const std::size_t amp = s.find('&');
  if (amp == std::string_view::npos) return s;
  buffer.clear();
  return decode(s, amp, attribute, buffer) ? std::string_view(buffer) : s;
}

}  // namespace

namespace {

// Whether the character `r` (with `second` after it, 0 for none) is white
// space.
bool spaces(char32_t r, char32_t second) { return text::is_space(r) && (second == 0 || text::is_space(second)); }

// Whether the text from `s[i]`, which holds no '&', holds a character
// that is not white space; where it is, sets `i` past it.
bool textAt(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c > ' ' || !text::is_space(c);
  }
  const text::Rune r = text::decode_rune(s.substr(i));
  i += r.size;
  return !text::is_space(r.value);  // U+FFFD for a byte that is not UTF-8: text
}

}  // namespace

bool decodesToText(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      if (textAt(s, i)) return true;
      continue;
    }
    const Reference r = quietAt(s.substr(i), false);
    if (r.first == 0 || !spaces(r.first, r.second)) return true;
    i += r.used;
  }
  return false;
}

namespace {

// attributeDecodesToText() in two passes: the first decoding, then the
// second over what it left.
bool decodedTwiceToText(std::string_view s, std::string& buffer) {
  // The first decoding, kept only as far as the second can read it: a
  // character that is neither white space, '&' nor a byte a reference is
  // written with is text whatever follows it, and white space only ends a
  // name, so a run of it is kept as one ' '. What is kept is no longer
  // than the value. Names that are no quiet entity are kept as written:
  // decoded, they give such a text character; as written, they stay text
  // through the second decoding (no such name that may stand without ";"
  // begins the name of a quiet one).
  buffer.resize(s.size());
  char* const start = buffer.data();
  char* out = start;
  // Keeps the character `c` at `out`; false where it is text.
  auto keep = [start](char32_t c, char*& at) {
    if (c == '&' || referenceByte(c)) {
      *at++ = static_cast<char>(c);
    } else if (!text::is_space(c)) {
      return false;
    } else if (at == start || at[-1] != ' ') {
      *at++ = ' ';
    }
    return true;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A '&' first: a value read here is mostly references, and a table's
    // load asked first, for the bytes of names as written, held up each of
    // them (a value of "&nbs&#112;" repeated read 12% faster so).
    if (c == '&') {
      const Reference r = quietAt(s.substr(i), true);
      if (r.first == 0) {
        // No reference: the '&' and its name, as written.
        if (r.used <= 8 && i + 8 <= s.size()) {
          // A word at once: what is kept never runs ahead of what is read.
          std::memcpy(out, s.data() + i, 8);
          out += r.used;
        } else {
          for (const char* from = s.data() + i; from < s.data() + i + r.used; ++from) *out++ = *from;
        }
        i += r.used;
        continue;
      }
      if (!keep(r.first, out) || (r.second != 0 && !keep(r.second, out))) return true;
      i += r.used;
    } else if (referenceByte(c)) {
      // Names and numbers, as written: their run at once.
      do {
        *out++ = s[i++];
      } while (i < s.size() && referenceByte(static_cast<unsigned char>(s[i])));
    } else if (c < 0x80) {
      if (!keep(c, out)) return true;
      ++i;
    } else {
      const text::Rune rune = text::decode_rune(s.substr(i));  // U+FFFD for a byte that is not UTF-8: text
      if (!keep(rune.value, out)) return true;
      i += rune.size;
    }
  }
  return decodesToText(std::string_view(start, out - start));
}

}  // namespace

bool attributeDecodesToText(std::string_view s, std::string& buffer) {
  // A reference of the first decoding read ahead, and where it stands.
  Reference ahead{1};
  std::size_t aheadAt = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      if (textAt(s, i)) return true;
      continue;
    }
    const Reference r = i == aheadAt ? ahead : ampAt(s.substr(i)) ? Reference{5, '&'} : quietAt(s.substr(i), true);
    std::size_t from;  // where the text after a '&' left by the first decoding starts
    if (r.first == 0) {
      from = i + 1;
    } else if (r.first == '&' && r.second == 0) {
      from = i + r.used;
    } else {
      if (!spaces(r.first, r.second)) return true;
      i += r.used;
      continue;
    }
    // The second decoding reads a reference from that '&'. Its name is the
    // value's own bytes up to the first that can be no part of one, or up
    // to a ';'. Where a '&' comes first that the first decoding turns into
    // part of the name, the value is read in two passes.
    // Read in place: the byte before `from` stands for the '&' (it is not
    // looked at). A name that ends with ';' reads nothing after it.
    const Reference second = quietAt(s.substr(from - 1), false);
    if (second.used == 1 || s[from + second.used - 2] != ';') {
      std::size_t end = from + second.used - 1;
      while (end < s.size() && (isAlnum(s[end]) || s[end] == '#')) ++end;
      if (end < s.size() && s[end] == '&') {
        ahead = ampAt(s.substr(end)) ? Reference{5, '&'} : quietAt(s.substr(end), true);
        aheadAt = end;
        if (referenceByte(ahead.first)) return decodedTwiceToText(s, buffer);
      }
    }
    if (second.first == 0 || !spaces(second.first, second.second)) return true;
    i = from + second.used - 1;
  }
  return false;
}

std::string unescapeString(std::string_view s) { return unescape(s, false); }

void appendUnescapedString(std::string_view s, std::string& out) {
  // A short text is read from its start: a call to find its first '&'
  // costs more than looking at its few bytes on the way.
  const std::size_t amp = s.size() <= 16 ? 0 : s.find('&');
  if (amp == std::string_view::npos || !decode(s, amp, false, out)) out.append(s);
}

namespace {

// A text's decoding is read a part at a time: this many bytes at least.
constexpr std::size_t kDecodedPart = 512;

// Whether decoding `s` may stop before s[p] and go on from there: no
// reference is written across it (the byte before it is none a reference
// is written with) and no character.
bool partsAt(std::string_view s, std::size_t p) {
  const auto before = static_cast<unsigned char>(s[p - 1]);
  const bool inReference = before == '&' || referenceByte(before);
  return !inReference && (static_cast<unsigned char>(s[p]) & 0xC0) != 0x80;
}

}  // namespace

bool TrimmedDecoding::add(std::string_view text, bool whole) {
  while (!known_ && decoded_ < text.size()) {
    // The first point past a part's length where decoding may stop; the
    // text's end where it is whole. Where there is none yet, the points
    // looked at are not looked at again.
    std::size_t end = std::max(scanned_, decoded_ + kDecodedPart);
    while (end < text.size() && !partsAt(text, end)) ++end;
    if (end >= text.size()) {
      if (!whole) {
        scanned_ = std::max(scanned_, text.size());
        return false;
      }
      end = text.size();
    }
    decodeUpTo(text, end);
  }
  return known_;
}

void TrimmedDecoding::decodeUpTo(std::string_view text, std::size_t end) {
  const std::size_t from = out_.size();
  appendUnescapedString(text.substr(decoded_, end - decoded_), out_);
  decoded_ = end;
  scanned_ = std::max(scanned_, end);
  if (!started_) {
    const std::string_view rest = text::trim_left(out_);
    out_.erase(0, out_.size() - rest.size());
    started_ = !out_.empty();
    solid_ = text::trim_right(out_).size();
  } else {
    const std::string_view added = text::trim_right(std::string_view(out_).substr(from));
    if (!added.empty()) solid_ = from + added.size();
  }
  known_ = solid_ >= want_;
}

std::string TrimmedDecoding::take() && {
  out_.resize(solid_);
  return std::move(out_);
}

std::string unescapeTrimmed(std::string_view s, std::size_t want) {
  TrimmedDecoding decoding(want);
  decoding.add(s, true);
  return std::move(decoding).take();
}

std::string unescapeAttribute(std::string_view s) { return unescape(s, true); }

std::string_view unescapeAttribute(std::string_view s, std::string& buffer) { return unescape(s, true, buffer); }

}  // namespace tv::html
