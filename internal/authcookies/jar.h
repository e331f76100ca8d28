#pragma once
// The cookie jar of the shared HTTP clients. Every cookie lives in memory for
// the life of the process, except the account service's "trusted_device"
// cookie, which also persists in the credential store (a Store) so a device
// that passed sign-in checks stays trusted across restarts. That cookie is
// only ever sent to, or taken from, the account service's exact origin
// (scheme, host and port); its value never reaches a log.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/authcookies/cookie.h"
#include "internal/core/clock.h"
#include "internal/core/error.h"

namespace tv::authcookies {

inline constexpr std::string_view kTrustedDeviceCookie = "trusted_device";

// Persistence for the remembered cookie. Implementations are safe to call
// from any thread; they may block.
class Store {
 public:
  virtual ~Store() = default;
  struct LoadResult {
    std::string text;  // empty when there is no entry
    Error err;
  };
  virtual LoadResult Load(std::string_view key) = 0;
  virtual Error Save(std::string_view key, std::string_view text) = 0;
  // An absent entry is no error.
  virtual Error Delete(std::string_view key) = 0;
};

// "scheme://host:port" with the port always written (443 for https, 80 for
// http), the host lower-cased and bracketed when it holds ":"; empty for
// other schemes, a missing host, user information or text that does not parse.
std::string httpOrigin(std::string_view raw_url);

class Jar {
 public:
  using NowFunc = std::function<WallTime()>;

  // Fails with "trusted-device cookie storage requires an Auth origin and
  // secure store" when `auth_base_url` has no origin or `store` is absent.
  static Error New(std::string_view auth_base_url, std::shared_ptr<Store> store, std::unique_ptr<Jar>& out,
                   NowFunc now = {});

  // The cookies to send to `raw_url`.
  std::vector<Cookie> Cookies(std::string_view raw_url);
  // Takes the cookies received from `raw_url`.
  void SetCookies(std::string_view raw_url, const std::vector<Cookie>& cookies);

  // The string forms the HTTP client speaks: the "Cookie" header value for a
  // request, and the "Set-Cookie" values of a response (3xx included).
  std::string cookies_for(const std::string& raw_url);
  void store(const std::string& raw_url, const std::vector<std::string>& set_cookie);

  const std::string& origin() const { return origin_; }
  // "trustedDevice:" + lower-case hex SHA-256 of the origin text. Made when
  // asked: a jar made at start-up must not initialise the crypto library
  // before any cookie is read or stored.
  std::string key() const;

 private:
  Jar() = default;
  void load(const url::Url& u);
  void deleteStored(std::string_view reason);
  encoding::Time now() const;

  std::mutex mu_;
  MemoryJar jar_;
  std::string origin_;
  std::shared_ptr<Store> store_;
  bool loaded_ = false;
  NowFunc now_;
};

}  // namespace tv::authcookies
