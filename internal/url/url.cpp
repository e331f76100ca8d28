/*
 * Parses, escapes and rebuilds URLs and query strings, and cleans slash-separated paths. parse
 * cuts off the fragment, and parse_without_fragment then takes the scheme, query, authority and
 * path in that order. Each part is unescaped under its own Mode rules. set_path and set_fragment
 * keep the raw escaped text only when it differs from the default escaping, so string() can
 * reproduce the input. should_escape, escape and unescape form the shared core for every part.
 * resolve_reference merges a reference onto a base using resolve_path, while clean_path and
 * join_path work on plain unescaped paths.
 */
#include "internal/url/url.h"

#include <algorithm>
#include <cctype>

namespace tv::url {
namespace {

// Which part of a URL a byte is escaped for; the rules differ per part.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers check is_hex first; for any other byte the result has no meaning.
unsigned char unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool should_escape(unsigned char c, Mode mode) {
  // Letters and digits are never escaped in any mode.
  if (is_alnum(c)) return false;
  // Host and zone rules are checked first, so their kept sub-delims win over the reserved-byte
  // rules below.
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delims are part of reg-name; ":" and "[ ]" because the port and
    // IPv6 literals are part of the host here; "< > \"" because a host
    // cannot percent-encode ASCII, so escaping them would make it unparsable.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    // Unreserved marks stay literal in every mode.
    case '-': case '_': case '.': case '~':
      return false;
    // Reserved bytes are decided per mode; Host and Zone reach the default case and are escaped,
    // except for bytes already kept above.
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path:
          // The path is handled as a whole, so "/ ; ," keep their meaning.
          return c == '?';
        case Mode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          // Query components escape every reserved byte, so "a&b=c" inside a value cannot break
          // the pair structure.
          return true;
        case Mode::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Fragments also keep "! ( ) *" literal.
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  // Everything else is escaped, including space and every non-ASCII byte; "é" in UTF-8 becomes two
  // %XX triples.
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!should_escape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first, then low: "/" (0x2F) in a query component becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A short piece of text in double quotes, non-printable bytes as \xNN.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    // Quote and backslash get a backslash, so the quoted text stays unambiguous.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
  return out;
}

Error escape_error(std::string_view s) { return Error("invalid URL escape " + quote(s)); }

UnescapeResult unescape(std::string_view s, Mode mode) {
  // The first pass only validates, returning before any output is built. Because it rejects a
  // truncated "%", the decoding pass below can read the two following bytes without bounds checks.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      // "%" needs two hex digits after it; the error quotes up to three bytes, so a trailing "%4"
      // is reported as "%4".
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) {
        return {{}, escape_error(s.substr(i, 3))};
      }
      // A host may percent-encode only non-ASCII bytes, except "%25" that
      // introduces an IPv6 zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return {{}, escape_error(s.substr(i, 3))};
      }
      if (mode == Mode::Zone) {
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // In a zone, a decoded ASCII byte must be one that Host leaves literal, or a space.
        if (s.substr(i, 3) != "%25" && v != ' ' && should_escape(v, Mode::Host)) {
          return {{}, escape_error(s.substr(i, 3))};
        }
      }
      i += 3;
    } else {
      // Literal ASCII in a host must be a byte the mode keeps; "a b" fails with the
      // invalid-character error.
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && should_escape(c, mode)) {
        return {{}, Error("invalid character " + quote(s.substr(i, 1)) + " in host name")};
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return {std::move(out), {}};
}

// True when `s` is a valid encoding for `mode` as written (not necessarily
// the default one): the RFC's pchar set plus "[ ]", which browsers leave alone.
bool valid_encoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        // A "%" passes without its digits being checked; escaped_path confirms the text by
        // unescaping it.
        if (should_escape(c, mode)) return false;
    }
  }
  return true;
}

bool valid_optional_port(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // Accepts an empty port or ":" followed only by digits, so ":" alone passes, and no numeric
  // range is checked.
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_userinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (is_alnum(c)) continue;
    switch (c) {
      // Unreserved bytes, sub-delims, ":", "%" and "@" are allowed; any other byte, such as a
      // space, makes the whole authority fail.
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool has_ctl_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Control bytes below 0x20 and DEL reject the whole URL before any splitting.
    return c < 0x20 || c == 0x7f;
  });
}

struct HostResult {
  std::string host;
  Error err;
};

