/*
 * Parses Set-Cookie values into Cookie records, checks them and writes them into a Cookie header.
 * It also keeps them in MemoryJar, a map keyed by domain, path and name. parse_set_cookie splits
 * the line on ';', checks name and value, and reads the known attributes. set_cookies then
 * resolves the Domain attribute against the request host and the public suffix list, picks the
 * stored path, and turns Max-Age or Expires into an absolute expiry or a deletion. cookies()
 * filters by host, path and scheme, drops expired entries and orders the rest; every call shares
 * the suffix list, which is loaded once.
 */
#include "internal/authcookies/cookie.h"

#include <libpsl.h>

#include <algorithm>

#include "internal/net/dial.h"
#include "internal/text/integer.h"

namespace tv::authcookies {
namespace {

// 1601-01-01T00:00:00Z: expiries before it are refused as malformed.
constexpr std::int64_t kEarliestExpiry = -11644473600;
// 9999-12-31T23:59:59Z: Max-Age never pushes an expiry past what can be written.
constexpr std::int64_t kLatestExpiry = 253402300799;

// True for token bytes: digits, ASCII letters and the listed punctuation. OR-ing 0x20 folds
// 'A'-'Z' onto 'a'-'z', so one range test covers both cases. Bytes of 0x80 and above fold outside
// that range and are not in the punctuation list either, so they are refused.
bool is_token_byte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
// A name is one or more token bytes, so an empty name or one holding a space, such as "a b", is
// refused.
bool valid_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_byte(c); });
}
// Value bytes are printable ASCII except the double quote, ';' and backslash. Space and comma
// pass, which is why cookie_header quotes them. Path bytes exclude only ';'.
bool value_byte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }
bool path_byte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != ';'; }

