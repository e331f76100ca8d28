#pragma once
// Proxy selection from the environment, shared by the HTTP and websocket
// clients: HTTPS_PROXY / https_proxy for https and wss, HTTP_PROXY /
// http_proxy for http and ws (upper case first), NO_PROXY / no_proxy for the
// exceptions. Loopback destinations are never proxied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::net {

struct ProxyEnvironment {
  std::string https_proxy{};
  std::string http_proxy{};
  std::string no_proxy{};
  // Read from this process's environment.
  static ProxyEnvironment from_process();
};

struct Proxy {
  std::string url;       // as configured, with "http://" added when it had no scheme
  std::string scheme;    // "http", "https", "socks5", ... (lower case)
  std::string host;      // without brackets
  std::uint16_t port = 0;
  std::string userinfo;  // "user:password" as written (still percent-encoded), or empty
};

// Parses a proxy setting ("host:port", "http://user:pw@host:port/"...).
std::optional<Proxy> parse_proxy(std::string_view setting);

// The proxy a connection to `scheme`://`host`:`port` goes through, or nullopt
// for a direct connection. `scheme` is the destination's (http, https, ws,
// wss); `host` may carry IPv6 brackets.
//
// NO_PROXY holds comma-separated entries: "*" (nothing is proxied), an IP
// address, a CIDR block, or a domain name that matches itself and its
// subdomains ("example.com"), or only its subdomains with a leading "." or
// "*."; an entry may end in ":port" to match that port only.
std::optional<Proxy> proxy_for(const ProxyEnvironment& env, std::string_view scheme, std::string_view host,
                               std::uint16_t port);

}  // namespace tv::net