HostResult parse_host(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal, optionally with a "%25"-introduced zone and a port.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return {{}, Error("missing ']' in host")};
    // The port is not quoted back: in "user:password/x" it is the password.
    if (!valid_optional_port(host.substr(close + 1))) return {{}, Error("invalid port after host")};
    // The zone is searched only inside the brackets, and the three parts are unescaped under their
    // own rules. "[fe80::1%25en0]:8080" becomes "[fe80::1" + "%en0" + "]:8080".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      if (h1.err) return {{}, h1.err};
      auto h2 = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (h2.err) return {{}, h2.err};
      auto h3 = unescape(host.substr(close), Mode::Host);
      if (h3.err) return {{}, h3.err};
      return {h1.text + h2.text + h3.text, {}};
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!valid_optional_port(host.substr(colon))) return {{}, Error("invalid port after host")};
  }
  // With no zone, the whole text, including any brackets and port, is unescaped as Host.
  auto h = unescape(host, Mode::Host);
  if (h.err) return {{}, h.err};
  return {std::move(h.text), {}};
}

Error parse_authority(std::string_view authority, Url& u) {
  // The last "@" splits userinfo from host, so an "@" inside the userinfo stays on the user side.
  // The host is parsed first, so its error is reported even when the userinfo is also invalid.
  size_t at = authority.rfind('@');
  auto host = parse_host(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (host.err) return host.err;
  u.host = std::move(host.host);
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!valid_userinfo(info)) return Error("invalid userinfo");
  UserInfo user;
  // The first ":" separates name and password, so a password may contain ":". has_password tells
  // "user:" (empty password) apart from "user".
  size_t colon = info.find(':');
  auto name = unescape(info.substr(0, colon), Mode::UserPassword);
  if (name.err) return name.err;
  user.username = std::move(name.text);
  if (colon != std::string_view::npos) {
    auto pw = unescape(info.substr(colon + 1), Mode::UserPassword);
    if (pw.err) return pw.err;
    user.password = std::move(pw.text);
    user.has_password = true;
  }
  u.user = std::move(user);
  return {};
}

// Splits a leading scheme ("http:") off `raw`. A text whose first ":" is
// preceded by anything but a valid scheme has no scheme.
Error split_scheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  // Letters may appear anywhere, but digits and "+-." only after the first byte. Any other byte
  // before the ":" means there is no scheme, and the whole text stays in rest. ":foo" is an error.
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      scheme.assign(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  rest = raw;
  return {};
}

Error parse_without_fragment(std::string_view raw, Url& u) {
  if (has_ctl_byte(raw)) return Error("invalid control character in URL");
  // "*" alone is kept as the path without further parsing.
  if (raw == "*") {
    u.path = "*";
    return {};
  }
  std::string_view rest;
  if (Error e = split_scheme(raw, u.scheme, rest)) return e;
  // Scheme matching is case-insensitive: "HTTP" is stored as "http".
  for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // A lone trailing "?" sets force_query, so "x?" round-trips. Otherwise the first "?" splits off
  // raw_query, and any later "?" stays in the query.
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:a@b").
      u.opaque.assign(rest);
      return {};
    }
    // "cache_object:foo/bar" must not pass for a relative path.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error e = parse_authority(authority, u)) return e;
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omit_host = true;
  }
  return u.set_path(rest);
}

// Merges `ref` onto `base` (both escaped) and removes dot segments.
std::string resolve_path(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full.assign(base);
  } else if (ref[0] != '/') {
    // A relative reference replaces everything after the base's last "/": base "/a/b" with "c"
    // gives "/a/c".
    size_t slash = base.rfind('/');
    full.assign(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full.append(ref);
  } else {
    full.assign(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  // Walks the elements: "." is dropped, and ".." removes the last element of dst but never goes
  // above the root.
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string_view str = std::string_view(dst).substr(1);
      size_t index = str.rfind('/');
      std::string kept = index == std::string_view::npos ? std::string() : std::string(str.substr(0, index));
      dst = "/" + kept;
      // Back at the root, the next element gets no extra separator.
      if (index == std::string_view::npos) first = true;
    } else {
      if (!first) dst.push_back('/');
      dst.append(elem);
      first = false;
    }
  }
  // A trailing "." or ".." names a directory, so the result ends in "/".
  if (elem == "." || elem == "..") dst.push_back('/');
  // An absolute input yields an empty first element and a leading "//"; "/a/b/.." becomes "//a/"
  // here, then "/a/".
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

// ":", "@", "/" and "?" are escaped in both parts so the text parses back; the password is written
// only when has_password is set.
std::string UserInfo::string() const {
  std::string s = escape(username, Mode::UserPassword);
  if (has_password) s += ":" + escape(password, Mode::UserPassword);
  return s;
}

std::string Values::get(std::string_view key) const {
  auto it = map_.find(key);
  // A missing key and an empty list both give "", which cannot be told apart from an empty value;
  // has tells them apart.
  if (it == map_.end() || it->second.empty()) return "";
  return it->second.front();
}

bool Values::has(std::string_view key) const { return map_.find(key) != map_.end(); }

const std::vector<std::string>* Values::all(std::string_view key) const {
  auto it = map_.find(key);
  // Points into the map and stays valid only while the map is unchanged.
  return it == map_.end() ? nullptr : &it->second;
}

void Values::set(std::string key, std::string value) {
  // Replaces every earlier value of the key, whereas add appends.
  map_[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::add(std::string key, std::string value) { map_[std::move(key)].push_back(std::move(value)); }

void Values::del(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

std::string Values::encode() const {
  std::string out;
  // Each value gives its own "k=v" pair, and a key with an empty value list writes nothing.
  for (const auto& [key, values] : map_) {
    std::string k = escape_query(key);
    for (const auto& v : values) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += escape_query(v);
    }
  }
  return out;
}

QueryResult parse_query(std::string_view raw) {
  QueryResult r;
  // Parsing goes on past bad pairs, so values holds every good pair. A semicolon error overwrites
  // any earlier error, while unescape errors keep only the first.
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      r.err = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // A pair without "=" gives an empty value: "a&b=1" gives a="" and b="1".
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), Mode::QueryComponent);
    if (key.err) {
      if (!r.err) r.err = key.err;
      continue;
    }
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Mode::QueryComponent);
    if (value.err) {
      if (!r.err) r.err = value.err;
      continue;
    }
    r.values.add(std::move(key.text), std::move(value.text));
  }
  return r;
}

