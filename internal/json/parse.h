#pragma once
// The JSON reader: strict RFC 8259, numbers kept as their literal text.
//
// Everything is built on one entry point, parse_first(), which reads the
// first JSON value of a buffer and says where it ended; the trailing-data
// policies of decode() are layered on it.
//
// Reading rules:
//  - white space between tokens is space, tab, line feed and carriage return;
//  - invalid UTF-8 inside strings becomes U+FFFD (one per offending byte),
//    and so does an escaped surrogate that is not part of a valid pair;
//  - the last of duplicate keys wins; objects come out as maps;
//  - nesting deeper than ParseOptions::max_depth is refused.
//
// Error texts are fixed: they never quote the input (a body may carry a
// token). The offset says where the reader stopped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::json {

enum class ParseCode : std::uint8_t {
  kOk,
  kUnexpectedEnd,        // "unexpected end of JSON input"
  kUnexpectedCharacter,  // "invalid character in JSON input"
  kInvalidLiteral,       // "invalid JSON literal"
  kInvalidNumber,        // "invalid JSON number"
  kInvalidEscape,        // "invalid escape in JSON string"
  kControlCharacter,     // "invalid control character in JSON string"
  kTooDeep,              // "JSON nesting too deep"
  kTooLarge,             // "JSON array or object too large"
};

// The fixed text of a code ("" for kOk).
const char* parse_message(ParseCode code) noexcept;
// One shared error value per code, so callers can test with Error::is.
const tv::Error& parse_error(ParseCode code);

inline constexpr int kDefaultMaxDepth = 512;

struct ParseOptions {
  // Arrays and objects may nest this deep (the outermost one is level 1).
  int max_depth = kDefaultMaxDepth;
  // Values that sit inside this many arrays or objects are not decoded but
  // kept as raw values holding their exact text (1: the members of the
  // top-level object, like a map of raw messages). Negative: never.
  int raw_depth = -1;
};

struct ParseStatus {
  ParseCode code = ParseCode::kOk;
  // On success: the offset just after the first value (trailing white space
  // not included). On failure: where the error was found.
  std::size_t offset = 0;
  bool ok() const noexcept { return code == ParseCode::kOk; }
};

// Reads the first JSON value of `in` (leading white space allowed) into
// `out`. On failure `out` is null.
ParseStatus parse_first(std::string_view in, Value& out, const ParseOptions& options = {});
// The same without building anything: checks the first value and finds its end.
ParseStatus scan_first(std::string_view in, const ParseOptions& options = {});

// Whether `in` is exactly one JSON value with only white space around it
// (what a raw value must hold), checked without building anything.
bool is_single_value(std::string_view in, const ParseOptions& options = {});

// What decode() does with the bytes after the first value.
enum class Trailing : std::uint8_t {
  // Only white space may follow ("invalid trailing JSON data").
  kRefuseData,
  // A second complete value is refused ("unexpected trailing JSON"); a
  // syntax error after the first value is reported as that error; white
  // space alone is fine.
  kRefuseValue,
  // The rest is not looked at.
  kIgnore,
};

// Shared error values of the trailing policies.
const tv::Error& trailing_data_error();   // "invalid trailing JSON data"
const tv::Error& trailing_value_error();  // "unexpected trailing JSON"

// Decodes `in` by `policy`. On failure `out` is null and, when given,
// *error_offset says where the problem was found.
tv::Error decode(std::string_view in, Value& out, Trailing policy = Trailing::kRefuseData,
                 const ParseOptions& options = {}, std::size_t* error_offset = nullptr);

// Decodes the first value found within the first `limit` bytes of `in` and
// ignores everything after it (a value cut by the limit is an unexpected end).
tv::Error decode_prefix(std::string_view in, std::size_t limit, Value& out,
                        const ParseOptions& options = {}, std::size_t* error_offset = nullptr);

}  // namespace tv::json
