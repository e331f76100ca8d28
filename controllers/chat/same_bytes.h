#pragma once
// Comparing a short key with a known name of the same length, without a
// call into the C library for the handful of bytes a JSON key has.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tv::chat {

// Whether the n bytes at `a` and `b` are the same.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  if (n >= 8) {
    // Eight bytes at a time, the last eight overlapping what came before.
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    std::uint32_t p = 0, q = 0, r = 0, s = 0;
    std::memcpy(&p, a, 4);
    std::memcpy(&q, b, 4);
    std::memcpy(&r, a + n - 4, 4);
    std::memcpy(&s, b + n - 4, 4);
    return p == q && r == s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace tv::chat
