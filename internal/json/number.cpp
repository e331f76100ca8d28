#include "internal/json/number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tv::json {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Shortest round-trip digits of a finite, non-zero |d|: `digits` without a
// decimal point and the decimal exponent of the first digit (d = 0.D * 10^(exp+1)).
struct Shortest {
  char digits[24];
  int ndigits = 0;
  int exp = 0;
};

Shortest shortest(double d) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  Shortest s;
  const char* p = buf;
  const char* end = r.ptr;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') s.digits[s.ndigits++] = *p;
  }
  // p at 'e'
  ++p;
  bool neg = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  s.exp = neg ? -e : e;
  // to_chars never emits trailing zeros in the shortest form, but be safe.
  while (s.ndigits > 1 && s.digits[s.ndigits - 1] == '0') --s.ndigits;
  return s;
}

void append_fixed(std::string& out, const Shortest& s) {
  if (s.exp >= 0) {
    int int_digits = s.exp + 1;
    if (s.ndigits <= int_digits) {
      out.append(s.digits, s.ndigits);
      out.append(static_cast<std::size_t>(int_digits - s.ndigits), '0');
    } else {
      out.append(s.digits, int_digits);
      out.push_back('.');
      out.append(s.digits + int_digits, s.ndigits - int_digits);
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-s.exp - 1), '0');
    out.append(s.digits, s.ndigits);
  }
}

// d.ddde±XX with at least two exponent digits, as Go's 'e' format writes.
void append_exponent(std::string& out, const Shortest& s, bool short_negative_exponent) {
  out.push_back(s.digits[0]);
  if (s.ndigits > 1) {
    out.push_back('.');
    out.append(s.digits + 1, s.ndigits - 1);
  }
  out.push_back('e');
  int e = s.exp;
  out.push_back(e < 0 ? '-' : '+');
  if (e < 0) e = -e;
  if (e < 10 && !(short_negative_exponent && s.exp < 0)) out.push_back('0');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, r.ptr);
}

}  // namespace

bool is_number_literal(std::string_view t) noexcept {
  std::size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && digit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !digit(t[i])) return false;
    while (i < n && digit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !digit(t[i])) return false;
    while (i < n && digit(t[i])) ++i;
  }
  return i == n;
}

std::optional<std::uint64_t> literal_to_uint64(std::string_view t) noexcept {
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (!digit(c)) return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> literal_to_int64(std::string_view t) noexcept {
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.remove_prefix(1);
  auto u = literal_to_uint64(t);
  if (!u) return std::nullopt;
  if (neg) {
    if (*u > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - *u);
  }
  if (*u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*u);
}

std::optional<double> literal_to_double(std::string_view t) noexcept {
  if (!is_number_literal(t)) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc()) return d;
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: decide between underflow (a zero) and overflow (nothing)
  // from the decimal exponent of the first significant digit.
  bool neg = t[0] == '-';
  std::string_view m = t.substr(neg ? 1 : 0);
  std::size_t epos = m.find_first_of("eE");
  std::string_view exp_part = epos == std::string_view::npos ? std::string_view() : m.substr(epos + 1);
  m = m.substr(0, epos);
  std::size_t point = m.find('.');
  if (point == std::string_view::npos) point = m.size();
  std::size_t first = m.find_first_of("123456789");
  if (first == std::string_view::npos) return neg ? -0.0 : 0.0;
  long long pos = first < point ? static_cast<long long>(point - first) - 1
                                : -static_cast<long long>(first - point);
  long long e = 0;
  bool eneg = false;
  if (!exp_part.empty() && (exp_part[0] == '+' || exp_part[0] == '-')) {
    eneg = exp_part[0] == '-';
    exp_part.remove_prefix(1);
  }
  for (char c : exp_part) {
    if (e < 1000000000) e = e * 10 + (c - '0');
  }
  if (eneg) e = -e;
  if (pos + e < 0) return neg ? -0.0 : 0.0;
  return std::nullopt;
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_double_json(std::string& out, double d) {
  if (d == 0) {
    out.append(std::signbit(d) ? "-0" : "0");
    return;
  }
  if (std::signbit(d)) out.push_back('-');
  double a = std::fabs(d);
  Shortest s = shortest(d);
  if (a < 1e-6 || a >= 1e21) {
    append_exponent(out, s, /*short_negative_exponent=*/true);
  } else {
    append_fixed(out, s);
  }
}

std::string format_double_json(double d) {
  std::string s;
  append_double_json(s, d);
  return s;
}

}  // namespace tv::json