// Strips space, tab, CR and LF from both ends; other whitespace stays.
std::string_view trim_ascii(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// With allow_quotes, one surrounding pair of double quotes is removed before the byte check, so
// the raw text "q v" (quotes included) yields q v. A lone quote of size 1 is not stripped and then
// fails the check, as does any quote left inside. A single refused byte rejects the whole value.
std::optional<std::string> parse_value(std::string_view raw, bool allow_quotes) {
  if (allow_quotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  for (char c : raw) {
    if (!value_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(raw);
}

// Lowercases ASCII letters only. Any byte of 0x80 or above gives nothing, so non-ASCII attribute
// names and Domain values are refused rather than folded.
std::optional<std::string> ascii_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return out;
}

// Tries the standard HTTP date first. For the dashed form, dashes within the twelve bytes starting
// at the first comma become spaces and the text is parsed again. That window covers the dashes of
// ", 21-Oct-2026" and leaves later text alone. A text without a comma is refused.
std::optional<encoding::Time> parse_expires(std::string_view v) {
  if (auto t = encoding::parse_http_date(v)) return t;
  // The dashed form many servers send: "Wed, 21-Oct-2026 07:28:00 GMT".
  std::string spaced(v);
  const std::size_t comma = spaced.find(',');
  if (comma == std::string::npos) return std::nullopt;
  for (std::size_t i = comma; i < spaced.size() && i < comma + 12; ++i) {
    if (spaced[i] == '-') spaced[i] = ' ';
  }
  return encoding::parse_http_date(spaced);
}

// Accepts a host name with an optional single leading dot, at most 255 bytes long. Labels hold 1
// to 63 letters, digits or hyphens, none may start or end with '-', none may be empty, and the
// name needs at least one letter. "123" fails for want of a letter; "a.-b.com" fails at the dash
// after a dot.
bool is_cookie_domain_name(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (s.front() == '.') s.remove_prefix(1);
  char last = '.';
  bool letter = false;
  std::size_t part = 0;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      letter = true;
      ++part;
    } else if (c >= '0' && c <= '9') {
      ++part;
    } else if (c == '-') {
      if (last == '.') return false;
      ++part;
    } else if (c == '.') {
      // A dot closes a label, and the label is refused if it was empty, ended in '-' or ran past
      // 63 bytes.
      if (last == '.' || last == '-' || part == 0 || part > 63) return false;
      part = 0;
    } else {
      return false;
    }
    last = c;
  }
  // The last label gets the same end checks that each dot gave the earlier ones.
  return last != '-' && part <= 63 && letter;
}

// An address that the network parser accepts, excluding bracketed forms that start with '['.
bool is_ip(std::string_view host) { return net::IpAddress::parse(host).has_value() && host.front() != '['; }

// True when s is strictly longer than suffix and ends with it after a dot. "b.example.com" matches
// "example.com"; "badexample.com" and "example.com" itself do not.
bool has_dot_suffix(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s[s.size() - suffix.size() - 1] == '.' &&
         s.substr(s.size() - suffix.size()) == suffix;
}

// Lowercases ASCII and drops trailing dots, so "A.Example.COM." and "a.example.com" share one
// scope in the jar.
std::string canonical_host(const url::Url& u) {
  std::string host = u.hostname();
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// The default path: the request path up to, but not including, its last '/'. "/v1/auth/login"
// gives "/v1/auth", "/login" gives "/", and an empty or relative path gives "/". Every result
// starts with '/'.
std::string default_path(const url::Url& u) {
  const std::string& p = u.path;
  if (p.empty() || p.front() != '/') return "/";
  const std::size_t i = p.rfind('/');
  if (i == 0) return "/";
  return p.substr(0, i);
}

// Stored cookie paths always start with '/', so back() always has a byte to read. When the prefix
// matches and the paths differ, request_path is the longer one and the index is in range. "/api"
// matches "/api/v1" but not "/apix"; "/api/" matches "/api/x".
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// The domain a cookie is stored under and whether it is host-only; nothing
// when the Domain attribute may not be set by `host`.
std::optional<std::pair<std::string, bool>> domain_and_type(const std::string& host, std::string_view domain) {
  // With no Domain attribute the cookie is stored under the request host as host-only.
  if (domain.empty()) return std::pair{host, true};
  // For an IP host, Domain must be the host text itself, and the cookie stays host-only.
  if (is_ip(host)) {
    if (host != domain) return std::nullopt;
    return std::pair{host, true};
  }
  // One leading dot is ignored; a second dot, or nothing left after the first, is refused.
  if (domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty() || domain.front() == '.') return std::nullopt;
  auto lower = ascii_lower(domain);
  // Non-ASCII or a trailing dot refuses the attribute. The lowercased form is the one the suffix
  // check and the stored entry use.
  if (!lower || lower->back() == '.') return std::nullopt;
  if (is_public_suffix(*lower)) {
    // A public suffix may only name the host itself, and then only host-only.
    if (host == *lower) return std::pair{host, true};
    return std::nullopt;
  }
  // Otherwise the host must be the domain or a subdomain of it. From a.example.com,
  // Domain=example.com is kept as a domain cookie, while Domain=other.com is refused.
  if (host != *lower && !has_dot_suffix(host, *lower)) return std::nullopt;
  return std::pair{*lower, false};
}

// Takes the newest list libpsl finds and falls back to its built-in one. The static is set on
// first use and shared by every later call. It can still be null, which is_public_suffix handles.
const psl_ctx_t* psl() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c != nullptr ? c : psl_builtin();
  }();
  return ctx;
}

// Adds s seconds to t and clamps at kLatestExpiry. Comparing s with the room left first keeps a
// huge Max-Age from overflowing the sum. For example, 1000 plus 60 gives 1060.
encoding::Time add_seconds(encoding::Time t, std::int64_t s) {
  if (s > kLatestExpiry - t.unix_seconds) return encoding::Time{kLatestExpiry, 0, 0};
  t.unix_seconds += s;
  return t;
}

}  // namespace

