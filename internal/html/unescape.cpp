#include "internal/html/unescape.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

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

constexpr std::size_t hashOf(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h & (kSlots - 1);
}

// Each slot holds an index into the table plus one; 0 is an empty slot.
struct NameIndex {
  std::uint16_t slot[kSlots];
};

constexpr NameIndex makeIndex() {
  NameIndex index{};
  for (std::size_t e = 0; e < std::size(kEntities); ++e) {
    std::size_t at = hashOf(kEntities[e].name);
    while (index.slot[at] != 0) at = (at + 1) & (kSlots - 1);
    index.slot[at] = static_cast<std::uint16_t>(e + 1);
  }
  return index;
}

constexpr NameIndex kIndex = makeIndex();

const Entity* find(std::string_view name) {
  for (std::size_t at = hashOf(name);; at = (at + 1) & (kSlots - 1)) {
    const std::uint16_t e = kIndex.slot[at];
    if (e == 0) return nullptr;
    if (kEntities[e - 1].name == name) return &kEntities[e - 1];
  }
}

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at the start of `s` (s[0] is '&') into `out`;
// returns how many bytes of `s` it used (1 when it is no reference: the '&'
// itself is copied). In an attribute value a legacy name without ";" that
// is followed by "=" or a letter or digit is no reference.
std::size_t decodeOne(std::string_view s, std::string& out, bool attribute) {
  if (s.size() <= 1) {
    out += '&';
    return 1;
  }
  std::size_t i = 1;
  if (s[i] == '#') {
    if (s.size() <= 3) {
      out += '&';
      return 1;
    }
    ++i;
    bool hex = false;
    if (s[i] == 'x' || s[i] == 'X') {
      hex = true;
      ++i;
    }
    const std::size_t digitsFrom = i;
    std::uint32_t x = 0;
    while (i < s.size()) {
      int d = hex ? hexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
      if (d < 0) break;
      // Saturates: anything past U+10FFFF is replaced below.
      x = std::min<std::uint32_t>(x * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
      ++i;
    }
    if (i == digitsFrom) {
      out += '&';
      return 1;
    }
    if (i < s.size() && s[i] == ';') ++i;
    char32_t r = x;
    if (x >= 0x80 && x <= 0x9F) {
      r = kWindows1252[x - 0x80];
    } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
      r = 0xFFFD;
    }
    appendUtf8(out, r);
    return i;
  }
  while (i < s.size() && isAlnum(s[i])) ++i;
  if (i < s.size() && s[i] == ';') ++i;
  const std::string_view name = s.substr(1, i - 1);
  if (!name.empty()) {
    if (const Entity* e = find(name)) {
      if (attribute && name.back() != ';' && i < s.size() && s[i] == '=') {
        out.append(s.substr(0, i));
        return i;
      }
      appendUtf8(out, e->first);
      if (e->second) appendUtf8(out, e->second);
      return i;
    }
    // A legacy name may be followed by more letters: "&ampx" is "&x".
    std::size_t longest = std::min(name.size() - 1, kLongestWithoutSemicolon);
    if (attribute) longest = 0;  // the prefix is always followed by a letter or digit
    for (std::size_t j = longest; j > 1; --j) {
      if (const Entity* e = find(name.substr(0, j))) {
        appendUtf8(out, e->first);
        if (e->second) appendUtf8(out, e->second);
        return j + 1;
      }
    }
  }
  out.append(s.substr(0, i));
  return i;
}

std::string unescape(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;  // s[from..] is not in `out` yet
  while (from < s.size()) {
    const std::size_t amp = s.find('&', from);
    if (amp == std::string_view::npos) break;
    if (amp > from) out.append(s, from, amp - from);
    from = amp + decodeOne(s.substr(amp), out, attribute);
  }
  if (from < s.size()) out.append(s, from);
  return out;
}

}  // namespace

std::string unescapeString(std::string_view s) { return unescape(s, false); }

std::string unescapeAttribute(std::string_view s) { return unescape(s, true); }

}  // namespace tv::html
