/*
 * Keeps the HTTP clients' cookies in a memory jar and gives the account service's trusted-device
 * cookie special handling: it is persisted through a Store as a small JSON record under a key
 * derived from the account origin. The persisted cookie is restored into the memory jar on first
 * use. Both Cookies and SetCookies parse the URL and compare its origin with origin_ while holding
 * mu_. On the account origin they first call load, which reads the Store once per Jar. On any
 * other origin the trusted cookie is filtered out of what is sent and of what is accepted.
 * cookies_for and store wrap these two methods with header strings.
 */
#include "internal/authcookies/jar.h"

#include "internal/encoding/crypto.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::authcookies {
namespace {

// Prefix of the invalid-scope log line; the other log lines spell the same prefix inline in their
// format strings.
constexpr std::string_view kLogPrefix = "auth_trusted_device component=desktop ";

// ASCII-only lower-casing, so scheme and host comparisons do not depend on locale, and non-letter
// bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Zeroes the offset and the sub-second part so log lines show whole-second UTC times; a formatting
// failure yields an empty string.
std::string utc_seconds(encoding::Time t) {
  t.offset_seconds = 0;
  t.nanos = 0;
  return encoding::format_rfc3339(t).value_or("");
}

std::string url_origin(const url::Url& u) {
  if (u.user.has_value()) return "";
  const std::string scheme = lower(u.scheme);
  if (scheme != "http" && scheme != "https") return "";
  const std::string host = lower(u.hostname());
  if (host.empty()) return "";
  std::string port = u.port();
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  const bool bracket = host.find(':') != std::string::npos;
  return scheme + "://" + (bracket ? "[" + host + "]" : host) + ":" + port;
}

// Matches by name alone; domain and path play no part in deciding which cookie gets the special
// handling.
bool is_trusted(const Cookie& c) { return c.name == kTrustedDeviceCookie; }

}  // namespace

std::string httpOrigin(std::string_view raw_url) {
  url::ParseResult p = url::parse(raw_url);
  if (p.err) return "";
  return url_origin(p.url);
}

Error Jar::New(std::string_view auth_base_url, std::shared_ptr<Store> store, std::unique_ptr<Jar>& out,
               NowFunc now) {
  // This origin, fixed at construction, decides for the Jar's whole life which URLs may read, set
  // or restore the trusted cookie.
  const std::string origin = httpOrigin(auth_base_url);
  if (origin.empty() || !store) {
    return Error("trusted-device cookie storage requires an Auth origin and secure store");
  }
  std::unique_ptr<Jar> jar(new Jar());
  jar->origin_ = origin;
  jar->store_ = std::move(store);
  // Without an injected clock the jar reads the system wall clock; tests pass a lambda so that
  // expiry can be checked at chosen times.
  jar->now_ = now ? std::move(now) : NowFunc([] { return std::chrono::system_clock::now(); });
  out = std::move(jar);
  return Error();
}

std::string Jar::key() const { return "trustedDevice:" + encoding::sha256_hex(origin_); }

encoding::Time Jar::now() const { return encoding::from_wall(now_()); }

std::vector<Cookie> Jar::Cookies(std::string_view raw_url) {
  url::ParseResult p = url::parse(raw_url);
  if (p.err) return {};
  std::lock_guard<std::mutex> lock(mu_);
  // Only a request to the exact origin triggers the one-time restore, and it receives every
  // matching memory cookie, including the trusted one.
  if (url_origin(p.url) == origin_) {
    load(p.url);
    return jar_.cookies(p.url, now());
  }
  // For every other origin the trusted cookie is stripped from whatever the memory jar matches.
  // This way http on the same host, or another port, never receives it.
  std::vector<Cookie> out = jar_.cookies(p.url, now());
  std::erase_if(out, is_trusted);
  return out;
}

