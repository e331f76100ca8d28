#pragma once
// Fast scans over string bytes for the reader and the writer: 16 bytes at a
// time with SSE2 where available, 8 at a time otherwise.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::json::detail {

inline bool swar_has_byte(std::uint64_t x, unsigned char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  std::uint64_t y = x ^ (ones * c);
  return ((y - ones) & ~y & (ones * 0x80)) != 0;
}

inline bool swar_has_low_or_high(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  // A byte below 0x20, or a byte with its high bit set.
  return (((x - ones * 0x20) & ~x) | x) & (ones * 0x80);
}

#if defined(__SSE2__)
// The bytes of `x` that the writer cannot copy as is, as a mask: control
// characters and non-ASCII bytes (below 0x20 as signed bytes), '"' and '&'
// (0x22 and 0x26, alike but for bit 2), '<' and '>' (0x3c and 0x3e, alike
// but for bit 1) and '\\'.
inline std::uint32_t escape_special_mask(__m128i x) {
  const __m128i m =
      _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                                _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26))),
                   _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3e)),
                                _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
}

#endif

// First byte in [p, end) that a string reader must look at: '"', '\\', a
// control character or a non-ASCII byte. Returns end when there is none.
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so "< 0x20" catches both
    // control characters and non-ASCII bytes.
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, bslash)),
                             _mm_cmplt_epi8(x, space));
    int mask = _mm_movemask_epi8(m);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (swar_has_byte(x, '"') || swar_has_byte(x, '\\') || swar_has_low_or_high(x)) break;
    p += 8;
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return end;
}

// First byte in [p, end) that the writer cannot copy as is: the above plus
// '<', '>' and '&'.
inline const char* find_escape_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const char* begin = p;
  while (end - p >= 16) {
    const std::uint32_t mask = escape_special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
  if (p != end && end - begin >= 16) {
    // The tail, as the last 16 bytes of the range (overlapping what was
    // already checked, which is masked off).
    const char* q = end - 16;
    const std::uint32_t mask = escape_special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))) >> (p - q);
    if (mask) return p + __builtin_ctz(mask);
    return end;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (swar_has_byte(x, '"') || swar_has_byte(x, '\\') || swar_has_byte(x, '<') || swar_has_byte(x, '>') ||
        swar_has_byte(x, '&') || swar_has_low_or_high(x)) {
      break;
    }
    p += 8;
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return end;
}

#if defined(__SSE2__)
// For a text of at most 22 bytes stored at the start of a 24-byte block
// that may be read whole: true when none of its bytes needs escaping.
inline bool short_text_is_plain(const char* block24, std::size_t len) {
  std::uint32_t mask = escape_special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block24)));
  if (len > 16) mask |= escape_special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block24 + 8))) << 8;
  return (mask & ((std::uint32_t{1} << len) - 1)) == 0;
}
#endif

}  // namespace tv::json::detail
