#pragma once
// An account ID in the form the service writes it, read without the general
// steps: most IDs of a frame are decimal texts of up to eighteen digits.
#include <cstdint>
#include <string_view>

namespace tv::chat {

// The ID of a text of one to eighteen ASCII digits without a leading zero,
// which userid::Parse reads as this very number (it is below the largest
// ID); false for any other text, valid or not, which is left to it.
inline bool ReadPlainID(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 18 || s[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<unsigned char>(c - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace tv::chat
