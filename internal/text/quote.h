#pragma once
// Quoting in the form of Go's strconv.Quote, which the program's "%q" log and
// error texts use: double quotes; \a \b \f \n \r \t \v; \" and \\; bytes that
// are not valid UTF-8 as \xNN; other unprintable characters as \u or \U with
// lower-case hexadecimal; printable characters (non-ASCII included) as they are.
#include <string>
#include <string_view>

namespace tv::text {

std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);
// A character in single quotes, the form "%q" gives an integer.
std::string quote_rune(char32_t r);

}  // namespace tv::text
