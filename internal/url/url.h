#pragma once
// URLs as the service code expects them: parsed and written back the way Go's
// net/url does (scheme lower-cased, host case kept, decoded path and fragment
// with their raw forms remembered, raw query), plus the escaping, query and
// reference-resolution helpers that go with it.
//
// Any text placed in a request path goes through path_segment(): it comes out
// as exactly one segment, and "", "." and ".." are refused, so an ID such as
// "abc#", "../x" or "a/b" can never re-target a request.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace tv::url {

struct UserInfo {
  std::string username;
  std::string password;
  bool has_password = false;

  // "user" or "user:password", escaped for the authority.
  std::string string() const;
};

// Query values: each key holds its values in the order given; keys iterate
// (and encode) in byte order.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of `key`, or "" when it has none.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  const std::vector<std::string>* all(std::string_view key) const;
  // Replaces every value of `key` with `value`.
  void set(std::string key, std::string value);
  void add(std::string key, std::string value);
  void del(std::string_view key);
  bool empty() const { return map_.empty(); }
  const Map& map() const { return map_; }

  // Form encoding ("a=1&b=x+y"), keys in byte order, the values of one key in
  // their order; a key without values writes nothing.
  std::string encode() const;

 private:
  Map map_;
};

struct QueryResult {
  Values values;
  Error err;  // the first malformed pair; the well-formed pairs are kept anyway
};
// Parses a raw query ("a=1&b=2"); "+" is a space. Pairs with a bad escape or
// a ";" are skipped and reported.
QueryResult parse_query(std::string_view raw);

struct Url {
  std::string scheme;                 // lower-cased
  std::string opaque;                 // "mailto:x@y" keeps "x@y" here
  std::optional<UserInfo> user;
  std::string host;                   // "host" or "host:port", as written
  std::string path;                   // decoded
  std::string raw_path;               // the encoded form when it differs from the default
  bool omit_host = false;             // "file:///x" style: empty authority not written
  bool force_query = false;           // a trailing "?" with an empty query
  std::string raw_query;              // without "?"
  std::string fragment;               // decoded
  std::string raw_fragment;           // the encoded form when it differs from the default

  // The path as written on the wire: raw_path when it is a valid encoding of
  // path, otherwise the default escaping of path.
  std::string escaped_path() const;
  std::string escaped_fragment() const;
  // Sets path (decoding `escaped`) and raw_path; fails on a bad escape.
  Error set_path(std::string_view escaped);
  Error set_fragment(std::string_view escaped);

  // The text form.
  std::string string() const;
  // The text form without user information and fragment, for logs.
  std::string redacted() const;
  // The path and query as sent in a request line ("/" when the path is empty).
  std::string request_uri() const;

  // The host without port and without IPv6 brackets.
  std::string hostname() const;
  // The port digits, or "" when there is none.
  std::string port() const;
  bool is_abs() const { return !scheme.empty(); }
  // parse_query(raw_query).values: malformed pairs are dropped.
  Values query() const;

  // Resolves `ref` against this URL (RFC 3986 section 5.2, dot segments removed).
  Url resolve_reference(const Url& ref) const;
};

struct ParseResult {
  Url url;
  Error err;
};
// Parses an absolute URL or a relative reference, with an optional fragment.
// Error texts never repeat the input (it may carry tokens); at most the
// offending escape or character.
ParseResult parse(std::string_view text);

// Escapes `s` to sit inside one path segment: letters, digits, "-", ".", "_",
// "~", ":", "@", "&", "=", "+" and "$" stay; every other byte is written as
// "%" and two upper-case hexadecimal digits.
std::string escape_path_segment(std::string_view s);
// Escapes `s` for a query key or value: space becomes "+", and only letters,
// digits, "-", ".", "_" and "~" stay.
std::string escape_query(std::string_view s);

struct UnescapeResult {
  std::string text;
  Error err;
};
UnescapeResult unescape_path(std::string_view s);
UnescapeResult unescape_query(std::string_view s);  // "+" is a space

struct SegmentResult {
  std::string segment;
  Error err;
};
// `id` escaped as exactly one path segment; "", "." and ".." are refused
// (they would name the parent or the collection itself). Well-formed IDs
// (UUIDs, decimal numbers, slugs) come out unchanged.
SegmentResult path_segment(std::string_view id);

// Fills a path format: the first "%s" takes `base` unchanged, each further
// "%s" the next of `ids` through path_segment(). A refused ID or a count that
// does not match the placeholders is an error; no other "%" is special.
struct ExpandResult {
  std::string url;
  Error err;
};
ExpandResult expand_path(std::string_view format, std::string_view base,
                         std::initializer_list<std::string_view> ids);

// Lexical path clean-up: repeated "/" collapsed, "." and ".." removed, no
// trailing "/" (except the root); "" becomes ".".
std::string clean_path(std::string_view p);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string join_path(std::initializer_list<std::string_view> elems);

}  // namespace tv::url
