#include "internal/net/proxy.h"

#include <cstdlib>
#include <vector>

#include "internal/net/dial.h"

#include "internal/text/integer.h"
#include "internal/text/text.h"

namespace tv::net {
namespace {

std::string lower(std::string_view s) { return text::ascii_lower(s); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string env(const char* upper, const char* lower_name) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower_name); v && *v) return v;
  return "";
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.size() > 5) return std::nullopt;
  auto v = text::parse_int<std::uint16_t>(s);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port".
bool split_host_port(std::string_view hp, std::string& host, std::string& port) {
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(hp.substr(1, close - 1));
    std::string_view rest = hp.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = std::string(rest.substr(1));
    return true;
  }
  auto colon = hp.rfind(':');
  if (colon != std::string_view::npos && hp.find(':') == colon) {
    host = std::string(hp.substr(0, colon));
    port = std::string(hp.substr(colon + 1));
    return true;
  }
  host = std::string(hp);
  return true;
}

bool in_cidr(const IpAddress& a, const IpAddress& net, int bits) {
  if (a.size() != net.size()) return false;
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((a.data()[i] & mask) != (net.data()[i] & mask)) return false;
  }
  return true;
}

bool no_proxy_matches(std::string_view no_proxy, const std::string& host, std::uint16_t port) {
  const auto address = IpAddress::parse(host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    std::string entry = lower(trim(no_proxy.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      auto net = IpAddress::parse(entry.substr(0, slash));
      auto bits = parse_port(entry.substr(slash + 1));  // a small decimal number
      std::string_view b = std::string_view(entry).substr(slash + 1);
      int nbits = bits ? *bits : (b == "0" ? 0 : -1);
      if (net && address && nbits >= 0 && nbits <= static_cast<int>(net->size() * 8) &&
          in_cidr(*address, *net, nbits)) {
        return true;
      }
      continue;
    }
    std::string entry_host, entry_port;
    if (!split_host_port(entry, entry_host, entry_port)) continue;
    if (!entry_port.empty()) {
      auto p = parse_port(entry_port);
      if (!p || *p != port) continue;
    }
    if (auto entry_ip = IpAddress::parse(entry_host)) {
      if (address && *address == *entry_ip) return true;
      continue;
    }
    if (address) continue;
    if (entry_host.rfind("*.", 0) == 0) entry_host.erase(0, 1);
    if (!entry_host.empty() && entry_host.front() == '.') {
      if (host.size() > entry_host.size() && host.compare(host.size() - entry_host.size(), entry_host.size(), entry_host) == 0) {
        return true;
      }
      continue;
    }
    if (host == entry_host) return true;
    if (host.size() > entry_host.size() &&
        host.compare(host.size() - entry_host.size(), entry_host.size(), entry_host) == 0 &&
        host[host.size() - entry_host.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
  ProxyEnvironment e;
  e.https_proxy = env("HTTPS_PROXY", "https_proxy");
  e.http_proxy = env("HTTP_PROXY", "http_proxy");
  e.no_proxy = env("NO_PROXY", "no_proxy");
  return e;
}

std::optional<Proxy> parse_proxy(std::string_view setting) {
  setting = trim(setting);
  if (setting.empty()) return std::nullopt;
  Proxy p;
  std::string_view rest = setting;
  auto sep = setting.find("://");
  if (sep == std::string_view::npos) {
    p.scheme = "http";
    p.url = "http://" + std::string(setting);
  } else {
    p.scheme = lower(setting.substr(0, sep));
    p.url = p.scheme + std::string(setting.substr(sep));
    rest = setting.substr(sep + 3);
  }
  if (p.scheme.empty()) return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    p.userinfo = std::string(rest.substr(0, at));
    rest = rest.substr(at + 1);
  }
  std::string port;
  if (!split_host_port(rest, p.host, port) || p.host.empty()) return std::nullopt;
  if (port.empty()) {
    if (p.scheme == "http") p.port = 80;
    else if (p.scheme == "https") p.port = 443;
    else if (p.scheme.rfind("socks", 0) == 0) p.port = 1080;
    else return std::nullopt;
  } else {
    auto n = parse_port(port);
    if (!n) return std::nullopt;
    p.port = *n;
  }
  return p;
}

std::optional<Proxy> proxy_for(const ProxyEnvironment& env, std::string_view scheme_in, std::string_view host_in,
                               std::uint16_t port) {
  const std::string scheme = lower(scheme_in);
  std::string host = lower(host_in);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return std::nullopt;
  if (auto a = IpAddress::parse(host); a && classify(*a) == AddressClass::loopback) return std::nullopt;

  const std::string* setting = nullptr;
  if (scheme == "https" || scheme == "wss") setting = &env.https_proxy;
  else if (scheme == "http" || scheme == "ws") setting = &env.http_proxy;
  if (!setting || setting->empty()) return std::nullopt;
  if (no_proxy_matches(env.no_proxy, host, port)) return std::nullopt;
  return parse_proxy(*setting);
}

}  // namespace tv::net
