#include "internal/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::url {
namespace {

struct ParseCase {
  std::string in;
  std::string scheme, user, password, host, path, raw_query, fragment;
  std::string out;  // string(); "=" means the input itself
  std::string opaque = "";
  std::string escaped_path = "=";  // "=" means: not checked separately
};

TEST(Parse, FieldsAndWriteBack) {
  const std::vector<ParseCase> cases = {
      {"http://www.Example.com/", "http", "", "", "www.Example.com", "/", "", "", "="},
      {"HTTPS://Host.Example/a", "https", "", "", "Host.Example", "/a", "", "", "https://Host.Example/a"},
      {"https://user:p%40ss@host:8443/p/a%2Fb?q=1&r=a+b#frag%20x", "https", "user", "p@ss", "host:8443",
       "/p/a/b", "q=1&r=a+b", "frag x", "=", "", "/p/a%2Fb"},
      {"mailto:someone@example.com", "mailto", "", "", "", "", "", "", "=", "someone@example.com"},
      {"/rel/path?x=1", "", "", "", "", "/rel/path", "x=1", "", "="},
      {"rel/path", "", "", "", "", "rel/path", "", "", "="},
      {"//cdn.example/img.png", "", "", "", "cdn.example", "/img.png", "", "", "="},
      {"http://[::1]:8080/x", "http", "", "", "[::1]:8080", "/x", "", "", "="},
      {"http://[fe80::1%25en0]/", "http", "", "", "[fe80::1%en0]", "/", "", "", "http://[fe80::1%25en0]/"},
      {"tromvale://meet/abc-123?token=t&meeting_id=9", "tromvale", "", "", "meet", "/abc-123",
       "token=t&meeting_id=9", "", "="},
      {"Tromvale://OAuthRedirect/google#token=abc", "tromvale", "", "", "OAuthRedirect", "/google", "",
       "token=abc", "tromvale://OAuthRedirect/google#token=abc"},
      {"file:///etc/hosts", "file", "", "", "", "/etc/hosts", "", "", "="},
      {"http://x/a b", "http", "", "", "x", "/a b", "", "", "http://x/a%20b", "", "/a%20b"},
      {"http://x/%7Efoo", "http", "", "", "x", "/~foo", "", "", "=", "", "/%7Efoo"},
      {"http://x/?", "http", "", "", "x", "/", "", "", "="},
      {"http://x/#", "http", "", "", "x", "/", "", "", "http://x/"},
      {"http://h/?a=1#x?y", "http", "", "", "h", "/", "a=1", "x?y", "="},
      {"http://h?a=b?c", "http", "", "", "h", "", "a=b?c", "", "="},
      {"https://h/p#a%2Fb", "https", "", "", "h", "/p", "", "a/b", "="},
      {"*", "", "", "", "", "*", "", "", "="},
      {"", "", "", "", "", "", "", "", "="},
      {"?only=query", "", "", "", "", "", "only=query", "", "="},
      {"#frag", "", "", "", "", "", "", "frag", "="},
      {"http://user@h/", "http", "user", "", "h", "/", "", "", "="},
      {"http://h:/", "http", "", "", "h:", "/", "", "", "="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [u, err] = parse(c.in);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.user ? u.user->username : "", c.user);
    EXPECT_EQ(u.user ? u.user->password : "", c.password);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.raw_query, c.raw_query);
    EXPECT_EQ(u.fragment, c.fragment);
    EXPECT_EQ(u.opaque, c.opaque);
    if (c.escaped_path != "=") {
      EXPECT_EQ(u.escaped_path(), c.escaped_path);
    }
    const std::string want = c.out == "=" ? c.in : c.out;
    EXPECT_EQ(u.string(), want);
    // What we write parses back to the same text.
    auto again = parse(u.string());
    ASSERT_FALSE(again.err);
    EXPECT_EQ(again.url.string(), want);
  }
}

TEST(Parse, PasswordPresenceIsKept) {
  auto empty_pw = parse("ftp://user:@h/").url;
  ASSERT_TRUE(empty_pw.user);
  EXPECT_TRUE(empty_pw.user->has_password);
  EXPECT_EQ(empty_pw.string(), "ftp://user:@h/");
  auto no_pw = parse("ftp://user@h/").url;
  ASSERT_TRUE(no_pw.user);
  EXPECT_FALSE(no_pw.user->has_password);
}