void Jar::SetCookies(std::string_view raw_url, const std::vector<Cookie>& cookies) {
  url::ParseResult p = url::parse(raw_url);
  if (p.err) return;
  const url::Url& u = p.url;
  std::lock_guard<std::mutex> lock(mu_);
  // From other origins the trusted cookie is discarded before it reaches memory; every other
  // cookie is stored normally.
  if (url_origin(u) != origin_) {
    std::vector<Cookie> kept;
    for (const Cookie& c : cookies) {
      if (!is_trusted(c)) kept.push_back(c);
    }
    jar_.set_cookies(u, kept, now());
    return;
  }
  // Restoring before the new cookies are applied means a later load cannot overwrite a freshly
  // received value with the older stored record; after the first call load does nothing.
  load(u);
  const std::string host = lower(u.hostname());
  for (const Cookie& c : cookies) {
    if (!is_trusted(c)) {
      jar_.set_cookies(u, {c}, now());
      continue;
    }
    std::string_view domain = c.domain;
    // A single leading dot is dropped so that ".AUTH.example.com" compares equal to the request
    // host auth.example.com after lower-casing.
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    // Accepted only if the cookie validates, its path is empty or "/", and any Domain names
    // exactly the request host. A parent domain or a sibling host is refused, and nothing reaches
    // memory or the Store.
    const bool scope_ok = validate_cookie(c).ok() && (c.path.empty() || c.path == "/") &&
                          (c.domain.empty() || lower(domain) == host);
    if (!scope_ok) {
      text::log_print(std::string(kLogPrefix) + "stage=persist status=error reason=invalid_cookie_scope");
      continue;
    }
    // Whatever Domain and Path were sent, memory holds a host-only root cookie, so sibling hosts
    // and subdomains never receive it.
    Cookie host_only = c;
    host_only.domain.clear();
    host_only.path = "/";
    const encoding::Time t = now();
    jar_.set_cookies(u, {host_only}, t);

    // A positive Max-Age wins over Expires and counts from the same t given to the memory jar.
    // Example: t = 1,900,000,000 with Max-Age=3600 gives 1,900,003,600, logged as
    // 2030-03-17T18:46:40Z.
    std::optional<encoding::Time> expiry = c.expires;
    if (c.max_age > 0) {
      expiry = t;
      // The added seconds are capped so that unix_seconds never exceeds 253402300799, however
      // large Max-Age is.
      expiry->unix_seconds += std::min<std::int64_t>(c.max_age, 253402300799 - t.unix_seconds);
    }
    // An empty value, a negative max_age or an expiry not after now removes the stored record; the
    // memory jar has already received the cookie and applies it by its own rules.
    if (c.value.empty() || c.max_age < 0 || (expiry && !expiry->after(t))) {
      deleteStored("cookie_cleared");
    } else if (expiry) {
      // The record holds only value, UTC expires_at with nanoseconds, and secure; name, path and
      // HttpOnly are rebuilt by load.
      json::Value record = json::Value::record();
      record.set("value", c.value);
      encoding::Time utc = *expiry;
      utc.offset_seconds = 0;
      record.set("expires_at", encoding::format_rfc3339_nano(utc).value_or(""));
      record.set("secure", c.secure);
      Error err;
      auto text = json::to_json(record);
      if (!text) {
        err = Error("encode trusted device record");
      } else {
        err = store_->Save(key(), *text);
      }
      // A failed save is logged by error type only, never by value, and the cookie still lives in
      // memory for this process.
      if (err) {
        text::log_printf("auth_trusted_device component=desktop stage=persist status=error "
                         "reason=secure_store_unavailable error_type=%T",
                         err);
      } else {
        text::log_printf("auth_trusted_device component=desktop stage=persist status=ok expires_at=%s",
                         utc_seconds(*expiry));
      }
    } else {
      // No expiry makes it a session cookie: memory keeps it, but any older stored record is
      // removed so that nothing outlives the process.
      deleteStored("session_cookie");
    }
  }
}

