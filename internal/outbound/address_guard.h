#pragma once
// The outbound address guard: addresses that come from outside the program
// (links in chat messages, image URLs handed out by the chat service) must
// never reach this machine, the local network, link-local or metadata
// addresses or cluster-internal names. The guard judges a URL before a
// request is made and again on every redirect; the dialers of
// guarded_clients.h judge every resolved address once more right before they
// connect to it.
//
// The blocked names, suffixes and addresses are fixed at start-up and never
// change, so the checks take no lock.
#include <array>
#include <chrono>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/net/dial.h"
#include "internal/url/url.h"

namespace tv::outbound {

// Exact host names, compared with the lower-cased host.
inline constexpr std::array<std::string_view, 5> blockedPreviewHosts = {
    "localhost", "localhost.localdomain", "kubernetes.default", "kubernetes.default.svc",
    "metadata.google.internal"};
// A host ending with one of these, byte for byte, is internal.
inline constexpr std::array<std::string_view, 6> blockedPreviewHostSuffixes = {
    ".localhost", ".local", ".internal", ".home.arpa", ".svc", ".cluster.local"};
// Instance-metadata endpoints of cloud hosts, as canonical address texts.
inline constexpr std::array<std::string_view, 3> blockedPreviewIPs = {"100.100.100.200", "169.254.169.254",
                                                                      "169.254.170.2"};

// How long the lookup of a URL check may take. It runs under the caller's
// context too, so it also ends when the program quits.
inline constexpr std::chrono::milliseconds kHostCheckLookupLimit{10000};

// True when a fetch must not reach `address` (an invalid address is
// blocked). An IPv6 address that carries an IPv4 address (every form
// net::embedded_ipv4 knows) is judged by the IPv4 address it carries; the
// limited broadcast address is blocked.
bool isBlockedPreviewIP(const net::IpAddress& address);

// The host rules of link previews: empty when `host` (no port) may be
// fetched, else "missing host", "blocked host", "blocked internal host",
// "blocked private address" or "host resolution failed". A name is
// resolved under `ctx`, for at most `lookupLimit`; one blocked answer
// refuses the whole name.
Error validatePreviewHost(const Context& ctx, std::string_view host,
                          std::chrono::milliseconds lookupLimit = kHostCheckLookupLimit);

// A link-preview URL: "invalid url" when there is none, "unsupported
// scheme" unless http or https, "missing host", then the host rules. Any
// port is accepted.
Error validatePreviewURLTarget(const Context& ctx, const url::Url* u,
                               std::chrono::milliseconds lookupLimit = kHostCheckLookupLimit);

// A direct-message image URL: https only, no user information, no fragment,
// at most 16384 bytes as text, then the host rule of the preview check
// (blocked names and suffixes, a dot required, so an IPv6 literal only with
// a dotted IPv4 part, an address literal only when not blocked), except
// that a name is not resolved.
bool validateNativeImageURL(const url::Url* u);

}  // namespace tv::outbound
