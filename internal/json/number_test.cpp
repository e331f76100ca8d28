#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/number.h"

namespace tv::json {
namespace {

TEST(Number, Grammar) {
  for (const char* ok : {"0", "-0", "1", "-1", "10", "1.5", "0.0", "1e5", "1E+5", "1e-5", "-0.5E-05", "123456789012345678901234567890"}) {
    EXPECT_TRUE(is_number_literal(ok)) << ok;
  }
  for (const char* bad : {"", "-", "+1", "01", "-01", "1.", ".1", "1e", "1e+", "1.e1", " 1", "1 ", "0x1", "NaN", "Infinity", "1_000"}) {
    EXPECT_FALSE(is_number_literal(bad)) << bad;
  }
}

struct IntCase {
  const char* text;
  std::optional<std::int64_t> i;
  std::optional<std::uint64_t> u;
};

TEST(Number, ExactIntegerConversions) {
  const std::vector<IntCase> cases = {
      {"0", 0, 0u},
      {"-0", 0, std::nullopt},
      {"42", 42, 42u},
      {"-42", -42, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"4.2", std::nullopt, std::nullopt},
      {"4.0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(literal_to_int64(c.text), c.i) << c.text;
    EXPECT_EQ(literal_to_uint64(c.text), c.u) << c.text;
  }
}

TEST(Number, LiteralToDouble) {
  EXPECT_EQ(*literal_to_double("1.5"), 1.5);
  EXPECT_EQ(*literal_to_double("1E+2"), 100.0);
  EXPECT_EQ(*literal_to_double("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(*literal_to_double("0.1"), 0.1);
  EXPECT_EQ(*literal_to_double("2.2250738585072014e-308"), 2.2250738585072014e-308);
  EXPECT_EQ(*literal_to_double("4.9e-324"), 4.9e-324);
  EXPECT_EQ(*literal_to_double("1.7976931348623157e308"), std::numeric_limits<double>::max());
  auto neg_zero = literal_to_double("-0");
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
  // Underflow reads as zero, overflow as nothing.
  for (const char* tiny : {"1e-400", "0.0000000000000000000000000000000000000000000001e-300", "-1e-999999999999"}) {
    auto d = literal_to_double(tiny);
    ASSERT_TRUE(d) << tiny;
    EXPECT_EQ(*d, 0.0) << tiny;
  }
  EXPECT_TRUE(std::signbit(*literal_to_double("-1e-400")));
  for (const char* huge : {"1e309", "-1e400", "1000000000000000000000e300", "1e99999999999999999999"}) {
    EXPECT_FALSE(literal_to_double(huge)) << huge;
  }
  EXPECT_FALSE(literal_to_double("abc"));
  EXPECT_FALSE(literal_to_double("1,5"));
}

TEST(Number, JsonFormOfDoubles) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {1000000.0, "1000000"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {0.00000099, "9.9e-7"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1, "0.1"},
      {100.5, "100.5"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& [d, s] : cases) EXPECT_EQ(format_double_json(d), s) << s;
}

TEST(Number, ShortestFormReadsBackExactly) {
  // A spread of doubles: every written form must read back bit for bit.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    std::memcpy(&d, &x, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string s = format_double_json(d);
    ASSERT_TRUE(is_number_literal(s)) << s;
    auto back = literal_to_double(s);
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(std::memcmp(&*back, &d, sizeof d), 0) << s;
  }
}

}  // namespace
}  // namespace tv::json
