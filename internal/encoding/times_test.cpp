/*
 * Tests the RFC 3339 and HTTP date parsers and formatters and the wall-clock conversions against
 * fixed texts and instants, each case holding its expected seconds, nanoseconds and offset.
 * Accepted texts are checked field by field. Refused ones are checked by a phrase the error
 * message must contain. Every formatted text is parsed back to show that the instant and offset
 * survive the round trip. The edge cases sit at the calendar's ends (years 0 and 9999), at leap
 * days, at the 64-bit limits of seconds and offsets, and at the clock's own range.
 */
#include "internal/encoding/times.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tv::encoding {
namespace {

TEST(Rfc3339Test, ParseAccepted) {
  struct Case {
    std::string_view in;
    std::int64_t unix_seconds;
    std::int32_t nanos;
    std::int32_t offset;
  };
  // Expected seconds are UTC, so the written offset is undone: 20:34:05+05:30 is 15:04:05Z, hence
  // 1136214245 with offset 19800 (5.5 hours), and 15:04:05-07:00 is 22:04:05Z, seven hours later.
  // "-00:00" yields offset 0. Year 0 starts 31622400 seconds (366 days, a leap year) before year
  // 1. In the last case, 00:30 on that day is 1136161800 in UTC, moved back by the whole 23:59
  // offset.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2006-01-02T15:04:05Z", 1136214245, 0, 0},
      {"2006-01-02T15:04:05.999999999-07:00", 1136214245 + 7 * 3600, 999999999, -7 * 3600},
      {"2006-01-02T20:34:05+05:30", 1136214245, 0, 19800},
      {"2006-01-02T15:04:05-00:00", 1136214245, 0, 0},
      {"2006-01-02T15:04:05.5Z", 1136214245, 500000000, 0},
      {"2006-01-02T15:04:05,25Z", 1136214245, 250000000, 0},
      {"2006-01-02T15:04:05.000000001Z", 1136214245, 1, 0},
      {"2006-01-02T15:04:05.1234567891Z", 1136214245, 123456789, 0},  // beyond nanoseconds: dropped
      {"0001-01-01T00:00:00Z", kZeroTimeUnixSeconds, 0, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500000000, 0},
      {"2006-01-02T00:30:00+23:59", 1136161800 - 23 * 3600 - 59 * 60, 0, 23 * 3600 + 59 * 60},
  };
  for (const auto& c : cases) {
    Time t;
    const Error err = parse_rfc3339(c.in, &t);
    // ASSERT ends the test at the first refused text instead of comparing fields of a Time the
    // parser never filled in.
    ASSERT_FALSE(err) << c.in << ": " << err.message();
    EXPECT_EQ(t.unix_seconds, c.unix_seconds) << c.in;
    EXPECT_EQ(t.nanos, c.nanos) << c.in;
    EXPECT_EQ(t.offset_seconds, c.offset) << c.in;
  }
}

TEST(Rfc3339Test, ParseRefused) {
  struct Case {
    std::string_view in;
    std::string_view why;
  };
  // The year must be exactly four digits with no sign, and the offset needs both the colon and the
  // minutes. 1900 is no leap year, being a multiple of 100 but not of 400, while 2000 above is
  // one. The phrases tell a text of the wrong shape apart from one with a field out of range or
  // with anything after the zone, a trailing space included.
  const Case cases[] = {
      {"", "not an RFC 3339 time"},
      {"2006-01-02", "not an RFC 3339 time"},
      {"2006-01-02T15:04:05", "not an RFC 3339 time"},  // no zone
      {"2006-01-02 15:04:05Z", "not an RFC 3339 time"},
      {"2006-01-02t15:04:05z", "not an RFC 3339 time"},
      {"2006-01-02T15:04:05+0700", "not an RFC 3339 time"},
      {"2006-01-02T15:04:05+07", "not an RFC 3339 time"},
      {"2006-01-02T15:04:05.Z", "not an RFC 3339 time"},
      {"2006-1-02T15:04:05Z", "not an RFC 3339 time"},
      {"-2006-01-02T15:04:05Z", "not an RFC 3339 time"},
      {"12006-01-02T15:04:05Z", "not an RFC 3339 time"},
      {"2006-01-02T15:04:05Zjunk", "extra text after the time"},
      {"2006-01-02T15:04:05Z ", "extra text after the time"},
      {"2006-13-02T15:04:05Z", "month out of range"},
      {"2006-00-02T15:04:05Z", "month out of range"},
      {"2006-01-00T15:04:05Z", "day out of range"},
      {"2006-01-32T15:04:05Z", "day out of range"},
      {"2023-02-29T15:04:05Z", "day out of range"},
      {"1900-02-29T15:04:05Z", "day out of range"},
      {"2006-04-31T15:04:05Z", "day out of range"},
      {"2006-01-02T24:00:00Z", "hour out of range"},
      {"2006-01-02T15:60:05Z", "minute out of range"},
      {"2016-12-31T23:59:60Z", "second out of range"},  // leap second
      {"2006-01-02T15:04:05+24:00", "time zone offset out of range"},
      {"2006-01-02T15:04:05+01:60", "time zone offset out of range"},
  };
  for (const auto& c : cases) {
    // Nonzero fields make any write to the output on failure visible.
    Time t{123, 4, 5};
    const Error err = parse_rfc3339(c.in, &t);
    ASSERT_TRUE(err) << c.in;
    EXPECT_NE(err.message().find(c.why), std::string::npos) << c.in << ": " << err.message();
    EXPECT_EQ(t.unix_seconds, 123) << "the output is untouched on failure";
  }
}

