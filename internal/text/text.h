#pragma once
// Text helpers shared by every subsystem. Texts are UTF-8 byte strings; where a
// helper has to read characters, a byte that does not start a valid UTF-8
// sequence reads as U+FFFD and counts one byte, as Go's decoder does, so the
// helpers agree with the peers written in Go.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tv::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';
inline constexpr char32_t kMaxRune = U'\U0010FFFF';

// One decoded character: its code point and how many bytes it took. An
// invalid or truncated sequence gives {kReplacementChar, 1}; an empty input
// gives {kReplacementChar, 0}.
struct Rune {
  char32_t value;
  std::size_t size;
};
Rune decode_rune(std::string_view s);
// The last character of `s`, decoded the same way.
Rune decode_last_rune(std::string_view s);

// Appends the UTF-8 form of `r`; surrogates and values beyond U+10FFFF are
// written as U+FFFD.
void append_rune(std::string& out, char32_t r);
// Writes `r` (a Unicode scalar value) as UTF-8 at `out`; the number of bytes
// written (1 to 4). Inline: decoders write a character at a time.
inline std::size_t encode_rune(char32_t r, char* out) noexcept {
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (r >> 18));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

bool valid_utf8(std::string_view s);
// A copy in which every byte that is not part of a valid sequence is U+FFFD
// (one replacement per byte).
std::string to_valid_utf8(std::string_view s);
// The same in place: a valid text is left as it is, uncopied.
void make_valid_utf8(std::string& s);
// The longest prefix of `s` that is at most `max_bytes` long and does not end
// inside a character. Bytes before the cut are kept as they are.
std::string_view cut_utf8(std::string_view s, std::size_t max_bytes);

// Unicode white space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0 and the separators of category Z.
constexpr bool is_space(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  if (r >= 0x2000 && r <= 0x200A) return true;
  switch (r) {
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}
// "Trimmed" everywhere in the program: leading and trailing Unicode white space
// removed.
std::string_view trim(std::string_view s);
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);
// The pieces of `s` between runs of Unicode white space, none of them empty.
std::vector<std::string_view> fields(std::string_view s);

// Simple Unicode case mappings. A text that is not valid UTF-8 gets U+FFFD in
// place of each invalid byte, except on the pure-ASCII path where nothing
// changes but the letters.
char32_t to_lower(char32_t r);
char32_t to_upper(char32_t r);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII-only case mapping, for protocol tokens (schemes, header names).
std::string ascii_lower(std::string_view s);

// Equal under simple Unicode case folding ("K" equals "k" and the Kelvin sign).
bool equal_fold(std::string_view a, std::string_view b);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool is_print(char32_t r);

// The `n` bytes (at most eight) at `p` as one word, the first byte lowest
// and the rest zero, loaded from those bytes alone: two halves that may
// overlap, so that nothing past them is read.
inline std::uint64_t bytes_as_word(const char* p, std::size_t n) {
  static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | std::uint64_t{high} << (8 * (n - 4));
  }
  if (n >= 2) {
    std::uint16_t low, high;
    std::memcpy(&low, p, 2);
    std::memcpy(&high, p + n - 2, 2);
    return low | std::uint64_t{high} << (8 * (n - 2));
  }
  return n == 1 ? static_cast<unsigned char>(p[0]) : 0;
}

}  // namespace tv::text