TEST(Parse, RefusesMalformedInput) {
  struct Case {
    std::string in, why;
  };
  const std::vector<Case> cases = {
      {"http://x y/", "invalid character \" \" in host name"},
      {"http://host:port/", "invalid port after host"},
      {"http://[::1/", "missing ']' in host"},
      {"http://[::1]x/", "invalid port after host"},
      {"http://x/%zz", "invalid URL escape \"%zz\""},
      {"http://x/%4", "invalid URL escape \"%4\""},
      {"http://%41/", "invalid URL escape \"%41\""},
      {"http://x/#%zz", "invalid URL escape \"%zz\""},
      {"http://x/?a=1#%", "invalid URL escape \"%\""},
      {":foo", "missing protocol scheme"},
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"a b:c/d", "first path segment in URL cannot contain colon"},
      {"http://x/\n", "invalid control character in URL"},
      {"http://x/\x7f", "invalid control character in URL"},
      {std::string("http://x/\0", 10), "invalid control character in URL"},
      {"http://a b@x/", "invalid userinfo"},
      {"http://a%zz@x/", "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [u, err] = parse(c.in);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "parse url: " + c.why);
  }
}

TEST(Parse, ErrorTextNeverRepeatsTheUrl) {
  for (std::string in : {"https://x y/?token=SECRET", "https://h/SECRET%zz", "https://h:SECRET/",
                         "https://us er:SECRET@h/", "https://user:SECRET/path"}) {
    auto [u, err] = parse(in);
    ASSERT_TRUE(err) << in;
    EXPECT_EQ(err.message().find("SECRET"), std::string::npos) << err.message();
  }
}

TEST(Url, HostnameAndPort) {
  struct Case {
    std::string host, hostname, port;
  };
  const std::vector<Case> cases = {
      {"host:80", "host", "80"},   {"[::1]:443", "::1", "443"}, {"[::1]", "::1", ""},
      {"Host.Example", "Host.Example", ""}, {"host:", "host", ""}, {":443", "", "443"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Url u;
    u.host = c.host;
    EXPECT_EQ(u.hostname(), c.hostname);
    EXPECT_EQ(u.port(), c.port);
  }
}

TEST(Url, RedactedDropsUserInfoAndFragmentOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://u:p@h:1/p/a%2Fb?q=1&token=x#frag", "https://h:1/p/a%2Fb?q=1&token=x"},
      {"tromvale://oauthredirect/google#token=abc", "tromvale://oauthredirect/google"},
      {"https://h/", "https://h/"},
  };
  for (const auto& [in, want] : cases) {
    auto [u, err] = parse(in);
    ASSERT_FALSE(err) << in;
    EXPECT_EQ(u.redacted(), want);
  }
}

TEST(Url, RequestUri) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h", "/"},
      {"http://h/a b?x=1", "/a%20b?x=1"},
      {"http://h/a%2Fb?", "/a%2Fb?"},
      {"http://h/p#frag", "/p"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(parse(in).url.request_uri(), want) << in;
  }
}

TEST(Url, StalePathHintIsIgnored) {
  // A caller that replaces the decoded path must not get the old raw form.
  auto u = parse("https://h/a%2Fb").url;
  u.path = "/desktop/beta/update.json";
  EXPECT_EQ(u.string(), "https://h/desktop/beta/update.json");
  ASSERT_FALSE(u.set_path("/x%2Fy/z"));
  EXPECT_EQ(u.path, "/x/y/z");
  EXPECT_EQ(u.string(), "https://h/x%2Fy/z");
  EXPECT_TRUE(u.set_path("/%zz"));
}

TEST(Escape, PathSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},
      {"abc#", "abc%23"},
      {"100%", "100%25"},
      {":@&=+$", ":@&=+$"},
      {"-._~", "-._~"},
      {";,", "%3B%2C"},
      {"!'()*", "%21%27%28%29%2A"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"[]{}|\\^`\"<>", "%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_path_segment(in), want) << in;
}

TEST(Escape, Query) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"a&b=c", "a%26b%3Dc"},
      {"-._~", "-._~"},
      {"/?#", "%2F%3F%23"},
      {"*", "%2A"},
      {":@$", "%3A%40%24"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_query(in), want) << in;
}