TEST(Rfc3339Test, Format) {
  struct Case {
    Time t;
    std::string_view nano;
    std::string_view whole;
  };
  // The fraction loses its trailing zeros (120000000 ns is written .12). An offset under an hour
  // west keeps its sign (-1800 is -00:30). The whole-second form drops the fraction without
  // rounding, so .999999999 still shows 15:04:05.
  const Case cases[] = {
      {{0, 0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {{1136214245, 500000000, 0}, "2006-01-02T15:04:05.5Z", "2006-01-02T15:04:05Z"},
      {{1136214245, 120000000, 0}, "2006-01-02T15:04:05.12Z", "2006-01-02T15:04:05Z"},
      {{1136214245, 1, 0}, "2006-01-02T15:04:05.000000001Z", "2006-01-02T15:04:05Z"},
      {{1136214245, 999999999, 0}, "2006-01-02T15:04:05.999999999Z", "2006-01-02T15:04:05Z"},
      {{1136214245, 0, 19800}, "2006-01-02T20:34:05+05:30", "2006-01-02T20:34:05+05:30"},
      {{1136214245, 0, -1800}, "2006-01-02T14:34:05-00:30", "2006-01-02T14:34:05-00:30"},
      {{-1, 500000000, 0}, "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
      {kZeroTime, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {{253402300799, 0, 0}, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_nano(c.t).value_or("<none>"), c.nano);
    EXPECT_EQ(format_rfc3339(c.t).value_or("<none>"), c.whole);
    // What is written reads back as the same instant and offset.
    Time back;
    ASSERT_FALSE(parse_rfc3339(c.nano, &back)) << c.nano;
    EXPECT_TRUE(back.equal(c.t)) << c.nano;
    EXPECT_EQ(back.offset_seconds, c.t.offset_seconds) << c.nano;
  }
  // Years outside 0 to 9999, also when only the offset moves the year, and
  // times at the 64-bit limits, where the local time would not fit.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int32_t kEast = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kWest = std::numeric_limits<std::int32_t>::min();
  // 253402300800 is one second past 9999-12-31T23:59:59Z and -62167219201 one second before year
  // 0. The next two are writable instants, but an hour east or a minute west moves their local
  // time into year 10000 or year -1. At kMax and kMin, adding any offset up to the int32 extremes
  // would leave the 64-bit range, and the expectation is no text rather than a wrapped year.
  const Time unwritable[] = {
      {253402300800, 0, 0}, {-62167219201, 0, 0}, {253402300799, 0, 3600}, {-62167219200, 0, -60},
      {kMax, 0, 0},         {kMax, 999999999, 50400}, {kMax, 0, kEast},    {kMax, 0, -50400},     {kMax, 0, kWest},
      {kMin, 0, 0},         {kMin, 0, 50400},         {kMin, 0, kEast},    {kMin, 0, -50400},     {kMin, 0, kWest},
  };
  for (const Time& t : unwritable) {
    SCOPED_TRACE(std::to_string(t.unix_seconds) + " at " + std::to_string(t.offset_seconds));
    EXPECT_FALSE(format_rfc3339_nano(t));
    EXPECT_FALSE(format_rfc3339(t));
  }
}

TEST(TimeTest, WallClockConversions) {
  using std::chrono::system_clock;
  const auto epoch = system_clock::time_point{};
  struct Case {
    system_clock::time_point wall;
    std::int64_t unix_seconds;
    std::int32_t nanos;
  };
  // from_wall floors to whole seconds, so nanos stay in 0 to 999999999. One nanosecond before the
  // epoch is second -1 plus 999999999 ns, and 86400.25 seconds before it is -86401 plus 750000000
  // ns.
  const Case cases[] = {
      {epoch, 0, 0},
      {epoch + std::chrono::nanoseconds(1136214245'000000001LL), 1136214245, 1},
      {epoch - std::chrono::nanoseconds(1), -1, 999999999},
      {epoch - std::chrono::seconds(86400) - std::chrono::milliseconds(250), -86401, 750000000},
  };
  for (const auto& c : cases) {
    const Time t = from_wall(c.wall);
    EXPECT_EQ(t.unix_seconds, c.unix_seconds);
    EXPECT_EQ(t.nanos, c.nanos);
    EXPECT_EQ(to_wall(t), c.wall);
  }
  EXPECT_FALSE(to_wall(kZeroTime));  // year 1 is beyond the clock's range
  // The clock's own limits.
  const Time first = from_wall(system_clock::time_point::min());
  // These values match a clock counting nanoseconds in a signed 64-bit number. Its minimum,
  // -9223372036854775808 ns, floors to -9223372037 s with 145224192 ns left over, and its maximum
  // splits into 9223372036 s and 854775807 ns.
  EXPECT_EQ(first.unix_seconds, -9223372037);
  EXPECT_EQ(first.nanos, 145224192);
  const Time last = from_wall(system_clock::time_point::max());
  EXPECT_EQ(last.unix_seconds, 9223372036);
  EXPECT_EQ(last.nanos, 854775807);
  // The offset argument is stored as given.
  EXPECT_EQ(from_wall(epoch, 3600).offset_seconds, 3600);
}

TEST(TimeTest, Ordering) {
  const Time a{100, 5, 0};
  const Time b{100, 6, 3600};
  // a_elsewhere is the same instant written at another offset. equal and before compare only
  // seconds and nanos, so it is equal to a and not before it. is_zero_time likewise ignores the
  // 3600 offset, and a default Time is the epoch, not the zero time.
  const Time a_elsewhere{100, 5, -7200};
  EXPECT_TRUE(a.before(b));
  EXPECT_TRUE(b.after(a));
  EXPECT_FALSE(a.before(a_elsewhere));
  EXPECT_TRUE(a.equal(a_elsewhere));
  EXPECT_TRUE(is_zero_time(Time{kZeroTimeUnixSeconds, 0, 3600}));
  EXPECT_FALSE(is_zero_time(Time{}));
}

TEST(HttpDateTest, ThreeForms) {
  struct Case {
    std::string_view in;
    std::int64_t want;  // -1: refused
  };
  // 784111777 is 1994-11-06T08:49:37Z in all three forms. The two-digit year 38 becomes 2038
  // (2145916800), and 69 becomes 1969, 365 days before the epoch (-31536000). Each refused text
  // breaks one rule: a zone other than GMT, a trailing space, a one-digit day in IMF-fixdate, a
  // single-space day in asctime, an abbreviated day name or a four-digit year in the RFC 850 form,
  // lower case, a day missing from its month, hour 24, or second 60.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Friday, 01-Jan-38 00:00:00 GMT", 2145916800},   // two-digit years below 69: 20xx
      {"Wednesday, 01-Jan-69 00:00:00 GMT", -31536000},  // 69 and above: 19xx
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},      // day name not checked against the date
      {"Thu Feb 29 12:00:00 2024", 1709208000},
      // Refused.
      {"", -1},
      {"120", -1},
      {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", -1},
      {"Sun, 6 Nov 1994 08:49:37 GMT", -1},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", -1},
      {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
      {"Sun, 31 Nov 1994 08:49:37 GMT", -1},
      {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
      {"Sun, 06 Nov 1994 08:49:60 GMT", -1},
      {"sun, 06 nov 1994 08:49:37 gmt", -1},
      {"Sun, 06-Nov-94 08:49:37 GMT", -1},
      {"Sundae, 06-Nov-94 08:49:37 GMT", -1},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", -1},
      {"Sun Nov 6 08:49:37 1994", -1},
      {"Sun Feb 29 12:00:00 2023", -1},
  };
  for (const auto& c : cases) {
    auto t = parse_http_date(c.in);
    // -1 only marks a refusal; no accepted case here expects the second before the epoch.
    if (c.want == -1) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->unix_seconds, c.want) << c.in;
    // Every accepted form has whole seconds in GMT, so nanos and offset come back zero.
    EXPECT_EQ(t->nanos, 0);
    EXPECT_EQ(t->offset_seconds, 0);
  }
}

TEST(HttpDateTest, FormatImfFixdate) {
  EXPECT_EQ(format_http_date({784111777, 0, 0}), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Nanoseconds are cut, not rounded, and the 3600 offset below does not change the GMT text,
  // since the UTC instant is written.
  EXPECT_EQ(format_http_date({0, 999999999, 0}), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date({784111777, 0, 3600}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date({-1, 0, 0}), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(format_http_date({1709208000, 0, 0}), "Thu, 29 Feb 2024 12:00:00 GMT");
  // The 64-bit limits are written through the calendar as any other time.
  EXPECT_EQ(format_http_date({std::numeric_limits<std::int64_t>::max(), 0, 0}),
            "Sun, 04 Dec 292277026596 15:30:07 GMT");
  EXPECT_EQ(format_http_date({std::numeric_limits<std::int64_t>::min(), 0, 0}),
            "Sun, 27 Jan -292277022657 08:29:52 GMT");
  // A formatted date parses back to the same second.
  auto back = parse_http_date(format_http_date({1136214245, 0, 0}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->unix_seconds, 1136214245);
}

}  // namespace
}  // namespace tv::encoding
