#pragma once
// Values as text, where a log line, an error text or a loosely typed reader
// wants the text of a decoded value rather than its JSON.
//
// Scalars read the same everywhere: a text is itself; a decoded number is its
// literal digits exactly as received; a built integer is its decimal form; a
// built double is its shortest form as log lines print doubles ("1.5",
// "1e+06"); true and false; a raw value is its text. What differs between
// callers is said at each call: the text of an absent or null value, and how
// lists and objects are written.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::json {

// How lists and objects are written.
enum class Nested : std::uint8_t {
  kJSON,    // compact JSON text (Go's form when that cannot be written)
  kGo,      // Go's default form: "[a b]" and "map[k:v]", see go_text
  kHidden,  // "<value>": the line must not show what a payload holds
};

// The text form of `v` (nullptr for an absent member); absent and null give
// `null_text`.
std::string text_form(const Value* v, std::string_view null_text, Nested nested = Nested::kJSON);
inline std::string text_form(const Value& v, std::string_view null_text, Nested nested = Nested::kJSON) {
  return text_form(&v, null_text, nested);
}

// Go's default text form of a decoded value, as its "%v" prints one: absent
// and null as "<nil>", scalars as above, a list as its elements' forms
// between "[" and "]" separated by blanks, an object as "map[" then its
// key:value pairs in ascending byte order of keys separated by blanks, then
// "]", nested values alike.
std::string go_text(const Value* v);
inline std::string go_text(const Value& v) { return go_text(&v); }

}  // namespace tv::json