bool is_public_suffix(std::string_view domain) {
  const psl_ctx_t* ctx = psl();
  const std::string d(domain);
  // Without any list, every name counts as registrable except a single label.
  if (ctx == nullptr) return d.find('.') == std::string::npos;
  // PSL_TYPE_ANY counts both ICANN and private list entries. The only caller here,
  // domain_and_type, passes a lowercased name.
  return psl_is_public_suffix2(ctx, d.c_str(), PSL_TYPE_ANY) != 0;
}

std::optional<Cookie> parse_set_cookie(std::string_view line) {
  line = trim_ascii(line);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  // Splits on every ';'. The loop always pushes at least one part, so parts[0] exists even for a
  // line without ';'.
  for (std::size_t start = 0;;) {
    const std::size_t semi = line.find(';', start);
    parts.push_back(line.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  const std::string_view first = trim_ascii(parts[0]);
  const std::size_t eq = first.find('=');
  // The first part must hold '='. "novalue" is refused, while "a=" gives an empty value.
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(trim_ascii(first.substr(0, eq)));
  if (!valid_name(c.name)) return std::nullopt;
  auto value = parse_value(first.substr(eq + 1), true);
  if (!value) return std::nullopt;
  c.value = std::move(*value);

  // Attributes are read in order, so a repeated attribute overwrites an earlier one. Unknown names
  // and values with refused bytes are skipped without failing the cookie.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = trim_ascii(parts[i]);
    if (part.empty()) continue;
    const std::size_t aeq = part.find('=');
    // A part with no '=' is all name with an empty value, as with Secure or HttpOnly.
    auto attr = ascii_lower(part.substr(0, aeq));
    if (!attr) continue;
    auto val = parse_value(aeq == std::string_view::npos ? std::string_view() : part.substr(aeq + 1), false);
    if (!val) continue;
    if (*attr == "secure") {
      c.secure = true;
    } else if (*attr == "httponly") {
      c.http_only = true;
    } else if (*attr == "partitioned") {
      c.partitioned = true;
    } else if (*attr == "domain") {
      c.domain = *val;
    } else if (*attr == "path") {
      c.path = *val;
    } else if (*attr == "samesite") {
      c.same_site = *val;
    } else if (*attr == "max-age") {
      auto secs = text::parse_int<std::int64_t>(*val);
      // A leading zero on a nonzero count is ignored, so "012" leaves max_age at 0. Zero or below
      // becomes -1, the delete marker, as with "0" and "-5".
      if (!secs || (*secs != 0 && (*val)[0] == '0')) continue;
      c.max_age = *secs <= 0 ? -1 : *secs;
    } else if (*attr == "expires") {
      // A date that cannot be read resets expires to nothing, even one set by an earlier Expires
      // attribute. A parsed time has its offset zeroed.
      c.expires = parse_expires(*val);
      if (c.expires) c.expires->offset_seconds = 0;
    }
  }
  return c;
}

Error validate_cookie(const Cookie& c) {
  if (!valid_name(c.name)) return Error("http: invalid Cookie.Name");
  if (c.expires && c.expires->unix_seconds < kEarliestExpiry) return Error("http: invalid Cookie.Expires");
  for (char ch : c.value) {
    if (!value_byte(static_cast<unsigned char>(ch))) return Error("http: invalid byte in Cookie.Value");
  }
  for (char ch : c.path) {
    if (!path_byte(static_cast<unsigned char>(ch))) return Error("http: invalid byte in Cookie.Path");
  }
  if (!c.domain.empty() && !is_cookie_domain_name(c.domain) &&
      !(is_ip(c.domain) && c.domain.find(':') == std::string::npos)) {
    return Error("http: invalid Cookie.Domain");
  }
  if (c.partitioned && !c.secure) return Error("http: partitioned cookies must be set with Secure");
  return Error();
}

// Skips cookies with invalid names and drops disallowed value bytes. A value that then holds a
// space or comma is wrapped in double quotes, so b with value x y becomes b="x y". An empty list
// gives an empty string.
std::string cookie_header(const std::vector<Cookie>& cookies) {
  std::string out;
  for (const Cookie& c : cookies) {
    if (!valid_name(c.name)) continue;
    std::string v;
    for (char ch : c.value) {
      if (value_byte(static_cast<unsigned char>(ch))) v += ch;
    }
    if (!out.empty()) out += "; ";
    out += c.name;
    out += '=';
    if (v.find_first_of(" ,") != std::string::npos) {
      out += '"' + v + '"';
    } else {
      out += v;
    }
  }
  return out;
}

MemoryJar::MemoryJar() = default;

// Drops cookies from other schemes or an empty host. Each cookie is resolved on its own, so a
// refused Domain skips only that cookie.
void MemoryJar::set_cookies(const url::Url& u, const std::vector<Cookie>& cookies, encoding::Time now) {
  if (u.scheme != "http" && u.scheme != "https") return;
  const std::string host = canonical_host(u);
  if (host.empty()) return;
  const std::string def_path = default_path(u);
  for (const Cookie& c : cookies) {
    auto scope = domain_and_type(host, c.domain);
    if (!scope) continue;
    Entry e;
    e.name = c.name;
    e.value = c.value;
    // A Path that does not start with '/' falls back to the request's default path, which keeps
    // every stored path non-empty and rooted.
    e.path = (!c.path.empty() && c.path.front() == '/') ? c.path : def_path;
    e.domain = scope->first;
    e.host_only = scope->second;
    e.secure = c.secure;
    e.http_only = c.http_only;
    bool remove = false;
    // Max-Age wins over Expires whatever their order in the header: a negative value deletes, a
    // positive one sets the expiry from now. Expires counts only when Max-Age was absent, and an
    // expiry at or before now deletes. With neither, the entry is a session cookie that never
    // expires here.
    if (c.max_age < 0) {
      remove = true;
    } else if (c.max_age > 0) {
      e.expires = add_seconds(now, c.max_age);
      e.persistent = true;
    } else if (c.expires) {
      if (!c.expires->after(now)) {
        remove = true;
      } else {
        e.expires = *c.expires;
        e.persistent = true;
      }
    }
    Key key{e.domain, e.path, e.name};
    if (remove) {
      entries_.erase(key);
      continue;
    }
    // A replacement keeps the old creation time and sequence number, so the cookie holds its place
    // in the send order. A new entry gets now and the next sequence number, which orders cookies
    // created at the same instant.
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      e.creation = it->second.creation;
      e.seq = it->second.seq;
      it->second = std::move(e);
    } else {
      e.creation = now;
      e.seq = next_seq_++;
      entries_.emplace(std::move(key), std::move(e));
    }
  }
}

