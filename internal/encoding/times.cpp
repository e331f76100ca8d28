/*
 * Converts between civil dates and Unix seconds, and reads and writes RFC 3339 and the three HTTP
 * date forms. Parsers split the text into a Fields record, and from_fields checks its ranges and
 * turns it into seconds through days_from_civil. Formatters split seconds into whole days and
 * seconds of the day with floor_div and floor_mod, then turn the days back into a date with
 * civil_from_days. RFC 3339 output shows local time in the Time's own offset, while the HTTP date
 * is always written in GMT.
 */
#include "internal/encoding/times.h"

#include <array>

#include "internal/text/format.h"
#include "internal/text/integer.h"

namespace tv::encoding {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Counts days with 1970-01-01 as day 0, treating March as the first month so the leap day ends the
// counting year. 146097 is the number of days in 400 years (400 × 365 + 97). The month term gives
// day-of-year offsets: March gives (0 + 2) / 5 = 0 and April gives (153 + 2) / 5 = 31.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 from negative years makes the division round toward minus infinity, so the era
  // and year-of-era stay correct before year 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

// Inverse of days_from_civil: splits the day count into 400-year eras, years within the era and a
// March-based day of year, then maps back to January-based months.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// 0 is Sunday.
int weekday_from_days(std::int64_t z) {
  // Day 0 is a Thursday (index 4). For negative counts the C++ remainder is not positive, so the
  // second branch shifts it into 0 to 6. For example, z = -5 gives 0 + 6 = 6 (Saturday), and z =
  // -11 gives -6 + 6 = 0 (Sunday).
  return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero. This steps one lower when the signs differ and there is a
  // remainder, so floor_div(-1, 86400) is -1 where -1 / 86400 is 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// a - floor_div(a, b) * b for b > 0, without the product, which leaves the
// 64-bit range for an `a` near its limits.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  // For -1 and 86400 this gives 86399, the remainder that matches floor_div.
  return r < 0 ? r + b : r;
}

// The first and last second of the years 0 to 9999, the years RFC 3339 can
// write.
constexpr std::int64_t kFirstWritableSecond = -62167219200;  // 0000-01-01T00:00:00
constexpr std::int64_t kLastWritableSecond = 253402300799;   // 9999-12-31T23:59:59

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` characters starting at `at`, refusing when fewer remain; the value is then
// narrowed to int.
bool digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  auto v = text::parse_int<unsigned>(s.substr(at, n));
  if (!v) return false;
  *out = static_cast<int>(*v);
  return true;
}

Error bad_time(std::string_view text, std::string_view why) {
  return text::errorf("parsing time %q: %s", text, why);
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

struct Fields {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Only the ranges are checked here; a second of 60 is refused like any other out-of-range field.
std::optional<Time> from_fields(const Fields& f) {
  if (f.month < 1 || f.month > 12) return std::nullopt;
  if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  Time t;
  t.unix_seconds = days_from_civil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 +
                   f.minute * 60 + f.second;
  return t;
}

// Writes `v` with at least `width` digits (v >= 0); returns the end.
char* put_padded(char* p, std::int64_t v, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Empty when format_rfc3339_into writes nothing, which happens when the local year falls outside 0
// to 9999.
std::optional<std::string> format(const Time& t, bool nanos) {
  char buf[kRFC3339MaxLength];
  const std::size_t n = format_rfc3339_into(t, nanos, buf);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

int index_of(std::string_view name, const auto& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// "hh:mm:ss" at `at`.
bool clock_at(std::string_view s, std::size_t at, Fields* f) {
  // The first digits call bounds-checks only the hour; the at + 8 check keeps the later colon
  // reads inside the text.
  return digits(s, at, 2, &f->hour) && at + 8 <= s.size() && s[at + 2] == ':' &&
         digits(s, at + 3, 2, &f->minute) && s[at + 5] == ':' && digits(s, at + 6, 2, &f->second);
}

std::optional<Time> parse_imf(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || index_of(s.substr(0, 3), kDays) < 0 || s.substr(3, 2) != ", " ||
      s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  Fields f{};
  int year = 0;
  const int mon = index_of(s.substr(8, 3), kMonths);
  if (mon < 0 || !digits(s, 5, 2, &f.day) || !digits(s, 12, 4, &year) || !clock_at(s, 17, &f)) {
    return std::nullopt;
  }
  f.year = year;
  f.month = mon + 1;
  return from_fields(f);
}

std::optional<Time> parse_rfc850(std::string_view s) {
  // "Sunday, 06-Nov-94 08:49:37 GMT"
  const std::size_t comma = s.find(", ");
  if (comma == std::string_view::npos || index_of(s.substr(0, comma), kLongDays) < 0) {
    return std::nullopt;
  }
  std::string_view r = s.substr(comma + 2);
  if (r.size() != 22 || r[2] != '-' || r[6] != '-' || r[9] != ' ' || r.substr(18) != " GMT") {
    return std::nullopt;
  }
  Fields f{};
  int yy = 0;
  const int mon = index_of(r.substr(3, 3), kMonths);
  if (mon < 0 || !digits(r, 0, 2, &f.day) || !digits(r, 7, 2, &yy) || !clock_at(r, 10, &f)) {
    return std::nullopt;
  }
  // Two-digit years from 69 up are read as 19yy and the rest as 20yy: "94" becomes 1994 and "05"
  // becomes 2005.
  f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  f.month = mon + 1;
  return from_fields(f);
}

std::optional<Time> parse_asctime(std::string_view s) {
  // "Sun Nov  6 08:49:37 1994" or "Sun Nov 16 08:49:37 1994"
  if (s.size() != 24 || index_of(s.substr(0, 3), kDays) < 0 || s[3] != ' ' || s[7] != ' ' ||
      s[10] != ' ' || s[19] != ' ') {
    return std::nullopt;
  }
  Fields f{};
  int year = 0;
  const int mon = index_of(s.substr(4, 3), kMonths);
  if (mon < 0) return std::nullopt;
  // A single-digit day is padded with a blank, so a space at index 8 means one digit at index 9.
  if (s[8] == ' ') {
    if (!digits(s, 9, 1, &f.day)) return std::nullopt;
  } else if (!digits(s, 8, 2, &f.day)) {
    return std::nullopt;
  }
  if (!clock_at(s, 11, &f) || !digits(s, 20, 4, &year)) return std::nullopt;
  f.year = year;
  f.month = mon + 1;
  return from_fields(f);
}

}  // namespace

Time from_wall(std::chrono::system_clock::time_point t, std::int32_t offset_seconds) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Time out;
  // Floor division keeps nanos in 0 to 999999999 before the epoch too: -1 ns becomes second -1
  // plus 999999999 ns.
  out.unix_seconds = floor_div(ns, 1'000'000'000);
  out.nanos = static_cast<std::int32_t>(floor_mod(ns, 1'000'000'000));
  out.offset_seconds = offset_seconds;
  return out;
}

std::optional<std::chrono::system_clock::time_point> to_wall(const Time& t) {
  using Rep = std::chrono::system_clock::duration;
  // Whole seconds that fit the clock's nanosecond count, with room for the
  // fraction.
  constexpr std::int64_t kMaxSeconds = INT64_MAX / 1'000'000'000 - 1;
  // The bound keeps seconds × 10^9, plus up to 10^9 − 1 nanoseconds, inside int64 when the
  // nanosecond sum is formed.
  if (t.unix_seconds > kMaxSeconds || t.unix_seconds < -kMaxSeconds) return std::nullopt;
  const auto d = std::chrono::seconds(t.unix_seconds) + std::chrono::nanoseconds(t.nanos);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<Rep>(d));
}

Error parse_rfc3339(std::string_view s, Time* out) {
  Fields f{};
  int year = 0;
  // 20 characters is the shortest full form, "YYYY-MM-DDThh:mm:ssZ". The length check runs before
  // the fixed-position reads of '-' and 'T' that it keeps in bounds.
  if (!digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &f.month) ||
      s[7] != '-' || !digits(s, 8, 2, &f.day) || s[10] != 'T' || !clock_at(s, 11, &f)) {
    return bad_time(s, "not an RFC 3339 time");
  }
  f.year = year;
  if (f.month < 1 || f.month > 12) return bad_time(s, "month out of range");
  if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return bad_time(s, "day out of range");
  if (f.hour > 23) return bad_time(s, "hour out of range");
  if (f.minute > 59) return bad_time(s, "minute out of range");
  if (f.second > 59) return bad_time(s, "second out of range");
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    std::size_t n = 0;
    std::int32_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but ignored, so the fraction is truncated:
      // ".1234567891" gives 123456789 ns.
      if (n < 9) {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++n;
      ++i;
    }
    if (n == 0) return bad_time(s, "not an RFC 3339 time");
  }
  std::int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    // The offset must take the form "±hh:mm"; the i + 3 check keeps the ':' read inside the text.
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om)) {
      return bad_time(s, "not an RFC 3339 time");
    }
    if (oh > 23 || om > 59) return bad_time(s, "time zone offset out of range");
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad_time(s, "not an RFC 3339 time");
  }
  if (i != s.size()) return bad_time(s, "extra text after the time");
  std::optional<Time> t = from_fields(f);
  if (!t) return bad_time(s, "not an RFC 3339 time");
  // Subtracting the offset turns the written local time into UTC: 12:00 at +05:30 becomes 06:30
  // UTC. The offset is kept so the time can be written back in it.
  t->unix_seconds -= offset;
  t->nanos = nanos;
  t->offset_seconds = offset;
  *out = *t;
  return Error();
}

std::size_t format_rfc3339_into(const Time& t, bool nanos, std::span<char, kRFC3339MaxLength> out) {
  // The year is checked in the time's own offset, before any arithmetic: a
  // peer's time may lie near the 64-bit limits, where the local time would
  // not fit.
  if (t.unix_seconds < kFirstWritableSecond - t.offset_seconds ||
      t.unix_seconds > kLastWritableSecond - t.offset_seconds) {
    return 0;
  }
  // After the check above, this sum lies inside the writable range and cannot overflow.
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t sod = floor_mod(local, kSecondsPerDay);
  const Civil c = civil_from_days(days);
  char* p = out.data();
  p = put_padded(p, c.year, 4);
  *p++ = '-';
  p = put_padded(p, c.month, 2);
  *p++ = '-';
  p = put_padded(p, c.day, 2);
  *p++ = 'T';
  p = put_padded(p, sod / 3600, 2);
  *p++ = ':';
  p = put_padded(p, sod / 60 % 60, 2);
  *p++ = ':';
  p = put_padded(p, sod % 60, 2);
  // Nothing is written for zero nanoseconds. Because nanos is positive, a non-zero digit always
  // stops the trimming before the dot, so 500000000 is written as ".5".
  if (nanos && t.nanos > 0) {
    // Nine digits, then the trailing zeros dropped.
    char* frac = p;
    *p++ = '.';
    p = put_padded(p, t.nanos, 9);
    while (p[-1] == '0' && p - 1 > frac) --p;
  }
  // Offset zero is always written "Z", never "+00:00". Any part of the offset below a whole minute
  // is not written.
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    std::int64_t off = t.offset_seconds;
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    p = put_padded(p, off / 3600, 2);
    *p++ = ':';
    p = put_padded(p, off / 60 % 60, 2);
  }
  return static_cast<std::size_t>(p - out.data());
}

std::optional<std::string> format_rfc3339_nano(const Time& t) { return format(t, true); }
std::optional<std::string> format_rfc3339(const Time& t) { return format(t, false); }

std::optional<Time> parse_http_date(std::string_view s) {
  // The three forms differ in length and shape, so the first parser that accepts the text decides
  // the result.
  if (auto t = parse_imf(s)) return t;
  if (auto t = parse_rfc850(s)) return t;
  return parse_asctime(s);
}

std::string format_http_date(const Time& t) {
  // Always written in GMT from the UTC seconds; the offset of `t` plays no part.
  const std::int64_t days = floor_div(t.unix_seconds, kSecondsPerDay);
  const std::int64_t sod = floor_mod(t.unix_seconds, kSecondsPerDay);
  const Civil c = civil_from_days(days);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                              std::string(kDays[static_cast<std::size_t>(weekday_from_days(days))]).c_str(),
                              c.day, std::string(kMonths[static_cast<std::size_t>(c.month - 1)]).c_str(),
                              static_cast<long long>(c.year), static_cast<int>(sod / 3600),
                              static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tv::encoding
