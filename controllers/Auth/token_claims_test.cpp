/*
 * Table tests for the two token readers. A helper builds compact tokens from plain JSON header and
 * claims text, and each case runs CheckExpJWT or InspectEmployeeToken at a fixed instant or
 * against the wall clock. The expiry table also captures the log. It checks which inputs write the
 * single "could not inspect" line, and that no line repeats the token. The employee tests compare
 * all four fields, check that unreadable tokens stay silent, and check that the size limit counts
 * as allowed at exactly its value.
 */
#include "controllers/Auth/token_claims.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/encoding/base64.h"
#include "internal/text/log.h"

namespace tv::auth {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Joins header, claims and signature with dots, encoding the two JSON texts with the same raw
// base64url codec the reader decodes with. Tests can therefore feed any text, even invalid JSON,
// straight into the decoder. The default signature is a fixed segment that nothing ever checks.
std::string token(std::string_view claims, std::string_view header = R"({"alg":"HS256","typ":"JWT"})",
                  std::string_view signature = "c2lnbmF0dXJlLWJ5LWFuLXVua25vd24ta2V5") {
  return encoding::base64_raw_url_encode(header) + "." + encoding::base64_raw_url_encode(claims) + "." +
         std::string(signature);
}

// An instant s seconds plus ns nanoseconds after the clock's epoch. For example, at(1'900'000'000,
// 1) lies one nanosecond past that second, which CheckExpJWT splits back into whole seconds and a
// fraction.
WallTime at(std::int64_t s, std::int64_t ns = 0) { return WallTime{} + seconds(s) + nanoseconds(ns); }

TEST(CheckExpJWT, ExpiryTable) {
  // One shared second, so exp values around 1900000000 read as past, equal or future.
  const std::int64_t now = 1'900'000'000;
  struct Case {
    const char* name;
    std::string token;
    WallTime now;
    bool valid;
    // Whether the unreadable-token line must appear. A readable token with a missing, text or null
    // exp is simply invalid and writes nothing; only failures to read header or claims log.
    bool logs;
  };
  // A worked case: exp 1900000000.9 is cut to 1900000000. At now+0.5s the fraction is nonzero, so
  // the token has expired; at exactly now it is still valid. The 1e300 case is at or above 2^63
  // after cutting, so it counts as valid. The 1e400 case cannot be held in a float64, so the
  // claims are unreadable and the line is logged.
  const Case cases[] = {
      {"exp equals the current second", token(R"({"exp":1900000000})"), at(now), true, false},
      {"a nanosecond past exp", token(R"({"exp":1900000000})"), at(now, 1), false, false},
      {"exp one second in the past", token(R"({"exp":1899999999})"), at(now), false, false},
      {"exp in the future", token(R"({"exp":1900003600})"), at(now), true, false},
      {"fractional exp is cut towards zero", token(R"({"exp":1900000000.9})"), at(now, 500'000'000), false, false},
      {"fractional exp at its whole second", token(R"({"exp":1900000000.9})"), at(now), true, false},
      {"exponent form", token(R"({"exp":1.9e9})"), at(now), true, false},
      {"no exp", token(R"({"sub":"1"})"), at(now), false, false},
      {"exp as text", token(R"({"exp":"1900003600"})"), at(now), false, false},
      {"exp null", token(R"({"exp":null})"), at(now), false, false},
      {"exp beyond the 64-bit range is the far future", token(R"({"exp":1e300})"), at(now), true, false},
      {"exp just past 2^63", token(R"({"exp":9223372036854775808})"), at(now), true, false},
      {"exp hugely negative", token(R"({"exp":-1e300})"), at(now), false, false},
      {"exp beyond float64 makes the claims unreadable", token(R"({"exp":1e400})"), at(now), false, true},
      {"opaque token", "not-a-jwt-at-all", at(now), false, true},
      {"four segments", token(R"({"exp":1900003600})") + ".x", at(now), false, true},
      {"header without alg", token(R"({"exp":1900003600})", R"({"typ":"JWT"})"), at(now), false, true},
      {"header with unknown alg", token(R"({"exp":1900003600})", R"({"alg":"XYZ"})"), at(now), false, true},
      {"claims not an object", token(R"([1900003600])"), at(now), false, true},
      {"claims not base64url", "eyJhbGciOiJIUzI1NiJ9.*.sig", at(now), false, true},
      {"claims with trailing data", token(R"({"exp":1900003600} {})"), at(now), false, true},
      {"empty token", "", at(now), false, true},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, so each case's log lines are checked alone.
    text::LogCapture log;
    EXPECT_EQ(CheckExpJWT(c.token, c.now), c.valid) << c.name;
    EXPECT_EQ(log.contains("could not inspect local token expiration"), c.logs) << c.name;
    // Skipped for the empty token, because an empty string is found in every line.
    if (!c.token.empty()) {
      for (const std::string& line : log.lines()) EXPECT_EQ(line.find(c.token), std::string::npos) << c.name;
    }
  }
}

TEST(CheckExpJWT, UsesTheWallClock) {
  const auto now = std::chrono::system_clock::now();
  const auto s = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  // Expiries an hour either side of now, so clock movement during the test cannot change either
  // result.
  EXPECT_TRUE(CheckExpJWT(token("{\"exp\":" + std::to_string(s + 3600) + "}")));
  EXPECT_FALSE(CheckExpJWT(token("{\"exp\":" + std::to_string(s - 3600) + "}")));
}

TEST(InspectEmployeeToken, ClaimsTable) {
  struct Case {
    const char* name;
    std::string claims;
    EmployeeToken want;
  };
  // Every case uses the default HS256 header, so only the claim handling varies. The 19-digit
  // user_id and 1.50e2 cases expect the number's literal text, so nothing is rounded through a
  // double or rewritten as 150.
  const Case cases[] = {
      {"19-digit user_id kept exactly, admin",
       R"({"user_id":9223372036854775807,"sid":"s-1","is_admin":true})",
       {true, "9223372036854775807", "s-1", ""}},
      {"user_id_str wins over user_id",
       R"({"user_id_str":"77","user_id":78,"sid":"s","is_employee":true,"acl_revision":"12"})",
       {true, "77", "s", "12"}},
      {"empty user_id_str falls back to a text user_id", R"({"user_id_str":"","user_id":"42","sid":"s"})",
       {false, "42", "s", ""}},
      {"number literal kept as written", R"({"user_id":1.50e2,"sid":"s"})", {false, "1.50e2", "s", ""}},
      {"no sid gives nothing even for an employee", R"({"user_id":5,"is_employee":true})", {}},
      {"sid not a text", R"({"user_id":5,"sid":7,"is_employee":true})", {}},
      {"no user id", R"({"sid":"s","is_admin":true})", {}},
      {"user_id of another kind", R"({"user_id":true,"sid":"s"})", {}},
      {"privilege as text does not count", R"({"user_id":5,"sid":"s","is_admin":"true","is_employee":1})",
       {false, "5", "s", ""}},
      {"numeric acl revision is not read", R"({"user_id":5,"sid":"s","acl_revision":3})", {false, "5", "s", ""}},
      {"is_employee false, is_admin true", R"({"user_id":5,"sid":"s","is_employee":false,"is_admin":true})",
       {true, "5", "s", ""}},
  };
  for (const Case& c : cases) {
    const EmployeeToken got = InspectEmployeeToken(token(c.claims));
    EXPECT_EQ(got.privileged, c.want.privileged) << c.name;
    EXPECT_EQ(got.userID, c.want.userID) << c.name;
    EXPECT_EQ(got.sessionID, c.want.sessionID) << c.name;
    EXPECT_EQ(got.aclRevision, c.want.aclRevision) << c.name;
  }
}

TEST(InspectEmployeeToken, UnreadableTokensGiveNothingAndLogNothing) {
  text::LogCapture log;
  // Three inputs the reader refuses: no dots, three segments that do not decode, and empty.
  for (std::string t : {std::string("opaque"), std::string("a.b.c"), std::string()}) {
    const EmployeeToken got = InspectEmployeeToken(t);
    EXPECT_FALSE(got.privileged);
    EXPECT_TRUE(got.userID.empty() && got.sessionID.empty() && got.aclRevision.empty());
  }
  // Checked once for all three inputs: unlike CheckExpJWT, this reader writes nothing when it
  // fails.
  EXPECT_TRUE(log.lines().empty());
}

TEST(InspectEmployeeToken, SizeLimitIsInclusive) {
  // The signature is empty, and the padding goes after the last dot. The claims therefore stay
  // readable however long the token grows.
  const std::string base = token(R"({"user_id":5,"sid":"s","is_admin":true})", R"({"alg":"HS256"})", "");
  ASSERT_LT(base.size(), kMaxInspectedTokenBytes);
  const std::string at_limit = base + std::string(kMaxInspectedTokenBytes - base.size(), 'A');
  ASSERT_EQ(at_limit.size(), kMaxInspectedTokenBytes);
  EXPECT_TRUE(InspectEmployeeToken(at_limit).privileged);
  EXPECT_EQ(InspectEmployeeToken(at_limit).userID, "5");
  // One byte over kMaxInspectedTokenBytes gives the all-empty result, though the claims themselves
  // are unchanged.
  EXPECT_EQ(InspectEmployeeToken(at_limit + "A").userID, "");
  EXPECT_FALSE(InspectEmployeeToken(at_limit + "A").privileged);
}

}  // namespace
}  // namespace tv::auth