void Jar::load(const url::Url& u) {
  // The flag is set before Store::Load, so a failed, empty or rejected load is never retried by
  // this Jar; only a new Jar retries. Callers hold mu_.
  if (loaded_) return;
  loaded_ = true;
  Store::LoadResult r = store_->Load(key());
  if (r.err) {
    text::log_printf("auth_trusted_device component=desktop stage=restore status=error "
                     "reason=secure_store_unavailable error_type=%T",
                     r.err);
    return;
  }
  if (r.text.empty()) return;

  json::Value record;
  std::string value;
  encoding::Time expires{};
  bool secure = false;
  // json::decode signals failure by a truthy result, so decoded starts true only when the text
  // parsed to an object.
  bool decoded = !json::decode(r.text, record) && record.is_object();
  if (decoded) {
    const json::Value* v = record.get_fold("value");
    const json::Value* e = record.get_fold("expires_at");
    const json::Value* s = record.get_fold("secure");
    // Absent or null fields are tolerated, but a non-null field of the wrong type rejects the
    // whole record.
    if (v && !v->is_null()) decoded = decoded && v->is_string();
    if (e && !e->is_null()) decoded = decoded && e->is_string();
    if (s && !s->is_null()) decoded = decoded && s->is_bool();
    if (decoded) {
      if (v && v->is_string()) value = std::string(*v->as_string());
      if (s && s->is_bool()) secure = *s->as_bool();
      // expires starts at kZeroTime, so a missing expires_at fails the after-now test below. A
      // truthy parse_rfc3339 result marks an unparseable time.
      expires = encoding::kZeroTime;
      if (e && e->is_string() && encoding::parse_rfc3339(*e->as_string(), &expires)) decoded = false;
    }
  }
  const encoding::Time t = now();
  // Every rejected record is deleted, so it is not read again by the next process.
  if (!decoded || value.empty() || !expires.after(t)) {
    deleteStored("expired_or_invalid");
    return;
  }
  // Rebuilt with a fixed name, root path and HttpOnly and no domain, so the memory jar scopes it
  // to u's host.
  Cookie c;
  c.name = std::string(kTrustedDeviceCookie);
  c.value = value;
  c.path = "/";
  c.http_only = true;
  c.secure = secure;
  c.expires = expires;
  // A final validation catches values the cookie syntax forbids, such as "a;b", which are
  // forgotten with reason invalid_cookie.
  if (validate_cookie(c)) {
    deleteStored("invalid_cookie");
    return;
  }
  jar_.set_cookies(u, {c}, t);
  text::log_printf("auth_trusted_device component=desktop stage=restore status=ok expires_at=%s",
                   utc_seconds(expires));
}

// Logs the reason and the error type only; by the Store contract, deleting an absent entry is not
// an error.
void Jar::deleteStored(std::string_view reason) {
  Error err = store_->Delete(key());
  if (err) {
    text::log_printf("auth_trusted_device component=desktop stage=forget status=error reason=%s error_type=%T",
                     reason, err);
  } else {
    text::log_printf("auth_trusted_device component=desktop stage=forget status=ok reason=%s", reason);
  }
}

// Goes through Cookies, so the origin filter and the one-time restore apply to header callers as
// well.
std::string Jar::cookies_for(const std::string& raw_url) { return cookie_header(Cookies(raw_url)); }

// Lines that parse_set_cookie rejects are dropped. When none parse, SetCookies is not called, so
// such a response cannot trigger a restore.
void Jar::store(const std::string& raw_url, const std::vector<std::string>& set_cookie) {
  std::vector<Cookie> cookies;
  for (const std::string& line : set_cookie) {
    if (auto c = parse_set_cookie(line)) cookies.push_back(std::move(*c));
  }
  if (!cookies.empty()) SetCookies(raw_url, cookies);
}

}  // namespace tv::authcookies
