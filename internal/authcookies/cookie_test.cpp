/*
 * Tests the cookie code through tables of inputs and expected results: parse_set_cookie's
 * attribute handling, validate_cookie's rules, and MemoryJar scoping by domain, public suffix,
 * scheme and path. It also covers expiry and deletion at chosen clock values, and cookie_header
 * quoting.
 */
#include "internal/authcookies/cookie.h"

#include <gtest/gtest.h>

namespace tv::authcookies {
namespace {

// Parses a URL and records a test failure naming the text when it does not parse.
url::Url U(std::string_view s) {
  url::ParseResult p = url::parse(s);
  EXPECT_FALSE(p.err) << s;
  return p.url;
}

// A time of s Unix seconds with the other two fields zero, the clock values the jar tests pass in.
encoding::Time T(std::int64_t s) { return encoding::Time{s, 0, 0}; }

// Joins cookies as name=value with commas between them, so a whole result compares as one string.
std::string names(const std::vector<Cookie>& cs) {
  std::string out;
  for (const Cookie& c : cs) out += (out.empty() ? "" : ",") + c.name + "=" + c.value;
  return out;
}

TEST(ParseSetCookie, AttributesTable) {
  struct Case {
    const char* line;
    bool ok;
    std::string name, value, path, domain;
    std::int64_t max_age;
    bool secure, http_only;
    std::optional<std::int64_t> expires;
  };
  // Max-Age=012 and Max-Age=soon leave max_age at 0, while 0 and -5 both become -1. Both Expires
  // forms give 784111777 seconds. A backslash in the value, an empty name or a missing '=' refuses
  // the line.
  const Case cases[] = {
      {"a=1", true, "a", "1", "", "", 0, false, false, {}},
      {" a =\"q v\" ; Path=/x; Domain=.Example.com; Secure; HttpOnly", true, "a", "q v", "/x", ".Example.com", 0,
       true, true, {}},
      {"a=1; Max-Age=3600", true, "a", "1", "", "", 3600, false, false, {}},
      {"a=1; Max-Age=0", true, "a", "1", "", "", -1, false, false, {}},
      {"a=1; Max-Age=-5", true, "a", "1", "", "", -1, false, false, {}},
      {"a=1; Max-Age=012", true, "a", "1", "", "", 0, false, false, {}},
      {"a=1; Max-Age=soon", true, "a", "1", "", "", 0, false, false, {}},
      {"a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", true, "a", "1", "", "", 0, false, false, 784111777},
      {"a=1; expires=Sun, 06-Nov-1994 08:49:37 GMT", true, "a", "1", "", "", 0, false, false, 784111777},
      {"a=1; Expires=tomorrow", true, "a", "1", "", "", 0, false, false, {}},
      {"a=", true, "a", "", "", "", 0, false, false, {}},
      {"=1", false, "", "", "", "", 0, false, false, {}},
      {"a b=1", false, "", "", "", "", 0, false, false, {}},
      {"novalue", false, "", "", "", "", 0, false, false, {}},
      {"a=x\\y", false, "", "", "", "", 0, false, false, {}},
      {"", false, "", "", "", "", 0, false, false, {}},
  };
  for (const Case& c : cases) {
    auto got = parse_set_cookie(c.line);
    ASSERT_EQ(got.has_value(), c.ok) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->name, c.name) << c.line;
    EXPECT_EQ(got->value, c.value) << c.line;
    EXPECT_EQ(got->path, c.path) << c.line;
    EXPECT_EQ(got->domain, c.domain) << c.line;
    EXPECT_EQ(got->max_age, c.max_age) << c.line;
    EXPECT_EQ(got->secure, c.secure) << c.line;
    EXPECT_EQ(got->http_only, c.http_only) << c.line;
    // Presence is asserted before the value, so an unexpected missing expiry stops the loop before
    // it is dereferenced.
    ASSERT_EQ(got->expires.has_value(), c.expires.has_value()) << c.line;
    if (c.expires) {
      EXPECT_EQ(got->expires->unix_seconds, *c.expires) << c.line;
    }
  }
}

TEST(ValidateCookie, Table) {
  // Builds a cookie named n with value v and applies one change, so each case differs from the
  // plain cookie in a single field.
  auto with = [](auto change) {
    Cookie c;
    c.name = "n";
    c.value = "v";
    change(c);
    return c;
  };
  struct Case {
    const char* name;
    Cookie c;
    bool ok;
  };
  // The IPv6 case fails because any domain text holding ':' is refused. The two 1601 cases sit one
  // second either side of kEarliestExpiry.
  const Case cases[] = {
      {"plain", with([](Cookie&) {}), true},
      {"domain name", with([](Cookie& c) { c.domain = ".auth.example.com"; }), true},
      {"IPv4 domain", with([](Cookie& c) { c.domain = "127.0.0.1"; }), true},
      {"IPv6 domain", with([](Cookie& c) { c.domain = "::1"; }), false},
      {"numeric-only domain", with([](Cookie& c) { c.domain = "123"; }), false},
      {"label starting with a dash", with([](Cookie& c) { c.domain = "a.-b.com"; }), false},
      {"bad name", with([](Cookie& c) { c.name = "a b"; }), false},
      {"bad value byte", with([](Cookie& c) { c.value = "a;b"; }), false},
      {"control byte in path", with([](Cookie& c) { c.path = "/a\nb"; }), false},
      {"expiry before 1601", with([](Cookie& c) { c.expires = T(-11644473601); }), false},
      {"expiry in 1601", with([](Cookie& c) { c.expires = T(-11644473600); }), true},
      {"partitioned without secure", with([](Cookie& c) { c.partitioned = true; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_cookie(c.c).ok(), c.ok) << c.name;
}

TEST(MemoryJar, DomainScopingAndPublicSuffixes) {
  struct Case {
    const char* name;
    const char* from;
    const char* set_cookie;
    const char* to;
    bool sent;
  };
  // "internal" is an unlisted label and is refused as a public suffix, while "localhost" names the
  // host itself and is kept host-only. The Secure pair shows that a cookie received over http is
  // still sent over https. The default path /v1/auth covers /v1/auth/refresh but not /v1/profile.
  const Case cases[] = {
      {"host-only to the same host", "https://a.example.com/", "c=1", "https://a.example.com/", true},
      {"host-only not to a subdomain", "https://example.com/", "c=1", "https://x.example.com/", false},
      {"domain cookie to a subdomain", "https://a.example.com/", "c=1; Domain=example.com",
       "https://b.example.com/", true},
      {"domain of another site refused", "https://a.example.com/", "c=1; Domain=other.com", "https://other.com/",
       false},
      {"public suffix refused", "https://a.example.co.uk/", "c=1; Domain=co.uk", "https://b.example.co.uk/", false},
      {"unlisted top-level label refused", "https://a.internal/", "c=1; Domain=internal", "https://b.internal/",
       false},
      {"public suffix naming the host itself stays host-only", "https://localhost/", "c=1; Domain=localhost",
       "https://localhost/", true},
      {"IP host with another domain refused", "https://127.0.0.1/", "c=1; Domain=example.com",
       "https://127.0.0.1/", false},
      {"not sent to another host", "https://a.example.com/", "c=1", "https://b.example.com/", false},
      {"secure cookie not over http", "https://a.example.com/", "c=1; Secure", "http://a.example.com/", false},
      {"secure cookie over https", "http://a.example.com/", "c=1; Secure", "https://a.example.com/", true},
      {"path prefix matches at a slash", "https://a.example.com/", "c=1; Path=/api", "https://a.example.com/api/v1",
       true},
      {"path prefix does not match mid-segment", "https://a.example.com/", "c=1; Path=/api",
       "https://a.example.com/apix", false},
      {"default path is the request's folder", "https://a.example.com/v1/auth/login", "c=1",
       "https://a.example.com/v1/profile", false},
      {"default path sent below the folder", "https://a.example.com/v1/auth/login", "c=1",
       "https://a.example.com/v1/auth/refresh", true},
      {"non-http scheme ignored", "ftp://a.example.com/", "c=1", "https://a.example.com/", false},
  };
  for (const Case& c : cases) {
    MemoryJar jar;
    // Each case uses a fresh jar with both calls at time 1000. The result must be exactly c=1, so
    // a missing or extra cookie fails a case that expects a send.
    jar.set_cookies(U(c.from), {*parse_set_cookie(c.set_cookie)}, T(1000));
    EXPECT_EQ(names(jar.cookies(U(c.to), T(1000))) == "c=1", c.sent) << c.name;
  }
}

TEST(MemoryJar, ExpiryAndDeletion) {
  MemoryJar jar;
  const url::Url u = U("https://a.example.com/");
  // a expires at 1000 + 60 = 1060; b has no expiry and lives as a session cookie.
  jar.set_cookies(u, {*parse_set_cookie("a=1; Max-Age=60"), *parse_set_cookie("b=2")}, T(1000));
  EXPECT_EQ(names(jar.cookies(u, T(1059))), "a=1,b=2");
  // At 1060 the expiry is not after now, so a is left out and erased from the jar.
  EXPECT_EQ(names(jar.cookies(u, T(1060))), "b=2");  // not after now: gone
  EXPECT_EQ(jar.size(), 1u);

  // Max-Age=0 becomes -1, which erases b.
  jar.set_cookies(u, {*parse_set_cookie("b=2; Max-Age=0")}, T(1100));
  EXPECT_EQ(jar.size(), 0u);

  // The expiry is 600 seconds after the epoch, before now at 1000, so nothing is stored.
  jar.set_cookies(u, {*parse_set_cookie("c=3; Expires=Thu, 01 Jan 1970 00:10:00 GMT")}, T(1000));
  EXPECT_EQ(jar.size(), 0u) << "an expiry in the past deletes instead of storing";

  // Replacing keeps the original order position; longer paths come first.
  jar.set_cookies(u, {*parse_set_cookie("x=1"), *parse_set_cookie("y=1; Path=/deep")}, T(1000));
  // x keeps its creation time of 1000 but takes the new value. y's path /deep is longer than x's
  // default path /, so y comes first.
  jar.set_cookies(u, {*parse_set_cookie("x=2")}, T(1001));
  EXPECT_EQ(names(jar.cookies(U("https://a.example.com/deep/er"), T(1002))), "y=1,x=2");
}

TEST(CookieHeader, QuotesValuesWithSpacesOrCommas) {
  std::vector<Cookie> cs(3);
  cs[0].name = "a", cs[0].value = "1";
  cs[1].name = "b", cs[1].value = "x y";
  cs[2].name = "c", cs[2].value = "p,q";
  // b and c are quoted for their space and comma; cookies are separated by a semicolon and a
  // space.
  EXPECT_EQ(cookie_header(cs), "a=1; b=\"x y\"; c=\"p,q\"");
  EXPECT_EQ(cookie_header({}), "");
}

}  // namespace
}  // namespace tv::authcookies
