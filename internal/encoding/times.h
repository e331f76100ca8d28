#pragma once
// Calendar times as they travel in texts: RFC 3339 with nanoseconds (JSON
// members, manifests) and the HTTP date forms (Retry-After, Date).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv::encoding {

// An instant plus the zone offset it was written with. The range covers every
// year from 0 to 9999 (and more), unlike std::chrono::system_clock, whose
// nanosecond time points end in 1677 and 2262.
struct Time {
  std::int64_t unix_seconds = 0;    // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;           // 0 to 999'999'999
  std::int32_t offset_seconds = 0;  // east of UTC

  // The same instant, whatever the offsets.
  bool equal(const Time& o) const { return unix_seconds == o.unix_seconds && nanos == o.nanos; }
  bool before(const Time& o) const {
    return unix_seconds < o.unix_seconds || (unix_seconds == o.unix_seconds && nanos < o.nanos);
  }
  bool after(const Time& o) const { return o.before(*this); }
};

// 0001-01-01T00:00:00Z, the value the peers write for "no time".
inline constexpr std::int64_t kZeroTimeUnixSeconds = -62135596800;
inline constexpr Time kZeroTime{kZeroTimeUnixSeconds, 0, 0};
inline bool is_zero_time(const Time& t) { return t.equal(kZeroTime); }

Time from_wall(std::chrono::system_clock::time_point t, std::int32_t offset_seconds = 0);
// Nothing when the instant lies outside what system_clock can hold.
std::optional<std::chrono::system_clock::time_point> to_wall(const Time& t);

// RFC 3339: "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)". Upper-case T
// and Z only; a fraction of any length (digits beyond the ninth are dropped),
// after "." or ","; the day must exist in its month; second 60 (a leap second)
// is refused, as the peers' parser refuses it. The offset is kept.
Error parse_rfc3339(std::string_view text, Time* out);

// With the fraction of a second written with up to nine digits and no
// trailing zeros, none when it is zero; "Z" for a zero offset, else +hh:mm.
// Nothing when the year (in the time's own offset) is outside 0 to 9999.
std::optional<std::string> format_rfc3339_nano(const Time& t);
// The same with whole seconds.
std::optional<std::string> format_rfc3339(const Time& t);
// Room for the longest text of the two forms above (whatever the offset),
// for writing one without a string of its own.
inline constexpr std::size_t kRFC3339MaxLength = 48;
// Writes the text of format_rfc3339_nano (`nanos`) or format_rfc3339 into
// `out` and returns its length; 0 when there is none.
std::size_t format_rfc3339_into(const Time& t, bool nanos, std::span<char, kRFC3339MaxLength> out);

// The three HTTP date forms (RFC 9110): IMF-fixdate "Sun, 06 Nov 1994
// 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" (two-digit years 69
// to 99 are 19xx, 00 to 68 are 20xx) and asctime "Sun Nov  6 08:49:37 1994".
// The day name must be a day name but is not checked against the date.
std::optional<Time> parse_http_date(std::string_view text);
// IMF-fixdate, in GMT.
std::string format_http_date(const Time& t);

}  // namespace tv::encoding
