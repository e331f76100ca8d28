#pragma once
// The two guarded HTTP clients: one for link previews, one for images named
// by direct messages. Neither has a cookie jar, identity headers or a proxy;
// both open every connection through a dialer that checks the host again,
// resolves it under the request's context, skips every blocked address and
// connects to the checked address itself, so a name that answers
// differently at connection time cannot get past the URL check.
//
// The preview client opens one connection per request and follows 4
// redirects (the 5th, or a refused target, fails the request); the image
// client keeps a small pool and follows 2 (the 3rd, or a refused target,
// hands back the redirect response itself).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/net/dial.h"
#include "internal/net/http.h"
#include "internal/outbound/address_guard.h"

namespace tv::outbound {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kGuardedConnectTimeout = 5s;
inline constexpr std::chrono::milliseconds kGuardedHeaderTimeout = 5s;
inline constexpr std::chrono::milliseconds kGuardedTLSHandshakeTimeout = 10s;
inline constexpr std::chrono::seconds kGuardedIdleTimeout{90};
inline constexpr std::chrono::seconds kImageKeepAlive{30};
inline constexpr std::chrono::milliseconds kPreviewClientTimeout = 10s;
inline constexpr std::chrono::milliseconds kImageClientTimeout = 15s;
inline constexpr int kImageMaxIdle = 16;
inline constexpr int kImageMaxIdlePerHost = 4;

inline constexpr const char* kPreviewAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr const char* kPreviewAcceptLanguage = "en-US,en;q=0.9";

// The preview client's dialer: the host rules of validatePreviewHost (their
// error unchanged), a second lookup under `ctx` ("host resolution failed"),
// then the resolved addresses in order, blocked ones skipped, each tried
// within the connect limit. Ends with the last connection error, or "no safe
// ip address" when every address was blocked.
net::DialResult previewDialContext(const Context& ctx, const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds connectTimeout = kGuardedConnectTimeout,
                                   std::chrono::milliseconds lookupLimit = kHostCheckLookupLimit);

// The image client's dialer: "image address is not public" when the target
// fails validateNativeImageURL, the resolver's error when the lookup fails,
// the context's error when it ends between two attempts, and "image address
// is unreachable" when no allowed address could be connected.
net::DialResult nativeImageDialContext(const Context& ctx, const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds connectTimeout = kGuardedConnectTimeout);

// Four redirects; the fifth fails with "too many redirects", a refused target
// with the guard's text. Every hop gets the first request's User-Agent and
// the preview Accept and Accept-Language values.
Error previewRedirectPolicy(const Context& ctx, net::Request& next, const std::vector<const net::Request*>& via,
                            std::chrono::milliseconds lookupLimit = kHostCheckLookupLimit);

// Two redirects to URLs that validateNativeImageURL accepts; otherwise the
// redirect response is the answer (net::use_last_response()).
Error nativeImageRedirectPolicy(net::Request& next, const std::vector<const net::Request*>& via);

// What a caller may set beside the fixed settings: certificates to trust in
// addition to the system's (the loopback fixture's CA in tests), and the
// connection and lookup limits that tests shorten.
struct GuardedClientSettings {
  std::string extra_ca_file{};
  std::chrono::milliseconds connect_timeout = kGuardedConnectTimeout;
  std::chrono::milliseconds host_lookup_limit = kHostCheckLookupLimit;
};

// The clients with the settings table of each; both are safe for
// concurrent use.
std::shared_ptr<net::Client> newURLPreviewHTTPClient(const GuardedClientSettings& settings = {});
std::shared_ptr<net::Client> newNativeImageHTTPClient(const GuardedClientSettings& settings = {});

// The transport options of each client (what the factories above use).
net::TransportOptions urlPreviewTransportOptions(const GuardedClientSettings& settings);
net::TransportOptions nativeImageTransportOptions(const GuardedClientSettings& settings);

// The process's two clients, made on first use and never rebuilt.
const std::shared_ptr<net::Client>& urlPreviewHTTPClient();
const std::shared_ptr<net::Client>& nativeImageHTTPClient();

}  // namespace tv::outbound
