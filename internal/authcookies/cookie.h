#pragma once
// HTTP cookies as they arrive in "Set-Cookie" and leave in "Cookie", and the
// RFC 6265 in-memory jar behind the program's cookie handling. The jar scopes
// cookies by host, domain and path, keeps Secure cookies off plain http and
// refuses Domain attributes that name a public suffix (libpsl's list).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/core/error.h"
#include "internal/encoding/times.h"
#include "internal/url/url.h"

namespace tv::authcookies {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;    // empty: not given
  std::string domain;  // empty: host-only
  std::optional<encoding::Time> expires;
  // 0: not given; negative: delete now ("Max-Age=0" or below); positive: seconds.
  std::int64_t max_age = 0;
  bool secure = false;
  bool http_only = false;
  bool partitioned = false;
  std::string same_site;
};

// Reads one "Set-Cookie" value; nothing when its name or value is malformed.
// Unknown or malformed attributes are skipped.
std::optional<Cookie> parse_set_cookie(std::string_view line);

// The validity check a cookie must pass before it is kept: a token name,
// value and path of allowed bytes, a well-formed domain, an expiry not before
// the year 1601, and Partitioned only with Secure. Fixed texts, never the
// cookie's value.
Error validate_cookie(const Cookie& c);

// "a=1; b=2" for a request's "Cookie" header.
std::string cookie_header(const std::vector<Cookie>& cookies);

// An RFC 6265 jar in memory. Not synchronised: its owner serialises calls.
class MemoryJar {
 public:
  MemoryJar();
  // Takes the cookies received from `u` (http and https only).
  void set_cookies(const url::Url& u, const std::vector<Cookie>& cookies, encoding::Time now);
  // The cookies to send to `u`, longest path first, then oldest first.
  // Expired cookies are dropped on the way.
  std::vector<Cookie> cookies(const url::Url& u, encoding::Time now);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name, value, domain, path;
    bool secure = false, http_only = false, persistent = false, host_only = false;
    encoding::Time expires{};
    encoding::Time creation{};
    std::uint64_t seq = 0;
  };
  using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name
  std::map<Key, Entry> entries_;
  std::uint64_t next_seq_ = 0;
};

// True when `domain` is a public suffix (an effective TLD such as "com" or
// "co.uk", or any unlisted top-level label).
bool is_public_suffix(std::string_view domain);

}  // namespace tv::authcookies
