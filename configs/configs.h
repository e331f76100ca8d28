#pragma once
// The compiled-in endpoints and their transport-security check.
//
// Every service endpoint must be an absolute https URL and every socket
// endpoint an absolute wss URL, without user information, query or fragment;
// the program refuses to start otherwise. The two reporting services may be
// pointed elsewhere through the environment; their URLs are checked on every
// read and count as not configured when they fail.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configs/build_settings.h"
#include "internal/core/error.h"

namespace tv::configs {

// Environment variables read by ReportingServiceURL and the analytics calls.
inline constexpr std::string_view kAnalyticsURLEnv = "ANALYTICS_URL";
inline constexpr std::string_view kSystemHealthURLEnv = "SYSTEM_HEALTH_URL";
inline constexpr std::string_view kAnalyticsPublicOriginEnv = "ANALYTICS_PUBLIC_ORIGIN";

// One endpoint as the check sees it: the label its error texts name, and its URL.
struct Endpoint {
  std::string_view label;
  std::string_view url;
};

// The compiled-in endpoints, in the groups the check walks.
std::span<const Endpoint> serviceEndpoints();
std::span<const Endpoint> socketEndpoints();

// Checks the compiled-in endpoints; the first failure is returned.
Error ValidateTransportSecurity();
// The same check over given endpoint lists: services with "https" (plain
// "http"), then sockets with "wss" (plain "ws"); plain loopback is never allowed.
Error validateEndpoints(std::span<const Endpoint> services, std::span<const Endpoint> sockets);

// One endpoint: the trimmed text must parse as a URL with a host, without
// user information, query or fragment, whose scheme is `secure` (or `plain`
// on a loopback host when `allow_plain_loopback`). Error texts name the label,
// never the URL (it could carry credentials).
Error validateEndpoint(std::string_view label, std::string_view raw_url, std::string_view secure,
                       std::string_view plain, bool allow_plain_loopback);

// The hosts of these endpoints under the reserved top-level name "example"
// (any case, a trailing dot allowed): placeholders that reach no service.
// Each host once, in the order of the endpoints.
std::vector<std::string> placeholderHosts(std::span<const Endpoint> endpoints);

// "localhost" in any case, or an IP address in 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

// An environment variable's value trimmed of white space; empty when unset.
std::string environmentSetting(std::string_view name);

// The reporting service URL: the variable's trimmed value, or the trimmed
// default when the variable is empty, without trailing "/"; the empty text
// when that fails the https check (a set but invalid variable disables the
// service rather than falling back to the default).
std::string ReportingServiceURL(std::string_view env_name, std::string_view default_url);

}  // namespace tv::configs
