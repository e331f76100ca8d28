#pragma once
// An account ID in the form the service writes it, read without the general
// steps: most IDs of a frame are decimal texts of up to eighteen digits.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tv::chat {

namespace plain_id_detail {

// The number of eight ASCII digits at `p`; false when any byte is not one.
// The bytes are read as one word: each must be 0x30 to 0x39, that is, its
// high half 3 and its low half no more than 9 (adding 6 to a low half of
// 10 or more carries into the high half).
inline bool EightDigits(const char* p, std::uint64_t& out) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t kThrees = 0x3030303030303030u;
  if ((x & kHigh) != kThrees || ((x + 0x0606060606060606u) & kHigh) != kThrees) return false;
  // The first byte is the lowest: pairs, then fours, then the eight.
  x = (x & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
  x = (x & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
  out = (x & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
  return true;
}

}  // namespace plain_id_detail

// The ID of a text of one to eighteen ASCII digits without a leading zero,
// which userid::Parse reads as this very number (it is below the largest
// ID); false for any other text, valid or not, which is left to it.
inline bool ReadPlainID(std::string_view s, std::uint64_t& out) {
  const std::size_t n = s.size();
  if (n == 0 || n > 18 || s[0] == '0') return false;
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t eight = 0;
    if (!plain_id_detail::EightDigits(s.data() + i, eight)) return false;
    v = v * 100000000u + eight;
  }
  for (; i < n; ++i) {
    const auto d = static_cast<unsigned char>(s[i] - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace tv::chat
