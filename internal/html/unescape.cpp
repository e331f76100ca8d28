#include "internal/html/unescape.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "internal/text/text.h"

namespace tv::html {
namespace {

struct Entity {
  std::string_view name;
  char32_t first;
  char32_t second;
};

constexpr Entity kEntities[] = {
#include "internal/html/entities_table.inc"
};

// The longest legacy name that may stand without ";".
constexpr std::size_t kLongestWithoutSemicolon = 6;

constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The table's names by a hash of the name (open addressing, probed in
// order): a lookup compares one name or two instead of searching the table.
constexpr std::size_t kSlots = 8192;  // a power of two, well over twice the names
static_assert(std::size(kEntities) * 2 < kSlots && std::size(kEntities) < 0xFFFF);

// FNV-1a, taken a byte at a time so that a reference's name is hashed
// while it is read.
constexpr std::uint32_t kHashStart = 2166136261u;
constexpr std::uint32_t hashStep(std::uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }
constexpr std::uint32_t hashOf(std::string_view name) {
  std::uint32_t h = kHashStart;
  for (char c : name) h = hashStep(h, c);
  return h;
}

// Each slot holds an index into the table plus one; 0 is an empty slot.
struct NameIndex {
  std::uint16_t slot[kSlots];
};

constexpr NameIndex makeIndex() {
  NameIndex index{};
  for (std::size_t e = 0; e < std::size(kEntities); ++e) {
    std::size_t at = hashOf(kEntities[e].name) & (kSlots - 1);
    while (index.slot[at] != 0) at = (at + 1) & (kSlots - 1);
    index.slot[at] = static_cast<std::uint16_t>(e + 1);
  }
  return index;
}

constexpr NameIndex kIndex = makeIndex();

// The entity called `name`, whose hashOf() is `hash`.
const Entity* find(std::string_view name, std::uint32_t hash) {
  for (std::size_t at = hash & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const std::uint16_t e = kIndex.slot[at];
    if (e == 0) return nullptr;
    // A name is a few bytes: compared here, as a call to compare them
    // costs more than comparing them.
    const std::string_view candidate = kEntities[e - 1].name;
    if (candidate.size() != name.size()) continue;
    std::size_t k = 0;
    while (k < name.size() && name[k] == candidate[k]) ++k;
    if (k == name.size()) return &kEntities[e - 1];
  }
}


// The bytes of a reference's name: ASCII letters and digits.
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return table;
}();

bool isAlnum(char c) { return kNameByte[static_cast<unsigned char>(c)]; }

// The bytes a reference is written with after its '&': letters, digits, '#'
// and ';'.
constexpr std::array<bool, 256> kReferenceByte = [] {
  std::array<bool, 256> table = kNameByte;
  table['#'] = table[';'] = true;
  return table;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the text at a '&' reads as: `used` bytes of it stand for the
// characters `first` and `second` (0 when there is no second), or, where
// `first` is 0, for themselves (no reference).
struct Reference {
  std::size_t used;
  char32_t first = 0;
  char32_t second = 0;
};

// Appends what a reference stands for: an ASCII character by itself, any
// other as its UTF-8 bytes at once (a string's append costs about what
// adding one byte does).
void appendReference(std::string& out, const Reference& r) {
  if (r.first < 0x80 && r.second == 0) {
    out.push_back(static_cast<char>(r.first));
    return;
  }
  char bytes[8];
  std::size_t n = text::encode_rune(r.first, bytes);
  if (r.second != 0) n += text::encode_rune(r.second, bytes + n);
  out.append(bytes, n);
}

// The numeric reference at the start of `s` (s[0] is '&', s[1] is '#').
Reference numericAt(std::string_view s) {
  if (s.size() <= 3) return {1};
  std::size_t i = 2;
  const bool hex = s[i] == 'x' || s[i] == 'X';
  if (hex) ++i;
  const std::size_t digitsFrom = i;
  // Saturates: anything past U+10FFFF is replaced below.
  std::uint32_t x = 0;
  if (hex) {
    for (int d; i < s.size() && (d = hexValue(s[i])) >= 0; ++i) x = std::min<std::uint32_t>(x * 16 + d, 0x110000);
  } else {
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) x = std::min<std::uint32_t>(x * 10 + (s[i] - '0'), 0x110000);
  }
  if (i == digitsFrom) return {1};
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
// and a ";" after them, `used` bytes with the '&' (1 when there is none),
// and the entity of that name, or null.
struct Name {
  std::size_t used;
  const Entity* entity;
};

// Both are kept inline in the loops that run them once a '&': as calls, a
// page of meta contents of white space written twice reads about 10% slower.
[[gnu::always_inline]] inline Name nameAt(std::string_view s) {
  std::size_t i = 1;
  std::uint32_t h = kHashStart;
  while (i < s.size() && isAlnum(s[i])) h = hashStep(h, s[i++]);
  if (i < s.size() && s[i] == ';') h = hashStep(h, s[i++]);
  if (i == 1) return {1, nullptr};
  return {i, find(std::string_view(s.data() + 1, i - 1), h)};
}

// The reference at the start of `s` (s[0] is '&', and not looked at). In an
// attribute value a legacy name without ";" that is followed by "=" or a
// letter or digit is no reference.
[[gnu::always_inline]] inline Reference referenceAt(std::string_view s, bool attribute) {
  if (s.size() > 1 && s[1] == '#') return numericAt(s);
  const Name n = nameAt(s);
  const std::size_t i = n.used;
  if (i == 1) return {1};
  const std::string_view name(s.data() + 1, i - 1);
  if (const Entity* e = n.entity) {
    if (attribute && name.back() != ';' && i < s.size() && s[i] == '=') return {i};
    return {i, e->first, e->second};
  }
  // A legacy name may be followed by more letters: "&ampx" is "&x".
  // In an attribute value the prefix is always followed by a letter or digit.
  if (attribute) return {i};
  for (std::size_t j = std::min(name.size() - 1, kLongestWithoutSemicolon); j > 1; --j) {
    const std::string_view prefix = name.substr(0, j);
    if (const Entity* e = find(prefix, hashOf(prefix))) return {j + 1, e->first, e->second};
  }
  return {i};
}

// Appends `s` decoded to `out`, unless it holds no reference: false then,
// and `out` is left as it was. Its first '&' is at `amp`. Text that is no
// reference is copied with the text around it.
bool decode(std::string_view s, std::size_t amp, bool attribute, std::string& out) {
  std::size_t from = 0;  // s[from..] is not in `out` yet
  std::size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      ++i;
      continue;
    }
    const Reference r = referenceAt(std::string_view(s.data() + i, s.size() - i), attribute);
    if (r.first != 0) {
      if (i > from) out.append(s.data() + from, i - from);
      appendReference(out, r);
      from = i + r.used;
    }
    i += r.used;
  }
  if (from == 0) return false;
  if (from < s.size()) out.append(s.data() + from, s.size() - from);
  return true;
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
    const std::string_view rest = s.substr(i);
    Reference r{1};
    if (rest.size() > 1 && rest[1] == '#') {
      r = numericAt(rest);
    } else if (const Name n = nameAt(rest); n.entity) {
      r = {n.used, n.entity->first, n.entity->second};
    }
    // Where the whole name is no entity, text stays: the '&' itself, or
    // the letters after the legacy name it starts with.
    if (r.first == 0 || !spaces(r.first, r.second)) return true;
    i += r.used;
  }
  return false;
}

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
    const Reference r = i == aheadAt ? ahead : referenceAt(s.substr(i), true);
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
    // part of the name, the value is decoded once and read again.
    std::size_t end = from;
    while (end < s.size() && (isAlnum(s[end]) || s[end] == '#')) ++end;
    if (end < s.size() && s[end] == '&') {
      ahead = referenceAt(s.substr(end), true);
      aheadAt = end;
      if (ahead.first < 0x80 && kReferenceByte[ahead.first]) return decodesToText(unescape(s, true, buffer));
    }
    // Read in place: the byte before `from` stands for the '&' (it is not
    // looked at), and the name ends where it does in the decoded text.
    const Reference second = referenceAt(s.substr(from - 1), false);
    if (second.first == 0 || !spaces(second.first, second.second)) return true;
    i = from + second.used - 1;
  }
  return false;
}

std::string unescapeString(std::string_view s) { return unescape(s, false); }

std::string unescapeAttribute(std::string_view s) { return unescape(s, true); }

std::string_view unescapeAttribute(std::string_view s, std::string& buffer) { return unescape(s, true, buffer); }

}  // namespace tv::html
