/*
 * Tests the account-ID readers through Parse, Text, both From overloads, Resolve and Decode. Cases
 * are tables of input and Want, and expect_result checks each result so that every failure also
 * carries ID 0. Decoded inputs come from json::decode or Decode, which keep numbers as literal
 * text, while built values come from json::Value constructors; comparing the two shows where
 * literal and native numbers are read differently. The Decode tests cover the trailing-value,
 * exact-number and depth-cap rules.
 */
#include "internal/userid/userid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/parse.h"
#include "internal/json/value.h"

namespace tv::userid {
namespace {

// Builds a number that keeps its literal text, as decoded JSON does, without the parser; the
// result is dereferenced directly, so each text given must be one number_literal accepts.
json::Value lit(std::string_view text) { return *json::Value::number_literal(text); }

// Uses plain json::decode rather than Decode, and records a failure without stopping, so the case
// still runs on whatever v holds.
json::Value parsed(std::string_view text) {
  json::Value v;
  Error e = json::decode(text, v);
  EXPECT_FALSE(e) << text << ": " << e.message();
  return v;
}

// What a read should give: an ID, or one of the shared errors.
struct Want {
  std::uint64_t id = 0;
  // When set, the read must fail with exactly this shared error, and id is then expected to be 0.
  const Error* err = nullptr;
};
const Want kInvalid{0, &invalid_error()};
const Want kConflict{0, &conflicting_error()};

// Checks both halves of IDResult: on an expected error the ID must also be 0, keeping the rule
// that id is 0 exactly when err is set.
void expect_result(const IDResult& got, const Want& want, const std::string& what) {
  if (want.err != nullptr) {
    EXPECT_TRUE(got.err.is(*want.err)) << what << ": got id " << got.id << " err '" << got.err.message() << "'";
    EXPECT_EQ(got.id, 0u) << what;
  } else {
    EXPECT_FALSE(got.err) << what << ": " << got.err.message();
    EXPECT_EQ(got.id, want.id) << what;
  }
}

TEST(UserID, ErrorTexts) {
  EXPECT_EQ(invalid_error().message(), "invalid user ID");
  EXPECT_EQ(conflicting_error().message(), "conflicting user ID representations");
}

// Each case goes through Parse alone; the 20-digit cases check that values past 64 bits are
// refused rather than wrapped, and the multibyte cases that only ASCII digits count.
TEST(UserID, ParseAcceptsOnlyCanonicalDecimalText) {
  struct Case {
    std::string text;
    Want want;
  };
  const std::vector<Case> cases = {
      {"1", {1}},
      {"12", {12}},
      {"9223372036854775807", {kMaxID}},
      // Beyond the exact range of a double: must not be rounded to ...992.
      {"9007199254740993", {9007199254740993ull}},
      {"9223372036854775808", kInvalid},   // 2^63
      {"18446744073709551615", kInvalid},  // 2^64 - 1, 20 digits
      {"12345678901234567890", kInvalid},  // 20 digits
      {"99999999999999999999", kInvalid},  // would overflow 64 bits
      {"0", kInvalid},
      {"00", kInvalid},
      {"007", kInvalid},
      {"+5", kInvalid},
      {"-5", kInvalid},
      {" 5", kInvalid},
      {"5 ", kInvalid},
      {"5\n", kInvalid},
      {"", kInvalid},
      {"1e3", kInvalid},
      {"1.0", kInvalid},
      {"0x10", kInvalid},
      {"\xd9\xa3", kInvalid},          // ARABIC-INDIC DIGIT THREE
      {"\xef\xbc\x95", kInvalid},      // FULLWIDTH DIGIT FIVE
      {std::string("5\0", 2), kInvalid},
  };
  // Parse receives the std::string as a string_view of its full size, so the embedded NUL is seen
  // rather than ending the text.
  for (const auto& c : cases) expect_result(Parse(c.text), c.want, "Parse(" + c.text + ")");
}

// Text has no floating step, so 9007199254740993 comes back as itself rather than rounded to a
// neighbour.
TEST(UserID, TextIsCanonical) {
  EXPECT_EQ(Text(1), "1");
  EXPECT_EQ(Text(kMaxID), "9223372036854775807");
  EXPECT_EQ(Text(9007199254740993ull), "9007199254740993");
}

// Covers each branch of From(json::Value): built signed, unsigned and double values, decoded
// literals, texts and non-numbers.
TEST(UserID, FromJSONValues) {
  // NaN and both infinities must fail the range test in from_double before any conversion to an
  // integer happens.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    json::Value v;
    Want want;
  };
  const std::vector<Case> cases = {
      {"built int 5", json::Value(5), {5}},
      {"built int64 max", json::Value(std::numeric_limits<std::int64_t>::max()), {kMaxID}},
      {"built int 0", json::Value(0), kInvalid},
      {"built int -1", json::Value(-1), kInvalid},
      {"built int64 min", json::Value(std::numeric_limits<std::int64_t>::min()), kInvalid},
      {"built uint 1", json::Value(std::uint64_t{1}), {1}},
      {"built uint 2^63-1", json::Value(std::uint64_t{kMaxID}), {kMaxID}},
      {"built uint 2^63", json::Value(std::uint64_t{kMaxID} + 1), kInvalid},
      {"built uint max", json::Value(std::numeric_limits<std::uint64_t>::max()), kInvalid},
      {"built uint 0", json::Value(std::uint64_t{0}), kInvalid},
      {"double 5.0", json::Value(5.0), {5}},
      {"double 5.5", json::Value(5.5), kInvalid},
      {"double 2^53-1", json::Value(9007199254740991.0), {9007199254740991ull}},
      {"double 2^53", json::Value(9007199254740992.0), kInvalid},
      {"double 1e19", json::Value(1e19), kInvalid},
      {"double 1e300", json::Value(1e300), kInvalid},
      {"double 0", json::Value(0.0), kInvalid},
      {"double -0", json::Value(-0.0), kInvalid},
      {"double -1", json::Value(-1.0), kInvalid},
      {"double 0.5", json::Value(0.5), kInvalid},
      {"double NaN", json::Value(nan), kInvalid},
      {"double +Inf", json::Value(inf), kInvalid},
      {"double -Inf", json::Value(-inf), kInvalid},
      {"literal 12", lit("12"), {12}},
      {"literal 9007199254740993", lit("9007199254740993"), {9007199254740993ull}},
      {"literal 2^63-1", lit("9223372036854775807"), {kMaxID}},
      {"literal 2^63", lit("9223372036854775808"), kInvalid},
      {"literal 0", lit("0"), kInvalid},
      {"literal -0", lit("-0"), kInvalid},
      {"literal -5", lit("-5"), kInvalid},
      {"literal 1.0", lit("1.0"), kInvalid},
      {"literal 1.50", lit("1.50"), kInvalid},
      {"literal 1E+2", lit("1E+2"), kInvalid},
      {"literal 5e0", lit("5e0"), kInvalid},
      {"text 12", json::Value("12"), {12}},
      {"text 9007199254740993", json::Value("9007199254740993"), {9007199254740993ull}},
      {"text blank around", json::Value(" 12 "), kInvalid},
      {"text empty", json::Value(""), kInvalid},
      {"null", json::Value(), kInvalid},
      {"true", json::Value(true), kInvalid},
      {"false", json::Value(false), kInvalid},
      {"list", json::Value::array({json::Value(1)}), kInvalid},
      {"object", json::Value::object({{"id", json::Value(1)}}), kInvalid},
      {"raw number", json::Value::raw("12"), kInvalid},
      {"raw text", json::Value::raw("\"12\""), kInvalid},
  };
  for (const auto& c : cases) expect_result(From(c.v), c.want, "From(" + c.name + ")");
}

// Exercises the template From, which picks its branch at compile time from the argument type, so
// these calls check the branch chosen as well as the range rules.
TEST(UserID, FromNativeValues) {
  expect_result(From(5), {5}, "int");
  expect_result(From(std::int32_t{7}), {7}, "int32");
  expect_result(From(std::int64_t{8}), {8}, "int64");
  expect_result(From(9L), {9}, "long");
  expect_result(From(std::numeric_limits<std::int64_t>::max()), {kMaxID}, "int64 max");
  expect_result(From(-3), kInvalid, "negative int");
  expect_result(From(0), kInvalid, "zero int");
  expect_result(From(10u), {10}, "unsigned");
  expect_result(From(std::uint32_t{4000000000u}), {4000000000ull}, "uint32 above int32");
  expect_result(From(std::uint64_t{kMaxID} + 1), kInvalid, "uint64 2^63");
  // Integers narrower than 32 bits are refused by type alone, even though 5 is in range.
  expect_result(From(std::int16_t{5}), kInvalid, "int16");
  expect_result(From(std::int8_t{5}), kInvalid, "int8");
  expect_result(From(std::uint16_t{5}), kInvalid, "uint16");
  expect_result(From(std::uint8_t{5}), kInvalid, "uint8");
  expect_result(From(true), kInvalid, "bool");
  // char and char32_t are integral types, but the character check comes first, so '5' is refused
  // rather than read as its code value.
  expect_result(From('5'), kInvalid, "char");
  expect_result(From(U'5'), kInvalid, "char32");
  expect_result(From(5.0f), {5}, "float 5");
  expect_result(From(5.5f), kInvalid, "float 5.5");
  expect_result(From(9007199254740991.0), {9007199254740991ull}, "double 2^53-1");
  expect_result(From(9007199254740992.0), kInvalid, "double 2^53");
  expect_result(From(5.0L), {5}, "long double 5");
  // Above 2^53 - 1, so refused by the bound whatever precision long double has.
  expect_result(From(9007199254740993.0L), kInvalid, "long double 2^53+1");
  expect_result(From(std::string("12")), {12}, "std::string");
  expect_result(From(std::string_view("13")), {13}, "string_view");
  // A string literal is a char array, not a char, so it converts to string_view and goes to Parse.
  expect_result(From("14"), {14}, "literal text");
  expect_result(From(std::optional<int>()), kInvalid, "absent optional");
  expect_result(From(std::optional<int>(15)), {15}, "present optional");
  expect_result(From(nullptr), kInvalid, "nullptr");
}

// Runs Resolve on decoded objects, where every number is a literal, so the plain key is read by
// Parse and IDs past 2^53 stay distinct.
TEST(UserID, ResolveChecksThatTwinsAgree) {
  struct Case {
    std::string json;
    Want want;
  };
  const std::vector<Case> cases = {
      {R"({"user_id":7})", {7}},
      {R"({"user_id":"7"})", {7}},
      {R"({"user_id_str":"5"})", {5}},
      {R"({"user_id":5,"user_id_str":"5"})", {5}},
      {R"({"user_id":"5","user_id_str":"5"})", {5}},
      // The twin wins only when both agree.
      {R"({"user_id":6,"user_id_str":"5"})", kConflict},
      {R"({"user_id":"6","user_id_str":"5"})", kConflict},
      // Two IDs a double cannot tell apart must still be told apart.
      {R"({"user_id":9007199254740992,"user_id_str":"9007199254740993"})", kConflict},
      {R"({"user_id":9007199254740993,"user_id_str":"9007199254740993"})", {9007199254740993ull}},
      // A twin must be a text.
      {R"({"user_id_str":5})", kInvalid},
      {R"({"user_id":5,"user_id_str":5})", kInvalid},
      {R"({"user_id_str":null})", kInvalid},
      // A plain key beside a twin must itself be a valid ID.
      {R"({"user_id":null,"user_id_str":"5"})", kInvalid},
      {R"({"user_id":"x","user_id_str":"5"})", kInvalid},
      {R"({"user_id":5.0,"user_id_str":"5"})", kInvalid},
      {R"({"user_id_str":"05"})", kInvalid},
      {R"({"user_id_str":""})", kInvalid},
      {R"({"user_id":0})", kInvalid},
      {R"({})", kInvalid},
      {R"({"other_id":5})", kInvalid},
      {R"([5])", kInvalid},
      {R"(5)", kInvalid},
  };
  // A non-object such as [5] or 5 yields no value for either key, so Resolve reports invalid.
  for (const auto& c : cases) expect_result(Resolve(parsed(c.json), "user_id"), c.want, c.json);
}

// Built records hold real doubles: 5.0 here passes from_double and agrees with "5", whereas the
// decoded {"user_id":5.0,...} above is the literal "5.0" and is refused.
TEST(UserID, ResolveReadsBuiltRecords) {
  json::Value rec = json::Value::record({{"user_id", json::Value(5.0)}, {"user_id_str", json::Value("5")}});
  expect_result(Resolve(rec, "user_id"), {5}, "record with double and twin");
  // Replacing the plain value with 6 leaves the twin at "5", so the same object now conflicts.
  rec.set("user_id", json::Value(std::uint64_t{6}));
  expect_result(Resolve(rec, "user_id"), kConflict, "record with disagreeing twin");
}

// Separates two trailing cases: a second complete value gives trailing_value_error, but text after
// the first value that does not form a value reports its own parse error, as "1 x" and "1 [" show.
TEST(UserID, DecodeRefusesASecondValueButReportsSyntaxErrorsAsThemselves) {
  struct Case {
    std::string name;
    std::string data;
    const Error* err;  // nullptr: success
  };
  const std::vector<Case> cases = {
      {"one value", "{\"a\":1}", nullptr},
      {"white space around", " \t\r\n[1] \n\t\r", nullptr},
      {"two numbers", "1 2", &json::trailing_value_error()},
      {"two objects", "{} {}", &json::trailing_value_error()},
      {"object then text", "{}\"x\"", &json::trailing_value_error()},
      {"stray character", "1 x", &json::parse_error(json::ParseCode::kUnexpectedCharacter)},
      {"cut second value", "1 [", &json::parse_error(json::ParseCode::kUnexpectedEnd)},
      {"broken second value", "{} {\"a\" 1}", &json::parse_error(json::ParseCode::kUnexpectedCharacter)},
      {"vertical tab is no white space", "1\v", &json::parse_error(json::ParseCode::kUnexpectedCharacter)},
      {"empty", "", &json::parse_error(json::ParseCode::kUnexpectedEnd)},
      {"broken first value", "{\"a\":}", &json::parse_error(json::ParseCode::kUnexpectedCharacter)},
  };
  for (const auto& c : cases) {
    // Starting from a non-null value makes the null-on-failure check meaningful.
    json::Value v = json::Value("stale");
    Error e = Decode(c.data, v);
    if (c.err == nullptr) {
      EXPECT_FALSE(e) << c.name << ": " << e.message();
    } else {
      EXPECT_TRUE(e.is(*c.err)) << c.name << ": got '" << e.message() << "'";
      EXPECT_TRUE(v.is_null()) << c.name;
    }
  }
}

// Decode keeps each number's literal text, trailing zeros and exponent case included, which From
// relies on to refuse "1.50" and "1E+2".
TEST(UserID, DecodeKeepsNumbersExact) {
  json::Value v;
  ASSERT_FALSE(Decode(R"({"id":9007199254740993,"amount":1.50,"n":1E+2})", v));
  EXPECT_EQ(v.get("id")->literal(), "9007199254740993");
  EXPECT_EQ(v.get("amount")->literal(), "1.50");
  EXPECT_EQ(v.get("n")->literal(), "1E+2");
}

// Exactly kMaxDepth nested arrays are accepted and kMaxDepth + 1 are refused with kTooDeep,
// pinning the boundary on both sides.
TEST(UserID, DecodeRefusesNestingBeyondTheCap) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  json::Value v;
  EXPECT_FALSE(Decode(nested(kMaxDepth), v));
  Error e = Decode(nested(kMaxDepth + 1), v);
  EXPECT_TRUE(e.is(json::parse_error(json::ParseCode::kTooDeep))) << e.message();
  // Far deeper input is refused the same way, without walking it.
  e = Decode(nested(1'000'000), v);
  EXPECT_TRUE(e.is(json::parse_error(json::ParseCode::kTooDeep))) << e.message();
}

}  // namespace
}  // namespace tv::userid