TEST(Escape, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  auto seg = unescape_path(escape_path_segment(all));
  ASSERT_FALSE(seg.err);
  EXPECT_EQ(seg.text, all);
  auto q = unescape_query(escape_query(all));
  ASSERT_FALSE(q.err);
  EXPECT_EQ(q.text, all);
  // A literal "+" in a path is a plus, in a query a space.
  EXPECT_EQ(unescape_path("a+b").text, "a+b");
  EXPECT_EQ(unescape_query("a+b").text, "a b");
  EXPECT_TRUE(unescape_query("%g0").err);
}

TEST(Query, ParseKeepsGoodPairsAndReportsBadOnes) {
  struct Case {
    std::string raw;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
    bool err;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, false},
      {"x=%zz&y=1", {{"y", {"1"}}}, true},
      {"%zz=1&y=1", {{"y", {"1"}}}, true},
      {"a;b=1&c=2", {{"c", {"2"}}}, true},
      {"=v", {{"", {"v"}}}, false},
      {"k", {{"k", {""}}}, false},
      {"a+b=c+d%26", {{"a b", {"c d&"}}}, false},
      {"&&a=1&", {{"a", {"1"}}}, false},
      {"t=a=b", {{"t", {"a=b"}}}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto [values, err] = parse_query(c.raw);
    EXPECT_EQ(static_cast<bool>(err), c.err);
    std::vector<std::pair<std::string, std::vector<std::string>>> got(values.map().begin(), values.map().end());
    EXPECT_EQ(got, c.want);
  }
}

TEST(Query, EncodeSortsKeysAndKeepsValueOrder) {
  Values v;
  v.add("b", "x y");
  v.add("a", "2");
  v.add("a", "1");
  v.add("c", "&=");
  v.add("é", "é");
  EXPECT_EQ(v.encode(), "a=2&a=1&b=x+y&c=%26%3D&%C3%A9=%C3%A9");
  v.set("a", "only");
  EXPECT_EQ(v.get("a"), "only");
  v.del("b");
  EXPECT_FALSE(v.has("b"));
  EXPECT_EQ(v.get("missing"), "");
  EXPECT_EQ(v.encode(), "a=only&c=%26%3D&%C3%A9=%C3%A9");
  EXPECT_EQ(Values().encode(), "");
}

TEST(Query, SetOnParsedUrlReencodesWholeQuery) {
  auto u = parse("wss://chat.example/online/ws?z=1&a=x%20y&id_contract=1").url;
  Values q = u.query();
  q.set("id_contract", "2");
  q.set("client_version", "desktop-v1");
  u.raw_query = q.encode();
  EXPECT_EQ(u.string(), "wss://chat.example/online/ws?a=x+y&client_version=desktop-v1&id_contract=2&z=1");
}

TEST(Query, FragmentAsQuery) {
  auto u = parse("tromvale://oauthredirect/google#token=a%2Bb&state=1").url;
  auto [values, err] = parse_query(u.escaped_fragment());
  EXPECT_FALSE(err);
  EXPECT_EQ(values.get("token"), "a+b");
}

TEST(Resolve, AgainstBase) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"//g/x/../y", "http://g/y"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"g..", "http://a/b/c/g.."},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"a%2Fb", "http://a/b/c/a%2Fb"},
      {"https://other/x/../y", "https://other/y"},
  };
  auto b = parse(base).url;
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    auto r = parse(ref);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(b.resolve_reference(r.url).string(), want);
  }
}

TEST(Resolve, KeepsUserAndHostCase) {
  auto b = parse("https://u@Img.Example:8443/a/b").url;
  EXPECT_EQ(b.resolve_reference(parse("c?x=1").url).string(), "https://u@Img.Example:8443/a/c?x=1");
}

TEST(PathSegment, WellFormedIdsAreUnchanged) {
  for (std::string id : {"550e8400-e29b-41d4-a716-446655440000", "12345", "-42", "guild_1.x~y", "a:b@c",
                         "...", "Ab9"}) {
    auto [seg, err] = path_segment(id);
    EXPECT_FALSE(err) << id;
    EXPECT_EQ(seg, id);
  }
}

TEST(PathSegment, HostileIdsStayInsideOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc#", "abc%23"},     {"../x", "..%2Fx"},   {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},       {"%2e%2e", "%252e%252e"}, {" ", "%20"},
      {"x\r\nHost: evil", "x%0D%0AHost:%20evil"}, {"..\\..", "..%5C.."},
  };
  for (const auto& [id, want] : cases) {
    auto [seg, err] = path_segment(id);
    EXPECT_FALSE(err) << id;
    EXPECT_EQ(seg, want);
  }
}

