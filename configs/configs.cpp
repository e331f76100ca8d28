#include "configs/configs.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::configs {
namespace {

constexpr std::array<Endpoint, 6> kServiceEndpoints{{
    {"base", kBaseAPIURL},
    {"auth", kAuthServiceURL},
    {"chat", kChatServiceURL},
    {"rtc", kRTCServiceURL},
    {"meeting", kMeetingServiceURL},
    {"subscription", kSubscriptionServiceURL},
}};

constexpr std::array<Endpoint, 3> kSocketEndpoints{{
    {"base websocket", kBaseWebSocketURL},
    {"notifications websocket", kNotificationsWebSocketURL},
    {"chat websocket", kChatWebSocketURL},
}};

}  // namespace

std::span<const Endpoint> serviceEndpoints() { return kServiceEndpoints; }
std::span<const Endpoint> socketEndpoints() { return kSocketEndpoints; }

Error ValidateTransportSecurity() { return validateEndpoints(kServiceEndpoints, kSocketEndpoints); }

Error validateEndpoints(std::span<const Endpoint> services, std::span<const Endpoint> sockets) {
  for (const auto& e : services) {
    if (Error err = validateEndpoint(e.label, e.url, "https", "http", false)) return err;
  }
  for (const auto& e : sockets) {
    if (Error err = validateEndpoint(e.label, e.url, "wss", "ws", false)) return err;
  }
  return {};
}

Error validateEndpoint(std::string_view label, std::string_view raw_url, std::string_view secure,
                       std::string_view plain, bool allow_plain_loopback) {
  // The parser's error texts never repeat the input, so wrapping them keeps
  // any credentials in the URL out of the message.
  auto [u, err] = url::parse(text::trim(raw_url));
  if (err) return text::errorf("%s endpoint is invalid: %w", label, err);
  // A bare "?" or a user part with an empty name still counts as present.
  if (u.hostname().empty() || u.user.has_value() || !u.raw_query.empty() || u.force_query ||
      !u.fragment.empty() || !u.raw_fragment.empty()) {
    return text::errorf("%s endpoint must be an absolute URL without credentials, query, or fragment",
                        label);
  }
  const std::string scheme = text::ascii_lower(u.scheme);
  if (scheme == secure) return {};
  if (scheme == plain && allow_plain_loopback && isLoopbackHost(u.hostname())) return {};
  return text::errorf("%s endpoint must use %s; plaintext %s is allowed only for loopback development",
                      label, secure, plain);
}

std::vector<std::string> placeholderHosts(std::span<const Endpoint> endpoints) {
  std::vector<std::string> out;
  for (const Endpoint& e : endpoints) {
    auto [u, err] = url::parse(text::trim(e.url));
    if (err) continue;
    std::string host = u.hostname();
    std::string_view name = host;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const bool reserved = text::equal_fold(name, "example") ||
                          (name.size() > 8 && text::equal_fold(name.substr(name.size() - 8), ".example"));
    if (!reserved) continue;
    bool seen = false;
    for (const auto& h : out) seen = seen || h == host;
    if (!seen) out.push_back(std::move(host));
  }
  return out;
}

bool isLoopbackHost(std::string_view host) {
  host = text::trim(host);
  if (text::equal_fold(host, "localhost")) return true;
  const std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    if (std::memcmp(&v6, &loopback, sizeof v6) == 0) return true;
    // An IPv4 address written in its IPv6-mapped form is judged as IPv4.
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6.s6_addr, mapped_prefix, sizeof mapped_prefix) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string environmentSetting(std::string_view name) {
  const char* env = std::getenv(std::string(name).c_str());
  return std::string(text::trim(env != nullptr ? std::string_view(env) : std::string_view()));
}

std::string ReportingServiceURL(std::string_view env_name, std::string_view default_url) {
  std::string value = environmentSetting(env_name);
  if (value.empty()) value = std::string(text::trim(default_url));
  while (!value.empty() && value.back() == '/') value.pop_back();
  if (validateEndpoint(env_name, value, "https", "http", false)) return {};
  return value;
}

}  // namespace tv::configs
