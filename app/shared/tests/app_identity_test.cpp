/*
 * Tests the payload helpers as tables of cases, each run under SCOPED_TRACE so a failure names its
 * case. An input is either decoded from text by `parsed`, which keeps a number's literal, or built
 * directly as a json::Value, and the two forms often give different results. A missing member is
 * an empty optional, which `ptr` turns into a null pointer, so each helper is checked on absent,
 * null and wrongly typed values as well as good ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/app_identity.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

// A failed decode fails the test through EXPECT_FALSE on the returned error, but the value is
// still returned as decode left it, so the case runs on.
json::Value parsed(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

// A case value: nullopt stands for a missing member.
using Input = std::optional<json::Value>;
// Keeps "absent" (a null pointer) apart from a JSON null, which is a real value behind a pointer.
const json::Value* ptr(const Input& in) { return in ? &*in : nullptr; }

// Absent and null both give "<nil>". A decoded number keeps its literal, so "1.50" stays "1.50",
// while a built 42.0 is written "42". Objects and lists come back as their JSON text, so {} is
// "{}" and not empty.
TEST(PayloadHelpers, DefaultText) {
  struct Case {
    std::string name;
    Input v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "<nil>"},
      {"null", json::Value(), "<nil>"},
      {"text kept with blanks", json::Value(" a "), " a "},
      {"decoded number keeps its literal", parsed("1.50"), "1.50"},
      {"decoded big integer", parsed("18446744073709551616"), "18446744073709551616"},
      {"built int", json::Value(-42), "-42"},
      {"built unsigned", json::Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"built double", json::Value(1.5), "1.5"},
      {"built whole double", json::Value(42.0), "42"},
      {"true", json::Value(true), "true"},
      {"false", json::Value(false), "false"},
      {"empty object is not empty text", parsed("{}"), "{}"},
      {"list", parsed("[1,\"a\"]"), "[1,\"a\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultText(ptr(c.v)), c.want);
  }
}

// Each text is trimmed before it is judged, so " 7 " gives "7". Blank text, lower-case "null" and
// "<nil>" are skipped, but "NULL" is kept. A non-text value such as false counts by its text, and
// an empty string means nothing was usable.
TEST(PayloadHelpers, FirstNonEmptyString) {
  struct Case {
    std::string name;
    std::vector<Input> values;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"skips absent, blanks and null text", {std::nullopt, json::Value("   "), json::Value("null"), json::Value(" 7 ")}, "7"},
      {"only lower-case null is skipped", {json::Value(), json::Value("NULL")}, "NULL"},
      {"text <nil> is skipped", {json::Value("<nil>"), json::Value("x")}, "x"},
      {"decoded number", {parsed("12")}, "12"},
      {"false is a value", {json::Value(false)}, "false"},
      {"first wins", {json::Value("a"), json::Value("b")}, "a"},
      {"nothing usable", {std::nullopt, json::Value(), json::Value("")}, ""},
      {"no values", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const json::Value*> ptrs;
    for (const auto& v : c.values) ptrs.push_back(ptr(v));
    EXPECT_EQ(firstNonEmptyString(ptrs), c.want);
  }
  // The pointer list can also be written inline; the null pointer in the middle is skipped like an
  // absent value, and " z " is trimmed to "z".
  const json::Value a("  "), b(" z ");
  EXPECT_EQ(firstNonEmptyString({&a, nullptr, &b}), "z");
}

// Text is trimmed, and a decoded number keeps every digit, even the 22 digits that no 64-bit
// integer holds. Absent, null and empty text give "", and a boolean gives its text.
TEST(PayloadHelpers, NormalizeChannelIDStr) {
  struct Case {
    std::string name;
    Input v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, ""},
      {"null", json::Value(), ""},
      {"text trimmed", json::Value(" 15 "), "15"},
      {"decoded number", parsed("15"), "15"},
      {"decoded number keeps digits", parsed("1234567890123456789012"), "1234567890123456789012"},
      {"built int", json::Value(42), "42"},
      {"empty text", json::Value(""), ""},
      {"boolean", json::Value(true), "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeChannelIDStr(ptr(c.v)), c.want);
  }
}

// Only a list gives a non-empty view. An object with two members and the text "a,b" both give 0.
TEST(PayloadHelpers, ToAnySliceViewsListsOnly) {
  struct Case {
    std::string name;
    Input v;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, 0},
      {"null", json::Value(), 0},
      {"text", json::Value("a,b"), 0},
      {"number", parsed("3"), 0},
      {"boolean", json::Value(true), 0},
      {"object", parsed(R"({"a":1,"b":2})"), 0},
      {"empty list", parsed("[]"), 0},
      {"built list of texts", json::Value::array({"a", "b", "c"}), 3},
      {"decoded mixed list", parsed(R"([1,"x",null,{}])"), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toAnySlice(ptr(c.v)).size(), c.want);
  }
  // The view is of the list itself, not of a copy.
  json::Value list = json::Value::array({1, 2});
  // Equal data pointers show that the view aliases the list's own items, so it must not outlive
  // the value it views.
  EXPECT_EQ(toAnySlice(&list).data(), list.items().data());
}

TEST(PayloadHelpers, DeepCopyMap) {
  // Built numbers come back as decoded numbers; nested values are new.
  json::Value src = json::Value::object({{"n", 5}, {"inner", json::Value::object({{"k", "v"}})},
                                         {"list", json::Value::array({1.5})}});
  // A built 5 compares equal to the number literal "5" in the copy.
  json::Value copy = deepCopyMap(&src);
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(copy["n"], *json::Value::number_literal("5"));
  EXPECT_EQ(copy["list"], json::Value::array({*json::Value::number_literal("1.5")}));
  // Changing the nested object and list of the copy must leave src unchanged, which shows that
  // nested values are not shared.
  copy["inner"].set("k", "changed");
  copy["list"].push_back(2);
  EXPECT_EQ(src["inner"]["k"], json::Value("v"));
  EXPECT_EQ(src["list"].size(), 1u);

  // A record comes back as a map with the same members.
  json::Value rec = json::Value::record({{"b", 1}, {"a", "x"}});
  json::Value recCopy = deepCopyMap(&rec);
  EXPECT_TRUE(recCopy.is_map());
  // The expected text lists "a" before "b", although the record was built with "b" first.
  EXPECT_EQ(json::to_json(recCopy).value_or(""), R"({"a":"x","b":1})");

  // Not an object: a new empty object.
  for (const Input& in : std::vector<Input>{std::nullopt, json::Value(), parsed("[1]"), json::Value("x")}) {
    json::Value out = deepCopyMap(ptr(in));
    EXPECT_TRUE(out.is_object());
    EXPECT_EQ(out.size(), 0u);
  }

  // An object that cannot be written (NaN) is handed back as it is.
  json::Value nan = json::Value::object({{"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 1}});
  json::Value nanCopy = deepCopyMap(&nan);
  EXPECT_EQ(nanCopy["y"], json::Value(1));
  // value_or(0) would give 0, not NaN, so isnan shows that the NaN member itself came back.
  EXPECT_TRUE(std::isnan(nanCopy["x"].as_double().value_or(0)));
}

// Text is trimmed and compared case-insensitively: "YES ", "True" and "1" are true, but "on" and
// "2" are not. A decoded integer is true when nonzero, while 1.5 and anything beyond int64 are
// false. A built double is true only when it is whole and nonzero (3.0 yes, 0.5 no), and an
// unsigned 2^63 is false because it lies above int64. Objects and lists are always false.
TEST(PayloadHelpers, BoolValue) {
  struct Case {
    std::string name;
    Input v;
    bool want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, false},
      {"null", json::Value(), false},
      {"true", json::Value(true), true},
      {"false", json::Value(false), false},
      {"text YES with blank", json::Value("YES "), true},
      {"text True", json::Value("True"), true},
      {"text 1", json::Value("1"), true},
      {"text on", json::Value("on"), false},
      {"text 2", json::Value("2"), false},
      {"decoded 2", parsed("2"), true},
      {"decoded 0", parsed("0"), false},
      {"decoded 1.5 is no integer", parsed("1.5"), false},
      {"decoded out of range", parsed("9223372036854775808"), false},
      {"built float 0.0", json::Value(0.0), false},
      {"built float 0.5", json::Value(0.5), false},
      {"built float 3.0", json::Value(3.0), true},
      {"built int -1", json::Value(-1), true},
      {"built unsigned above int64", json::Value(std::uint64_t{1} << 63), false},
      {"object", parsed(R"({"a":true})"), false},
      {"list", parsed("[true]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolValue(ptr(c.v)), c.want);
  }
}

// Keys are tried in order, and the first one held, by itself or by its "_str" twin, decides even
// when its value is empty or zero; for example "author_id":0 gives 0 and user_id 5 is never read.
// When a number and its twin disagree (6 against "5"), the result is 0. Negative, non-numeric,
// null, or above INT64_MAX also gives 0.
TEST(PayloadHelpers, AccountReference) {
  struct Case {
    std::string name;
    std::string object;
    std::vector<std::string_view> keys;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"twin alone", R"({"user_id_str":"9"})", {"user_id"}, 9},
      {"number", R"({"user_id":12})", {"user_id"}, 12},
      {"quoted number", R"({"user_id":"12"})", {"user_id"}, 12},
      {"first held key decides though empty", R"({"author_id":"","user_id":5})", {"author_id", "user_id"}, 0},
      {"first held key decides though zero", R"({"author_id":0,"user_id":5})", {"author_id", "user_id"}, 0},
      {"later key when the first is missing", R"({"user_id":5})", {"author_id", "user_id"}, 5},
      {"twin of the first key counts as held", R"({"author_id_str":"7","user_id":5})", {"author_id", "user_id"}, 7},
      {"conflicting forms", R"({"user_id":6,"user_id_str":"5"})", {"user_id"}, 0},
      {"agreeing forms", R"({"user_id":5,"user_id_str":"5"})", {"user_id"}, 5},
      {"invalid text", R"({"user_id":"abc"})", {"user_id"}, 0},
      {"negative", R"({"user_id":-4})", {"user_id"}, 0},
      {"largest ID", R"({"user_id":9223372036854775807})", {"user_id"}, INT64_MAX},
      {"beyond the largest ID", R"({"user_id":9223372036854775808})", {"user_id"}, 0},
      {"null", R"({"user_id":null})", {"user_id"}, 0},
      {"none held", R"({"other":1})", {"user_id"}, 0},
      {"no keys", R"({"user_id":1})", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accountReference(parsed(c.object), std::span<const std::string_view>(c.keys)), c.want);
  }
  // A non-object value gives 0. In the second call author_id is missing, so user_id decides and
  // gives 3.
  EXPECT_EQ(accountReference(json::Value("x"), {"user_id"}), 0);
  EXPECT_EQ(accountReference(parsed(R"({"user_id":3})"), {"author_id", "user_id"}), 3);
}

// Text must be plain canonical decimal: a leading zero, a plus sign, "-0", blanks or a fraction
// give 0, while the whole int64 range is accepted. A decoded literal with a fraction or an
// exponent gives 0, even 4e2, whose value is whole. A built double counts only within ±(2^53 − 1),
// so 2^53 gives 0. Since 0 is also every failure, a real zero cannot be told apart from a rejected
// value.
TEST(PayloadHelpers, SafeInteger) {
  struct Case {
    std::string name;
    Input v;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, 0},
      {"null", json::Value(), 0},
      {"text 42", json::Value("42"), 42},
      {"text -42", json::Value("-42"), -42},
      {"text 0", json::Value("0"), 0},
      {"text 042", json::Value("042"), 0},
      {"text +42", json::Value("+42"), 0},
      {"text -0", json::Value("-0"), 0},
      {"text leading blank", json::Value(" 42"), 0},
      {"text trailing blank", json::Value("42 "), 0},
      {"text empty", json::Value(""), 0},
      {"text -", json::Value("-"), 0},
      {"text fraction", json::Value("4.2"), 0},
      {"text int64 max", json::Value("9223372036854775807"), INT64_MAX},
      {"text int64 min", json::Value("-9223372036854775808"), INT64_MIN},
      {"text beyond int64", json::Value("9223372036854775808"), 0},
      {"decoded 42", parsed("42"), 42},
      {"decoded -42", parsed("-42"), -42},
      {"decoded 4.2", parsed("4.2"), 0},
      {"decoded 4e2", parsed("4e2"), 0},
      {"decoded beyond int64", parsed("9223372036854775808"), 0},
      {"decoded int64 min", parsed("-9223372036854775808"), INT64_MIN},
      {"built int", json::Value(std::int64_t{-7}), -7},
      {"built int32", json::Value(std::int32_t{123}), 123},
      {"built unsigned 2^63 - 1", json::Value(std::uint64_t{9223372036854775807u}), INT64_MAX},
      {"built unsigned 2^63", json::Value(std::uint64_t{1} << 63), 0},
      {"built double 2^53 - 1", json::Value(9007199254740991.0), 9007199254740991},
      {"built double 2^53", json::Value(9007199254740992.0), 0},
      {"built double -(2^53 - 1)", json::Value(-9007199254740991.0), -9007199254740991},
      {"built double fraction", json::Value(1.5), 0},
      {"built double NaN", json::Value(std::numeric_limits<double>::quiet_NaN()), 0},
      {"built double infinity", json::Value(std::numeric_limits<double>::infinity()), 0},
      {"boolean", json::Value(true), 0},
      {"list", parsed("[1]"), 0},
      {"object", parsed(R"({"a":1})"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeInteger(ptr(c.v)), c.want);
  }
}

// The question is trimmed, and a numeric one becomes its text ("7"). The option count is set only
// when options is a list. allow_multi "TRUE" and JSON true count, but "yes" gives false here,
// although boolValue accepts "YES ". The expiry is trimmed, and both JSON null and the text "null"
// give "".
TEST(PayloadHelpers, SummarizePollPayload) {
  struct Case {
    std::string name;
    Input poll;
    PollSummary want;
  };
  const std::vector<Case> cases = {
      {"full", parsed(R"({"question":" Q ","options":["a","b"],"allow_multi":"TRUE"})"), {"Q", 2, true, ""}},
      {"null expiry, no question", parsed(R"({"options":["a","b"],"expires_at":null})"), {"", 2, false, ""}},
      {"not an object", parsed(R"(["a","b"])"), {"", 0, false, ""}},
      {"absent", std::nullopt, {"", 0, false, ""}},
      {"null question", parsed(R"({"question":null})"), {"", 0, false, ""}},
      {"json true and expiry", parsed(R"({"question":"q","allow_multi":true,"expires_at":" 2026-01-01T00:00:00Z "})"),
       {"q", 0, true, "2026-01-01T00:00:00Z"}},
      {"options not a list", parsed(R"({"options":{"a":1},"allow_multi":"yes"})"), {"", 0, false, ""}},
      {"text null expiry", parsed(R"({"expires_at":"null"})"), {"", 0, false, ""}},
      {"numeric question", parsed(R"({"question":7})"), {"7", 0, false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PollSummary got = summarizePollPayload(ptr(c.poll));
    EXPECT_EQ(got.question, c.want.question);
    EXPECT_EQ(got.optionCount, c.want.optionCount);
    EXPECT_EQ(got.allowMulti, c.want.allowMulti);
    EXPECT_EQ(got.expiresAt, c.want.expiresAt);
  }
}

}  // namespace
}  // namespace tv::app
