#include "internal/html/unescape.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "internal/text/text.h"

namespace tv::html {
namespace {

// A name, with its ";" or without it for a legacy name, and the one or two (`second` not 0) characters it stands for.
struct Entity { std::string_view name; char32_t first, second; };

constexpr Entity kEntities[] = {
#include "internal/html/entities_table.inc"
};

// A name that is no entity reads as the longest legacy name it begins with: none longer is looked up.
constexpr std::size_t kLongestLegacyName = [] {
  std::size_t longest = 0;
  for (const Entity& e : kEntities) longest = e.name.back() == ';' ? longest : std::max(longest, e.name.size());
  return longest;
}();

const Entity* find(std::string_view name) {
  static const auto kByName = [] {
    std::unordered_map<std::string_view, const Entity*> byName;
    for (const Entity& e : kEntities) byName.emplace(e.name, &e);
    return byName;
  }();
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

// Numeric references to 0x80-0x9F name the characters Windows-1252 gives those bytes.
constexpr char32_t kWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                       0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int digitValue(char c, bool hex) {
  const int letter = c | 0x20;
  return c >= '0' && c <= '9' ? c - '0' : hex && letter >= 'a' && letter <= 'f' ? letter - 'a' + 10 : -1;
}

// A reference at the start of a text: `length` bytes (none where 0) standing for `first` and `second`.
struct Reference { std::size_t length = 0; char32_t first = 0, second = 0; };

// "&#" at the start of `s`, then decimal digits, or 'x' and hexadecimal ones, and ";" where it follows.
Reference numericAt(std::string_view s) {
  const bool hex = s.size() > 2 && (s[2] == 'x' || s[2] == 'X');
  const std::size_t digitsFrom = hex ? 3 : 2;
  std::size_t i = digitsFrom;
  char32_t value = 0;
  // Past U+10FFFF every value reads the same: no number of digits overflows.
  for (int d; i < s.size() && (d = digitValue(s[i], hex)) >= 0; ++i) value = std::min<char32_t>(value * (hex ? 16 : 10) + d, 0x110000);
  if (i == digitsFrom) return {};
  if (i < s.size() && s[i] == ';') ++i;
  if (value >= 0x80 && value <= 0x9F) return {i, kWindows1252[value - 0x80]};
  return {i, value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF ? U'\uFFFD' : value};
}

// '&' and a name at the start of `s`: its letters and digits, and the ";" after them.
Reference namedAt(std::string_view s, bool attribute) {
  std::size_t end = 1;
  while (end < s.size() && isAlnum(s[end])) ++end;
  const bool semicolon = end < s.size() && s[end] == ';';
  const std::string_view name = s.substr(1, end - 1 + semicolon);
  if (name.empty()) return {};
  if (const Entity* e = find(name)) {
    if (attribute && !semicolon && end < s.size() && s[end] == '=') return {};
    return {1 + name.size(), e->first, e->second};
  }
  // Only a legacy name begins a longer one, and a letter or digit after it leaves it text in an attribute.
  for (std::size_t size = std::min(name.size() - 1, kLongestLegacyName); size > 0 && !attribute; --size) {
    if (const Entity* e = find(name.substr(0, size))) return {1 + size, e->first, e->second};
  }
  return {};
}

// `s` decoded, after `out`.
std::string decode(std::string_view s, bool attribute, std::string out = {}) {
  for (std::size_t i = 0;;) {
    const std::size_t amp = std::min(s.find('&', i), s.size());
    out.append(s.substr(i, amp - i));
    if (amp == s.size()) return out;
    const std::string_view rest = s.substr(amp);
    const Reference r = rest.starts_with("&#") ? numericAt(rest) : namedAt(rest, attribute);
    if (r.length == 0) out += '&';
    if (r.first != 0) text::append_rune(out, r.first);
    if (r.second != 0) text::append_rune(out, r.second);
    i = amp + std::max<std::size_t>(r.length, 1);
  }
}

}  // namespace

void appendUnescapedString(std::string_view s, std::string& out) { out = decode(s, false, std::move(out)); }
std::string unescapeString(std::string_view s) { return decode(s, false); }
std::string unescapeAttribute(std::string_view s) { return decode(s, true); }

}  // namespace tv::html
