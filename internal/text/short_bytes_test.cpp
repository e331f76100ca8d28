#include "internal/text/short_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tv::text {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// Every length up to a few words, with one byte changed at every place to a
// byte below and above it (a NUL, a high byte that is negative as a char),
// and every prefix of the longer side: against string_view's own answers.
TEST(SameBytes, AgreesWithStringViewAtEveryLengthAndPlace) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string a = base.substr(0, n);
    for (std::size_t at = 0; at < n; ++at) {
      for (const char c : {'\0', '\x01', 'a', 'z', '\x7f', '\x80', '\xff'}) {
        std::string b = a;
        b[at] = c;
        const std::string_view x(a), y(b);
        ASSERT_EQ(SameBytes(x.data(), y.data(), n), x == y) << n << " " << at;
        ASSERT_EQ(sign(CompareBytes(x, y)), sign(x.compare(y))) << n << " " << at << " " << int(c);
        ASSERT_EQ(sign(CompareBytes(y, x)), sign(y.compare(x))) << n << " " << at << " " << int(c);
        // A second change after the first, the other way: only the first
        // difference may decide.
        for (std::size_t later = at + 1; later < n && later < at + 9; ++later) {
          std::string d = b;
          d[later] = static_cast<char>(c == '\0' ? '\xff' : '\0');
          const std::string_view z(d);
          ASSERT_EQ(sign(CompareBytes(x, z)), sign(x.compare(z))) << n << " " << at << " " << later;
          ASSERT_EQ(sign(CompareBytes(z, x)), sign(z.compare(x))) << n << " " << at << " " << later;
        }
      }
    }
    for (std::size_t m = 0; m <= 40; ++m) {
      const std::string b = base.substr(0, m);
      ASSERT_EQ(sign(CompareBytes(a, b)), sign(std::string_view(a).compare(b))) << n << " " << m;
    }
    const std::string withNul = a + std::string(1, '\0');
    ASSERT_LT(CompareBytes(a, withNul), 0);
    ASSERT_GT(CompareBytes(withNul, a), 0);
  }
}

// Every length, into a buffer whose bytes around the copy must stay as they
// were.
TEST(SameBytes, CopyBytesCopiesJustTheBytesAsked) {
  std::string src;
  for (int i = 0; i < 100; ++i) src.push_back(static_cast<char>('!' + i % 90));
  for (std::size_t n = 0; n <= 90; ++n) {
    std::string dst(120, '#');
    CopyBytes(dst.data() + 8, src.data() + 3, n);
    EXPECT_EQ(dst, std::string(8, '#') + src.substr(3, n) + std::string(112 - n, '#')) << n;
  }
}

}  // namespace
}  // namespace tv::text
