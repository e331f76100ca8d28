#pragma once
// The JSON writer: compact output, always valid UTF-8.
//
//  - maps are written with keys in byte order, records in field order;
//  - `<`, `>`, `&`, U+2028 and U+2029 are written as \u003c, \u003e,
//    \u0026, \u2028 and \u2029 so the output is safe inside HTML and script;
//  - invalid UTF-8 in a text is written as \ufffd, one per offending byte;
//  - a decoded number is written as its literal text, a built double in the
//    JSON writer's form (see number.h); NaN and infinities are refused;
//  - a raw value is checked to be one JSON value and written compacted;
//  - nesting deeper than kDefaultMaxDepth is refused.
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::json {

// Appends the JSON text of `v` to `out`. On failure `out` is left as it was.
tv::Error encode(const Value& v, std::string& out);
// The JSON text of `v`, or nothing when it cannot be written.
std::optional<std::string> to_json(const Value& v);

// Appends `s` as a JSON string (quotes included) with the writer's escaping.
void append_quoted(std::string& out, std::string_view s);
// The same, except that each invalid UTF-8 byte is written as the
// replacement character itself rather than as "\ufffd": the text the
// string has after being written, read back and written again.
void append_quoted_reread(std::string& out, std::string_view s);

const tv::Error& unsupported_value_error();  // "unsupported JSON value: NaN or infinity"
const tv::Error& invalid_raw_error();        // "invalid raw JSON value"

}  // namespace tv::json