std::string Url::escaped_path() const {
  // raw_path is used only while it is a valid encoding that still decodes to path; after path is
  // changed, default escaping takes over.
  if (!raw_path.empty() && valid_encoded(raw_path, Mode::Path)) {
    auto p = unescape(raw_path, Mode::Path);
    if (!p.err && p.text == path) return raw_path;
  }
  // Otherwise default escaping would turn "*" into "%2A".
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string Url::escaped_fragment() const {
  if (!raw_fragment.empty() && valid_encoded(raw_fragment, Mode::Fragment)) {
    auto f = unescape(raw_fragment, Mode::Fragment);
    if (!f.err && f.text == fragment) return raw_fragment;
  }
  return escape(fragment, Mode::Fragment);
}

Error Url::set_path(std::string_view escaped) {
  auto p = unescape(escaped, Mode::Path);
  if (p.err) return p.err;
  path = std::move(p.text);
  // "/a%2Fb" decodes to "/a/b", whose default escaping differs from the input, so raw_path is kept
  // and the encoded slash survives string().
  if (escape(path, Mode::Path) == escaped) {
    raw_path.clear();
  } else {
    raw_path.assign(escaped);
  }
  return {};
}

Error Url::set_fragment(std::string_view escaped) {
  auto f = unescape(escaped, Mode::Fragment);
  if (f.err) return f.err;
  fragment = std::move(f.text);
  if (escape(fragment, Mode::Fragment) == escaped) {
    raw_fragment.clear();
  } else {
    raw_fragment.assign(escaped);
  }
  return {};
}

std::string Url::string() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out.push_back(':');
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      // With omit_host and neither host nor user, "//" is not written, so "file:/x" round-trips.
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) out += "//";
        if (user) {
          out += user->string();
          out.push_back('@');
        }
        // The host is re-escaped as Host, so non-ASCII bytes become %XX.
        if (!host.empty()) out += escape(host, Mode::Host);
      }
    }
    std::string p = escaped_path();
    // A path without a leading "/" after a host gets one, so it does not run into the host.
    if (!p.empty() && p[0] != '/' && !host.empty()) out.push_back('/');
    if (out.empty()) {
      // A first segment holding ":" would read as a scheme: "./a:b".
      std::string_view first = std::string_view(p).substr(0, p.find('/'));
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += p;
  }
  if (force_query || !raw_query.empty()) {
    out.push_back('?');
    // The query is written as stored, not re-escaped.
    out += raw_query;
  }
  if (!fragment.empty()) {
    out.push_back('#');
    out += escaped_fragment();
  }
  return out;
}

std::string Url::redacted() const {
  // Works on a copy, so the user and fragment of this URL are kept.
  Url copy = *this;
  copy.user.reset();
  copy.fragment.clear();
  copy.raw_fragment.clear();
  return copy.string();
}

