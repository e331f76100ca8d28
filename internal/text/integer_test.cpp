#include "internal/text/integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tv::text {
namespace {

TEST(Integer, SignedGrammarAndRange) {
  struct Case {
    std::string_view in;
    IntStatus status;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0", IntStatus::kOk, 0},
      {"-0", IntStatus::kOk, 0},
      {"+7", IntStatus::kOk, 7},
      {"007", IntStatus::kOk, 7},
      {"9223372036854775807", IntStatus::kOk, INT64_MAX},
      {"-9223372036854775808", IntStatus::kOk, INT64_MIN},
      {"9223372036854775808", IntStatus::kRange, INT64_MAX},
      {"-9223372036854775809", IntStatus::kRange, INT64_MIN},
      {"99999999999999999999999", IntStatus::kRange, INT64_MAX},
      {"-99999999999999999999999", IntStatus::kRange, INT64_MIN},
      {"", IntStatus::kSyntax, 0},
      {"+", IntStatus::kSyntax, 0},
      {"-", IntStatus::kSyntax, 0},
      {"+-1", IntStatus::kSyntax, 0},
      {"--1", IntStatus::kSyntax, 0},
      {" 1", IntStatus::kSyntax, 0},
      {"1 ", IntStatus::kSyntax, 0},
      {"1.0", IntStatus::kSyntax, 0},
      {"1e3", IntStatus::kSyntax, 0},
      {"1_000", IntStatus::kSyntax, 0},
      {"0x1f", IntStatus::kSyntax, 0},
      {"99999999999999999999x", IntStatus::kSyntax, 0},
      {"\xd9\xa1", IntStatus::kSyntax, 0},  // ARABIC-INDIC DIGIT ONE is not a digit here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    IntParse<std::int64_t> r = parse_integer<std::int64_t>(c.in);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(parse_int<std::int64_t>(c.in).has_value(), c.status == IntStatus::kOk);
  }
}

TEST(Integer, NarrowAndUnsignedTypes) {
  EXPECT_EQ(parse_int<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parse_integer<std::uint16_t>("65536").status, IntStatus::kRange);
  EXPECT_EQ(parse_integer<std::uint16_t>("65536").value, 65535);
  EXPECT_EQ(parse_int<std::int8_t>("-128"), -128);
  EXPECT_EQ(parse_integer<std::int8_t>("128").value, 127);
  EXPECT_EQ(parse_int<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551616").status, IntStatus::kRange);
  // An unsigned type takes no sign at all.
  EXPECT_EQ(parse_integer<std::uint64_t>("+1").status, IntStatus::kSyntax);
  EXPECT_EQ(parse_integer<std::uint64_t>("-0").status, IntStatus::kSyntax);
}

TEST(Integer, CanonicalForm) {
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},          {"42", 42},          {"-42", -42},
      {"-9223372036854775808", INT64_MIN},    {"9223372036854775807", INT64_MAX},
      {"-0", std::nullopt}, {"042", std::nullopt}, {"+42", std::nullopt}, {"00", std::nullopt},
      {"-042", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_canonical_int<std::int64_t>(c.in), c.want) << c.in;
  EXPECT_EQ(parse_canonical_int<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(parse_canonical_int<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

}  // namespace
}  // namespace tv::text
