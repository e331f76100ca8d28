/*
 * Guards avatar fetching for notification senders: validateAvatarURL trims, checks and normalizes
 * a URL, avatarRedirectPolicy applies it to each redirect target, and avatarDialContext resolves
 * the host and refuses the dial if any answer is unsafe by isUnsafeAvatarIP. newAvatarHTTPClient
 * binds the dialer and the redirect policy into one client, passing the same development flag to
 * both, so plain http to loopback is allowed in both places or in neither.
 */
#include "internal/outbound/avatar_client.h"

#include "internal/text/format.h"
#include "internal/text/text.h"

namespace tv::outbound {

OrError<url::Url> validateAvatarURL(std::string_view textIn, bool allowLoopbackHTTPDev) {
  // The length limit applies to the trimmed text: 4096 bytes pass, 4097 fail.
  const std::string_view text = text::trim(textIn);
  if (text.empty()) return Error("avatar url is empty");
  if (text.size() > kMaxAvatarURLBytes) return Error("avatar url is too long");
  url::ParseResult parsed = url::parse(text);
  // Both host and hostname() must be non-empty, and any user information fails the URL.
  if (parsed.err || parsed.url.host.empty() || parsed.url.hostname().empty() || parsed.url.user) {
    return Error("avatar url is invalid");
  }
  url::Url u = std::move(parsed.url);
  // Both the decoded and the raw fragment are cleared so the returned URL writes back without it.
  u.fragment.clear();
  u.raw_fragment.clear();
  if (u.scheme == "https") return u;
  if (u.scheme == "http") {
    // Development mode lets http through only for "localhost" or a loopback literal; any other
    // http host fails.
    if (allowLoopbackHTTPDev && isLoopbackAvatarHost(u.hostname())) return u;
    return Error("avatar url must use https");
  }
  return Error("avatar url scheme is unsupported");
}

bool isLoopbackAvatarHost(std::string_view host) {
  // Only the literal name is recognized; no lookup is made here.
  if (text::equal_fold(host, "localhost")) return true;
  std::optional<net::IpAddress> ip = net::IpAddress::parse(host);
  return ip && net::classify(*ip) == net::AddressClass::loopback;
}

bool isUnsafeAvatarIP(const net::IpAddress& address) {
  // An address that is not valid is treated as unsafe before it is classified.
  if (!address.valid()) return true;
  switch (net::classify(address)) {
    case net::AddressClass::unspecified:
    case net::AddressClass::loopback:
    case net::AddressClass::private_use:
    case net::AddressClass::link_local:
    case net::AddressClass::multicast:
    case net::AddressClass::shared_address:
    case net::AddressClass::benchmarking:
    case net::AddressClass::broadcast:
      return true;
    default:
      // The other special ranges (documentation, 240/4, 0/8, ...) are not
      // local networks: they stay reachable, as a public address.
      return false;
  }
}

net::DialResult avatarDialContext(const Context& ctx, const std::string& host, std::uint16_t port,
                                  bool allowLoopbackHTTPDev, std::chrono::milliseconds connectTimeout) {
  net::DialResult r;
  // An empty host or port 0 fails before any lookup.
  if (host.empty() || port == 0) {
    r.err = text::errorf("invalid avatar target: %w", Error("missing host or port"));
    return r;
  }
  net::ResolveResult answer = net::resolve(ctx, host);
  if (answer.err) {
    r.err = text::errorf("resolve avatar host: %w", answer.err);
    return r;
  }
  if (answer.addresses.empty()) {
    r.err = Error("avatar host has no addresses");
    return r;
  }
  // Every answer is judged before any connection, so one unsafe answer refuses the dial even when
  // the others are public.
  for (const net::IpAddress& a : answer.addresses) {
    // In development mode loopback answers are skipped here rather than refused.
    if (allowLoopbackHTTPDev && net::classify(a) == net::AddressClass::loopback) continue;
    if (isUnsafeAvatarIP(a)) {
      r.err = Error("avatar target resolves to a non-public address");
      return r;
    }
  }
  net::DialOptions options;
  options.connect_timeout = connectTimeout;
  options.keep_alive = kAvatarKeepAlive;
  // Only the first answer is tried; there is no fallback to later answers when that connection
  // fails.
  return net::connect_address(ctx, answer.addresses.front(), port, options);
}

Error avatarRedirectPolicy(net::Request& next, const std::vector<const net::Request*>& via,
                           bool allowLoopbackHTTPDev) {
  // via holds the requests already made, so with via of four the fourth redirect passes and the
  // fifth, with via of five, fails.
  if (via.size() > kMaxAvatarRedirects) return Error("too many avatar redirects");
  // Only the error is used; the request keeps its URL as given, fragment included.
  return validateAvatarURL(next.url, allowLoopbackHTTPDev).err;
}

std::shared_ptr<net::Client> newAvatarHTTPClient(bool allowLoopbackHTTPDev, const GuardedClientSettings& settings) {
  net::TransportOptions t;
  t.connect_timeout = settings.connect_timeout;
  t.tls_handshake_timeout = kAvatarTLSHandshakeTimeout;
  t.response_header_timeout = kAvatarHeaderTimeout;
  t.keep_alive = kAvatarKeepAlive;
  t.keep_alives = true;
  t.idle_timeout = kGuardedIdleTimeout;
  t.http2 = true;
  // With no environment proxy, the dialer below opens every connection itself.
  t.proxy_from_environment = false;
  t.extra_ca_file = settings.extra_ca_file;
  const auto connectTimeout = settings.connect_timeout;
  // The flag and the limit are captured by value, so the client keeps its own copies.
  t.dial = [allowLoopbackHTTPDev, connectTimeout](const Context& ctx, const std::string& host, std::uint16_t port) {
    return avatarDialContext(ctx, host, port, allowLoopbackHTTPDev, connectTimeout);
  };
  net::ClientOptions o;
  o.transport = std::make_shared<net::CurlTransport>(std::move(t));
  o.timeout = kAvatarClientTimeout;
  o.follow_redirects = true;
  o.redirect_policy = [allowLoopbackHTTPDev](net::Request& next, const std::vector<const net::Request*>& via) {
    return avatarRedirectPolicy(next, via, allowLoopbackHTTPDev);
  };
  return std::make_shared<net::Client>(std::move(o));
}

}  // namespace tv::outbound
