#pragma once
// Character references decoded as an HTML parser decodes them, in text and in attribute values.
#include <string>
#include <string_view>

namespace tv::html {

// Decodes "&name;" (the HTML5 named references, and the legacy names that may stand without ";", also
// before more letters: "&notit" is "¬it"), "&#NNN;" and "&#xHH;" (";" optional). Numeric references to
// 0x80-0x9F read as Windows-1252; zero, surrogates and values past U+10FFFF become U+FFFD. Anything that
// is no reference stays as it is.
std::string unescapeString(std::string_view s);
// The same, appended to `out`.
void appendUnescapedString(std::string_view s, std::string& out);
// The same for an attribute value: a legacy name without ";" followed by "=" or a letter or digit stays
// as written, so a query such as "?a=1&copy=2" keeps its text.
std::string unescapeAttribute(std::string_view s);

}  // namespace tv::html
