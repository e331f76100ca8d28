#pragma once
// Comparing and copying the few bytes of a JSON key, a frame type or a log
// line's parts without a call into the C library for each: at these sizes
// the call costs more than the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tv::text {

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

// Copies the first and the last word of n bytes (one word <= n <= two words):
// together they cover all n, overlapping in the middle.
template <class Word>
inline void CopyEnds(char* dst, const char* src, std::size_t n) {
  Word x = 0, y = 0;
  std::memcpy(&x, src, sizeof(Word));
  std::memcpy(&y, src + n - sizeof(Word), sizeof(Word));
  std::memcpy(dst, &x, sizeof(Word));
  std::memcpy(dst + n - sizeof(Word), &y, sizeof(Word));
}

// Copies n bytes from `src` to `dst` (not overlapping) in a few loads and
// stores of fixed size, the last ones overlapping what came before.
inline void CopyBytes(char* dst, const char* src, std::size_t n) {
  if (n >= 16) {
    std::uint64_t w[2];
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      std::memcpy(w, src + i, 16);
      std::memcpy(dst + i, w, 16);
    }
    std::memcpy(w, src + n - 16, 16);
    std::memcpy(dst + n - 16, w, 16);
  } else if (n >= 8) {
    CopyEnds<std::uint64_t>(dst, src, n);
  } else if (n >= 4) {
    CopyEnds<std::uint32_t>(dst, src, n);
  } else if (n != 0) {
    const char a = src[0], b = src[n / 2], c = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = c;
  }
}

// The byte order of `a` and `b` (negative, zero or positive), as
// std::string_view's compare gives it, for the same reason.
inline int CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  if (n >= 8) {
    for (std::size_t i = 0;; i += 8) {
      // The last eight bytes may overlap bytes already found equal.
      const std::size_t at = i + 8 < n ? i : n - 8;
      std::memcpy(&x, a.data() + at, 8);
      std::memcpy(&y, b.data() + at, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
      if (at == n - 8) break;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = static_cast<unsigned char>(a[i]);
      const auto q = static_cast<unsigned char>(b[i]);
      if (p != q) return p < q ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace tv::text
