/*
 * Table tests for go_text and text_form: each case pairs a decoded or built value, or an absent
 * one, with the exact text expected. A change to scalar forms, key order, null text or the nested
 * styles then shows up as a named failing case.
 */
#include "internal/json/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/parse.h"

namespace tv::json {
namespace {

// Decodes a test input. A decode error fails the current test but still returns the value, so the
// table is built and every case is still compared.
Value decoded(std::string_view text) {
  Value v;
  EXPECT_FALSE(decode(text, v)) << text;
  return v;
}

// nullopt stands for an absent member.
using Input = std::optional<Value>;
// Maps an absent member to the nullptr that go_text and text_form take for it.
const Value* ptr(const Input& in) { return in ? &*in : nullptr; }

TEST(GoText, DecodedValues) {
  struct Case {
    const char* name;
    Input v;
    const char* want;
  };
  // Keys sort by byte value, so "B" (0x42) comes before "a" and "b". Decoded numbers keep their
  // literal ("1.50e3"), while built ones are formatted (1e6 becomes "1e+06").
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "<nil>"},
      {"null", decoded("null"), "<nil>"},
      {"text as it is", decoded(R"(" a b ")"), " a b "},
      {"exact digits", decoded("18446744073709551616"), "18446744073709551616"},
      {"literal kept", decoded("1.50e3"), "1.50e3"},
      {"truth values", decoded("[true,false]"), "[true false]"},
      {"list", decoded(R"(["a","b"])"), "[a b]"},
      {"empty list", decoded("[]"), "[]"},
      {"null inside", decoded("[null,1]"), "[<nil> 1]"},
      {"map in key order", decoded(R"({"b":2,"a":"x","B":null})"), "map[B:<nil> a:x b:2]"},
      {"empty map", decoded("{}"), "map[]"},
      {"nested", decoded(R"({"k":[{"z":1,"y":[]}]})"), "map[k:[map[y:[] z:1]]]"},
      {"built double", Value(1e6), "1e+06"},
      {"built integer", Value(-42), "-42"},
      {"record keys sorted", Value::record({{"z", 1}, {"a", 2}}), "map[a:2 z:1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(go_text(ptr(c.v)), c.want) << c.name;
}

TEST(TextForm, NullFormAndNestedStyles) {
  struct Case {
    const char* name;
    Input v;
    std::string_view null_text;
    Nested nested;
    const char* want;
  };
  // encode refuses NaN, so the kJSON case below shows the fallback to Go's form.
  const Value nan_inside = Value::array({Value(std::nan(""))});
  const std::vector<Case> cases = {
      {"absent, empty form", std::nullopt, "", Nested::kJSON, ""},
      {"null, nil form", decoded("null"), "<nil>", Nested::kJSON, "<nil>"},
      {"scalars ignore the nested style", decoded("7"), "", Nested::kHidden, "7"},
      {"text", decoded(R"("x")"), "", Nested::kGo, "x"},
      {"JSON list", decoded(R"([1,"a"])"), "", Nested::kJSON, R"([1,"a"])"},
      {"JSON object in byte order", decoded(R"({"b":1,"a":2})"), "", Nested::kJSON, R"({"a":2,"b":1})"},
      {"Go object", decoded(R"({"b":1,"a":2})"), "", Nested::kGo, "map[a:2 b:1]"},
      {"hidden object", decoded(R"({"token":"secret"})"), "<nil>", Nested::kHidden, "<value>"},
      {"unwritable JSON falls back to Go's form", nan_inside, "", Nested::kJSON, "[NaN]"},
      {"raw value verbatim", Value::raw(R"({"a": 1})"), "", Nested::kJSON, R"({"a": 1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_form(ptr(c.v), c.null_text, c.nested), c.want) << c.name;
}

}  // namespace
}  // namespace tv::json