TEST(PathSegment, DotAndEmptySegmentsAreRefused) {
  for (std::string id : {"", ".", ".."}) {
    auto [seg, err] = path_segment(id);
    EXPECT_TRUE(err) << '"' << id << '"';
    EXPECT_EQ(seg, "");
  }
}

// Whatever the ID, the built URL has the same shape: the ID is one decoded
// segment in its place, no query, no fragment, and no dot segment that a
// normalising peer could collapse.
TEST(PathSegment, AnyIdKeepsTheRequestOnTarget) {
  std::vector<std::string> ids = {"abc#", "../x", "a/b", "a?b", "a#b?c/d", "%", "%25", "..%2f", "./.",
                                  "a b", "...", "\xff\xfe", "日本"};
  for (int b = 0; b < 256; ++b) ids.emplace_back(1, static_cast<char>(b));
  for (int b = 0; b < 256; ++b) ids.push_back(std::string(1, static_cast<char>(b)) + ".");
  for (const auto& id : ids) {
    if (id == "." || id == "..") continue;  // refused, checked above
    SCOPED_TRACE(testing::PrintToString(id));
    auto built = expand_path("%s/api/v1/guilds/%s/invites", "https://chat.example", {id});
    ASSERT_FALSE(built.err);
    auto [u, err] = parse(built.url);
    ASSERT_FALSE(err);
    EXPECT_EQ(u.host, "chat.example");
    EXPECT_EQ(u.raw_query, "");
    EXPECT_FALSE(u.force_query);
    EXPECT_EQ(u.fragment, "");
    std::string ep = u.escaped_path();
    ASSERT_EQ(ep.rfind("/api/v1/guilds/", 0), 0u);
    std::string rest = ep.substr(std::string("/api/v1/guilds/").size());
    size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_EQ(rest.substr(slash), "/invites");
    auto decoded = unescape_path(rest.substr(0, slash));
    ASSERT_FALSE(decoded.err);
    EXPECT_EQ(decoded.text, id);
    EXPECT_EQ(u.resolve_reference(Url{}).escaped_path(), ep);
  }
}

TEST(ExpandPath, FillsBaseThenSegments) {
  struct Case {
    std::string format;
    std::vector<std::string> ids;
    std::string want;  // empty: an error
  };
  const std::vector<Case> cases = {
      {"%s/api/v1/guilds/%s/roles/%s", {"g 1", "42"}, "https://b.example/api/v1/guilds/g%201/roles/42"},
      {"%s/api/v1/users/me", {}, "https://b.example/api/v1/users/me"},
      {"%s/x/%s", {".."}, ""},
      {"%s/x/%s", {""}, ""},
      {"%s/x/%s/%s", {"a"}, ""},
      {"%s/x", {"a"}, ""},
      {"/x", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ExpandResult r;
    if (c.ids.empty()) {
      r = expand_path(c.format, "https://b.example", {});
    } else if (c.ids.size() == 1) {
      r = expand_path(c.format, "https://b.example", {c.ids[0]});
    } else {
      r = expand_path(c.format, "https://b.example", {c.ids[0], c.ids[1]});
    }
    if (c.want.empty()) {
      EXPECT_TRUE(r.err);
      EXPECT_EQ(r.url, "");
    } else {
      EXPECT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.url, c.want);
    }
  }
}

TEST(Paths, CleanAndJoin) {
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"", "."},          {"abc", "abc"},         {"abc/def/", "abc/def"}, {"a//b", "a/b"},
      {"/../x", "/x"},    {"../../x", "../../x"}, {"a/../..", ".."},       {"/a/./b/../c", "/a/c"},
      {"/", "/"},         {"//", "/"},            {"a/b/..", "a"},         {"/ab/cd/..", "/ab"},
      {"../a/..", ".."},  {"./", "."},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(clean_path(in), want) << in;
  EXPECT_EQ(join_path({"/desktop", "beta", "update.json"}), "/desktop/beta/update.json");
  EXPECT_EQ(join_path({"/base/", "/x/"}), "/base/x");
  EXPECT_EQ(join_path({"", "beta", "update.json"}), "beta/update.json");
  EXPECT_EQ(join_path({"a", "../b"}), "b");
  EXPECT_EQ(join_path({"", ""}), "");
}

}  // namespace
}  // namespace tv::url