std::string Url::request_uri() const {
  // An opaque part is used as it is; if it begins with "//", the scheme is prepended so it is not
  // read as an authority. An empty path becomes "/".
  std::string result = opaque;
  if (result.empty()) {
    result = escaped_path();
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

namespace {
void split_host_port(std::string_view host_port, std::string_view& host, std::string_view& port) {
  host = host_port;
  port = {};
  size_t colon = host.rfind(':');
  // A port is taken only when digits follow the last ":", and brackets are stripped afterwards.
  // "[::1]:80" gives "::1" and "80", and "[::1]" gives "::1" with no port.
  if (colon != std::string_view::npos && valid_optional_port(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}
}  // namespace

std::string Url::hostname() const {
  std::string_view h, p;
  split_host_port(host, h, p);
  return std::string(h);
}

std::string Url::port() const {
  std::string_view h, p;
  split_host_port(host, h, p);
  return std::string(p);
}

Values Url::query() const { return parse_query(raw_query).values; }

Url Url::resolve_reference(const Url& ref) const {
  Url u = ref;
  // A reference without a scheme inherits the base's scheme.
  if (ref.scheme.empty()) u.scheme = scheme;
  // A reference with its own scheme or authority keeps it, and only its dot segments are removed.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // An absolute URL or a network-path reference: only dot segments go.
    (void)u.set_path(resolve_path(ref.escaped_path(), ""));
    return u;
  }
  if (!ref.opaque.empty()) {
    u.user.reset();
    u.host.clear();
    u.path.clear();
    u.raw_path.clear();
    return u;
  }
  // An empty reference inherits the base query, and also the base fragment when it has none of its
  // own.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    u.raw_query = raw_query;
    if (ref.fragment.empty()) {
      u.fragment = fragment;
      u.raw_fragment = raw_fragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    u.opaque = opaque;
    u.user.reset();
    u.host.clear();
    u.path.clear();
    u.raw_path.clear();
    return u;
  }
  // Otherwise the authority comes from the base, and the paths are merged.
  u.host = host;
  u.user = user;
  u.omit_host = omit_host;
  (void)u.set_path(resolve_path(escaped_path(), ref.escaped_path()));
  return u;
}

ParseResult parse(std::string_view text) {
  ParseResult r;
  // The first "#" splits off the fragment, so a literal "#" cannot occur in the path or query.
  // Errors are prefixed "parse url: " and wrap the original error.
  size_t hash = text.find('#');
  std::string_view rest = text.substr(0, hash);
  if (Error e = parse_without_fragment(rest, r.url)) {
    return {{}, Error::wrap("parse url: " + e.message(), e)};
  }
  if (hash != std::string_view::npos) {
    if (Error e = r.url.set_fragment(text.substr(hash + 1))) {
      return {{}, Error::wrap("parse url: " + e.message(), e)};
    }
  }
  return r;
}

std::string escape_path_segment(std::string_view s) { return escape(s, Mode::PathSegment); }

std::string escape_query(std::string_view s) { return escape(s, Mode::QueryComponent); }

UnescapeResult unescape_path(std::string_view s) { return unescape(s, Mode::PathSegment); }

UnescapeResult unescape_query(std::string_view s) { return unescape(s, Mode::QueryComponent); }

SegmentResult path_segment(std::string_view id) {
  // Empty, "." and ".." segments are refused because they would change the path structure. "/" is
  // escaped, so "a/b" becomes "a%2Fb" and cannot add a segment.
  if (id.empty()) return {{}, Error("empty path segment")};
  if (id == "." || id == "..") return {{}, Error("path segment " + quote(id) + " not allowed")};
  return {escape_path_segment(id), {}};
}

ExpandResult expand_path(std::string_view format, std::string_view base,
                         std::initializer_list<std::string_view> ids) {
  std::string out;
  auto next = ids.begin();
  bool base_used = false;
  size_t pos = 0;
  for (;;) {
    // The first "%s" takes base as it is, and each later one takes the next ID through
    // path_segment. "%s/items/%s" with base "/api" and ID "a b" gives "/api/items/a%20b".
    size_t at = format.find("%s", pos);
    out.append(format.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + 2;
    if (!base_used) {
      out.append(base);
      base_used = true;
      continue;
    }
    if (next == ids.end()) return {{}, Error("path format has more placeholders than IDs")};
    auto seg = path_segment(*next++);
    if (seg.err) return {{}, seg.err};
    out += seg.segment;
  }
  // The counts must match: a format with no "%s", or IDs left over, fails with this message.
  if (!base_used || next != ids.end()) return {{}, Error("path format has fewer placeholders than IDs")};
  return {std::move(out), {}};
}

std::string clean_path(std::string_view p) {
  // Works lexically: repeated slashes collapse and "." is dropped. ".." removes the element before
  // it. For rooted paths, dotdot starts at 1, so "/../a" gives "/a". A relative path keeps ".." it
  // cannot remove: "a/../.." gives "..".
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        // Leaves the separator before the removed element: drop it too.
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // dotdot moves past the kept "..", so a later ".." cannot remove it.
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element, except right after the root or at the start of a
      // relative path.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string join_path(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  // Empty elements are skipped, and all-empty input gives "" rather than "."; otherwise the result
  // is cleaned, so {"a", "", "../b"} gives "b".
  for (auto e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return clean_path(joined);
}

}  // namespace tv::url