// Expired persistent entries are erased during the scan. Map erase returns the next iterator and
// leaves the pointers already collected valid.
std::vector<Cookie> MemoryJar::cookies(const url::Url& u, encoding::Time now) {
  if (u.scheme != "http" && u.scheme != "https") return {};
  const std::string host = canonical_host(u);
  if (host.empty()) return {};
  const bool https = u.scheme == "https";
  const std::string path = u.path.empty() ? "/" : u.path;
  std::vector<const Entry*> selected;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    if (e.persistent && !e.expires.after(now)) {
      it = entries_.erase(it);
      continue;
    }
    // Host-only entries need the exact host; domain entries also match any subdomain. Secure
    // entries go only over https, even when they were received over http.
    const bool domain_ok = e.domain == host || (!e.host_only && has_dot_suffix(host, e.domain));
    if (domain_ok && path_match(path, e.path) && (https || !e.secure)) selected.push_back(&e);
    ++it;
  }
  // Longer path first, then earlier creation, then lower sequence number, which strictly orders
  // any two entries.
  std::sort(selected.begin(), selected.end(), [](const Entry* a, const Entry* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (!a->creation.equal(b->creation)) return a->creation.before(b->creation);
    return a->seq < b->seq;
  });
  // Only name and value are copied, since a Cookie request header carries no attributes.
  std::vector<Cookie> out;
  for (const Entry* e : selected) {
    Cookie c;
    c.name = e->name;
    c.value = e->value;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tv::authcookies
