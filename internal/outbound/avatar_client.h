#pragma once
// The HTTPS client that fetches the sender avatars of native notifications.
// Avatar URLs come from other users' profiles, so the client reaches public
// internet addresses only: every URL, the first and each redirect target,
// passes validateAvatarURL, and every connection is opened by a dialer that
// resolves the host, refuses the whole dial when any answer is not public
// and connects to the first answer it judged itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/or_error.h"
#include "internal/net/dial.h"
#include "internal/net/http.h"
#include "internal/outbound/guarded_clients.h"
#include "internal/url/url.h"

namespace tv::outbound {

inline constexpr std::chrono::milliseconds kAvatarClientTimeout = 10s;
inline constexpr std::chrono::milliseconds kAvatarConnectTimeout = 5s;
inline constexpr std::chrono::milliseconds kAvatarTLSHandshakeTimeout = 5s;
inline constexpr std::chrono::milliseconds kAvatarHeaderTimeout = 5s;
inline constexpr std::chrono::seconds kAvatarKeepAlive{30};
inline constexpr std::size_t kMaxAvatarURLBytes = 4096;
inline constexpr std::size_t kMaxAvatarRedirects = 4;

// The URL as it will be fetched (trimmed, fragment dropped), or "avatar url
// is empty", "avatar url is too long", "avatar url is invalid" (unparsable,
// no host name, user information), "avatar url must use https" or "avatar
// url scheme is unsupported". Plain http passes only in development mode and
// only for a loopback host.
OrError<url::Url> validateAvatarURL(std::string_view text, bool allowLoopbackHTTPDev);

// "localhost" in any case, or a loopback address literal.
bool isLoopbackAvatarHost(std::string_view host);

// True for addresses an avatar fetch must never reach: unspecified,
// loopback, private, link-local, multicast, 100.64.0.0/10, 198.18.0.0/15,
// the limited broadcast address, and anything that is no address. An IPv6
// address carrying an IPv4 one (mapped, NAT64, 6to4, ...) is judged by the
// IPv4 address it carries.
bool isUnsafeAvatarIP(const net::IpAddress& address);

// The client's dialer: "invalid avatar target: ...", "resolve avatar host:
// ...", "avatar host has no addresses", "avatar target resolves to a
// non-public address" (one such answer refuses the dial), else the
// connection to the first answer. Development mode lets loopback answers
// through.
net::DialResult avatarDialContext(const Context& ctx, const std::string& host, std::uint16_t port,
                                  bool allowLoopbackHTTPDev,
                                  std::chrono::milliseconds connectTimeout = kAvatarConnectTimeout);

// Four redirects, each to a URL validateAvatarURL accepts (its error fails
// the request); the fifth fails with "too many avatar redirects".
Error avatarRedirectPolicy(net::Request& next, const std::vector<const net::Request*>& via,
                           bool allowLoopbackHTTPDev);

// A new client: 10 s per request in all; 5 s to connect, for the TLS
// handshake and for the response headers; keep-alive 30 s; HTTP/2 offered;
// no proxy. The settings add trusted certificates and shorten the connect
// limit (tests); the lookup limit is not used.
std::shared_ptr<net::Client> newAvatarHTTPClient(bool allowLoopbackHTTPDev,
                                                 const GuardedClientSettings& settings = {});

}  // namespace tv::outbound
