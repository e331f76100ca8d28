#pragma once
// Number texts: the JSON number grammar, exact conversions of decoded
// literals, and the two fixed forms in which a built double is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::json {

// True when `text` is exactly one JSON number (RFC 8259 grammar).
bool is_number_literal(std::string_view text) noexcept;

// Exact conversions of a number literal. Integers accept only integer
// literals (no fraction, no exponent); the signed form accepts a leading
// "-" ("-0" is 0), the unsigned form none. Out of range gives nothing.
std::optional<std::int64_t> literal_to_int64(std::string_view text) noexcept;
std::optional<std::uint64_t> literal_to_uint64(std::string_view text) noexcept;
// Correctly rounded, independent of the locale. A magnitude too small for a
// double gives a (signed) zero; one too large gives nothing.
std::optional<double> literal_to_double(std::string_view text) noexcept;

void append_int(std::string& out, std::int64_t v);
void append_uint(std::string& out, std::uint64_t v);

// The JSON writer's form of a finite double: the shortest digits that read
// back as the same double, plain below 1e21 and from 1e-6 up ("1000000",
// "0.000001", "-0"), otherwise with an exponent ("1e+21", "1e-7",
// "1.5e-10"). NaN and infinities have no JSON form; callers refuse them.
void append_double_json(std::string& out, double d);
std::string format_double_json(double d);

}  // namespace tv::json
