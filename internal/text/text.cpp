#include "internal/text/text.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

namespace tv::text {
namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The index of the first byte at or after `i` that is not ASCII, or the
// size: text is mostly ASCII, and is looked through eight bytes at a time.
std::size_t ascii_end(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

Rune decode_rune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // Second-byte bounds per lead byte reject overlong forms, surrogates and
  // code points above U+10FFFF.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return {kReplacementChar, 1};
  r = (r << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < need; ++i) {
    if (i >= n || !is_cont(p[i])) return {kReplacementChar, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, need};
}

Rune decode_last_rune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t end = s.size();
  if (p[end - 1] < 0x80) return {p[end - 1], 1};
  // Look back at most three bytes for a lead byte, then check that the
  // sequence it starts ends exactly at the end.
  std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && is_cont(p[start])) --start;
  Rune r = decode_rune(s.substr(start));
  if (start + r.size != end) return {kReplacementChar, 1};
  return r;
}

void append_rune(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while ((i = ascii_end(s, i)) < s.size()) {
    Rune r = decode_rune(s.substr(i));
    if (r.size == 1) return false;  // multi-byte leads never decode to one byte
    i += r.size;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t kept = 0;  // s[kept, i) is valid and not in `out` yet
  std::size_t i = 0;
  while ((i = ascii_end(s, i)) < s.size()) {
    Rune r = decode_rune(s.substr(i));
    if (r.size == 1) {
      out.append(s.substr(kept, i - kept));
      append_rune(out, kReplacementChar);
      kept = i + 1;
    }
    i += r.size;
  }
  out.append(s.substr(kept));
  return out;
}

void make_valid_utf8(std::string& s) {
  if (!valid_utf8(s)) s = to_valid_utf8(s);
}

std::string_view cut_utf8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Find where the character that holds byte `max_bytes` starts; if it is a
  // valid sequence that crosses the cut, cut before it.
  std::size_t lim = max_bytes >= 3 ? max_bytes - 3 : 0;
  std::size_t start = max_bytes;
  while (start > lim && is_cont(static_cast<unsigned char>(s[start]))) --start;
  if (start == max_bytes) return s.substr(0, max_bytes);
  Rune r = decode_rune(s.substr(start));
  if (r.size > 1 && start + r.size > max_bytes) return s.substr(0, start);
  return s.substr(0, max_bytes);
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {  // an ASCII byte is a whole character; past ' ' none is a space
      if (c > ' ' || !is_space(c)) break;
      s.remove_prefix(1);
      continue;
    }
    Rune r = decode_rune(s);
    if (r.size == 1 && r.value == kReplacementChar) break;
    if (!is_space(r.value)) break;
    s.remove_prefix(r.size);
  }
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {  // an ASCII byte is a whole character; past ' ' none is a space
      if (c > ' ' || !is_space(c)) break;
      s.remove_suffix(1);
      continue;
    }
    Rune r = decode_last_rune(s);
    if (r.size == 1 && r.value == kReplacementChar) break;
    if (!is_space(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  // Most texts start and end with an ASCII byte past the blank, which is no
  // white space: nothing to trim.
  auto solid = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!s.empty() && solid(s.front()) && solid(s.back())) return s;
  return trim_right(trim_left(s));
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_field = false;
  while (i < s.size()) {
    const Rune r = decode_rune(s.substr(i));
    // An invalid byte is not white space: it belongs to a field.
    const bool space = !(r.size == 1 && r.value == kReplacementChar) && is_space(r.value);
    if (space && in_field) {
      out.push_back(s.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += r.size;
  }
  if (in_field) out.push_back(s.substr(start));
  return out;
}

char32_t to_lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

char32_t to_upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}

namespace {

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string map_runes(std::string_view s, char32_t (*fn)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    Rune r = decode_rune(s.substr(i));
    append_rune(out, fn(r.value));
    i += r.size;
  }
  return out;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string to_lower(std::string_view s) {
  if (all_ascii(s)) return ascii_lower(s);
  return map_runes(s, static_cast<char32_t (*)(char32_t)>(&to_lower));
}

std::string to_upper(std::string_view s) {
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  return map_runes(s, static_cast<char32_t (*)(char32_t)>(&to_upper));
}

namespace {

char32_t fold(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

}  // namespace

bool equal_fold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    Rune ra = decode_rune(a);
    Rune rb = decode_rune(b);
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
    if (ra.value == rb.value) continue;
    if (fold(ra.value) != fold(rb.value)) return false;
  }
  return a.empty() && b.empty();
}

bool is_print(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > kMaxRune) return false;
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace tv::text
