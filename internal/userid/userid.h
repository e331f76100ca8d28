#pragma once
// Account IDs as the services send them and as the program reads them.
//
// An account ID is an integer from 1 to 2^63 - 1. On the wire it comes as a
// JSON number, as a number written inside a JSON string, or as a "_str" twin
// key holding the decimal text beside (or instead of) the plain key. These
// functions read one ID from any of those forms and check that the forms
// agree; the rewriting of whole payloads lives in internal/identity.
//
// Decoded JSON keeps every number as its literal text, so no ID ever passes
// through floating point here.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::userid {

// The largest account ID, 2^63 - 1.
inline constexpr std::uint64_t kMaxID = 9223372036854775807ull;
// The largest floating-point value read as an ID, 2^53 - 1: every integer up
// to it has an exact double, so no neighbouring ID can be meant instead.
inline constexpr double kMaxExactDouble = 9007199254740991.0;
// Arrays and objects nest at most this deep in what Decode accepts; deeper
// input is refused rather than walked.
inline constexpr int kMaxDepth = 512;

// Shared error values, so callers can test for them with Error::is.
const Error& invalid_error();      // "invalid user ID"
const Error& conflicting_error();  // "conflicting user ID representations"

struct IDResult {
  std::uint64_t id = 0;  // 0 exactly when err is set
  Error err;
};

// The canonical text of an ID: decimal, no sign, no leading zeros.
std::string Text(std::uint64_t id);

// Reads the canonical text of an ID: 1 to 19 ASCII digits, no leading zero,
// at most 2^63 - 1. Signs, blanks and anything else are refused.
IDResult Parse(std::string_view text);

// Reads an ID from a decoded or built JSON value: a text or a decoded number
// by Parse of its text; a built signed integer when above 0; a built unsigned
// integer from 1 to 2^63 - 1; a built double when above 0, at most 2^53 - 1
// and integral. Everything else (null, booleans, lists, objects, raw JSON) is
// refused.
IDResult From(const json::Value& v);

namespace detail {
IDResult from_signed(std::int64_t v);
IDResult from_unsigned(std::uint64_t v);
IDResult from_double(double v);
IDResult from_long_double(long double v);

template <class T>
inline constexpr bool kIsCharacter =
    std::same_as<T, char> || std::same_as<T, signed char> || std::same_as<T, unsigned char> ||
    std::same_as<T, wchar_t> || std::same_as<T, char8_t> || std::same_as<T, char16_t> ||
    std::same_as<T, char32_t>;
template <class T>
inline constexpr bool kAlwaysFalse = false;
}  // namespace detail

// Reads an ID from a native value: integers of 32 or 64 bits and floating
// point by the rules above, texts by Parse; booleans, characters and
// integers narrower than 32 bits are refused; an absent optional is refused.
template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, json::Value>)
IDResult From(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, bool> || detail::kIsCharacter<U> || std::same_as<U, std::nullptr_t>) {
    return {0, invalid_error()};
  } else if constexpr (std::integral<U>) {
    if constexpr (sizeof(U) < 4) {
      return {0, invalid_error()};
    } else if constexpr (std::signed_integral<U>) {
      return detail::from_signed(static_cast<std::int64_t>(v));
    } else {
      return detail::from_unsigned(static_cast<std::uint64_t>(v));
    }
  } else if constexpr (std::same_as<U, long double>) {
    return detail::from_long_double(v);
  } else if constexpr (std::floating_point<U>) {
    return detail::from_double(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return Parse(std::string_view(v));
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (!v.has_value()) return {0, invalid_error()};
    return From(*v);
  } else {
    static_assert(detail::kAlwaysFalse<U>, "an account ID is read from a number, a text or a JSON value");
  }
}

// Reads the ID that `object` holds under `key`, with twin = key + "_str":
//  - with the twin present it must be a text, and its Parse is the result;
//    when the plain key is present too, From of its value must succeed and
//    give the same ID ("conflicting user ID representations" otherwise);
//  - otherwise From of the plain key's value;
//  - neither present (or `object` not an object): "invalid user ID".
IDResult Resolve(const json::Value& object, std::string_view key);

// The same rule over the two values themselves (either may be absent).
IDResult ResolveForms(const json::Value* plain, const json::Value* twin);

// The ID rule of mapped records (json::id_field): with no twin, an absent or
// null plain key, "0" or 0 reads as no ID (0); otherwise ResolveForms.
Error ReadQuotedID(const json::Value* plain, const json::Value* twin, std::uint64_t& out);

// Decodes one JSON value with exact numbers into `target`. White space may
// follow it; a second complete value is refused ("unexpected trailing
// JSON"); a syntax error after the first value is reported as that error.
// Nesting deeper than kMaxDepth is refused. On failure `target` is null.
Error Decode(std::string_view data, json::Value& target);

}  // namespace tv::userid
