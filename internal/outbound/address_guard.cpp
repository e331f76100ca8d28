/*
 * Decides whether outbound URLs and addresses may be fetched. hostTextRule applies the fixed name
 * and suffix lists, the dot requirement and the address-literal check, while isBlockedPreviewIP
 * judges a single address. Of the two URL checks, only validatePreviewHost resolves a name, and it
 * refuses the name when any resolved address is blocked. Every function reads only constant tables
 * and its arguments.
 */
#include "internal/outbound/address_guard.h"

#include <algorithm>
#include <string>

#include "internal/text/text.h"

namespace tv::outbound {
namespace {

bool isBlockedHostName(std::string_view lowered) {
  return std::find(blockedPreviewHosts.begin(), blockedPreviewHosts.end(), lowered) != blockedPreviewHosts.end();
}

bool hasBlockedSuffix(std::string_view lowered) {
  return std::any_of(blockedPreviewHostSuffixes.begin(), blockedPreviewHostSuffixes.end(),
                     [&](std::string_view suffix) { return lowered.ends_with(suffix); });
}

// The host rule both URL checks share, on the lower-cased host: a refusal,
// or nothing with `name` telling whether the host is a name (which the
// preview check resolves) rather than an allowed address literal.
Error hostTextRule(std::string_view host, bool& name) {
  // Cleared first, so a refusal never leaves name set from an earlier value.
  name = false;
  if (host.empty()) return Error("missing host");
  if (isBlockedHostName(host)) return Error("blocked host");
  if (hasBlockedSuffix(host)) return Error("blocked internal host");
  // Refuses single-label names, and with them every IPv6 literal that has no
  // dotted IPv4 part.
  if (host.find('.') == std::string_view::npos) return Error("blocked internal host");
  // A dotted host that parses as an address is judged as an address and never resolved. This
  // covers an IPv4 literal or an IPv6 literal with a dotted IPv4 tail.
  if (auto literal = net::IpAddress::parse(host)) {
    return isBlockedPreviewIP(*literal) ? Error("blocked private address") : Error();
  }
  name = true;
  return Error();
}

}  // namespace

bool isBlockedPreviewIP(const net::IpAddress& address) {
  if (!address.valid()) return true;
  const std::string canonical = address.to_string();
  if (std::find(blockedPreviewIPs.begin(), blockedPreviewIPs.end(), canonical) != blockedPreviewIPs.end()) {
    return true;
  }
  switch (net::classify(address)) {
    case net::AddressClass::loopback:
    case net::AddressClass::private_use:
    case net::AddressClass::link_local:
    case net::AddressClass::multicast:
    case net::AddressClass::unspecified:
    case net::AddressClass::this_network:
    case net::AddressClass::shared_address:
    case net::AddressClass::benchmarking:
    case net::AddressClass::broadcast:
      return true;
    // Public and reserved addresses fall through to the IPv6 prefix test below.
    case net::AddressClass::public_address:
    case net::AddressClass::reserved:
      break;
  }
  // An IPv4 address, or an IPv6 address carrying one, is settled by the classification above.
  if (address.is_v4() || net::embedded_ipv4(address).kind != net::Embedding::none) return false;
  // Wider than fc00::/7 on purpose: any address written starting "fc" or "fd".
  return canonical.starts_with("fc") || canonical.starts_with("fd");
}

Error validatePreviewHost(const Context& ctx, std::string_view host_in, std::chrono::milliseconds lookupLimit) {
  const std::string host = text::to_lower(text::trim(host_in));
  bool name = false;
  // Returns here on a refusal or on an allowed address literal; only a name goes on to the lookup.
  if (Error refused = hostTextRule(host, name); refused || !name) return refused;
  auto [lookupCtx, cancel] = with_timeout(ctx, lookupLimit);
  net::ResolveResult answer = net::resolve(lookupCtx, host);
  // The timeout context is cancelled as soon as the lookup returns.
  cancel();
  // An empty answer is refused as a failed lookup rather than allowed.
  if (answer.err || answer.addresses.empty()) return Error("host resolution failed");
  for (const net::IpAddress& a : answer.addresses) {
    if (isBlockedPreviewIP(a)) return Error("blocked private address");
  }
  return Error();
}

Error validatePreviewURLTarget(const Context& ctx, const url::Url* u, std::chrono::milliseconds lookupLimit) {
  if (!u) return Error("invalid url");
  const std::string scheme = text::to_lower(text::trim(u->scheme));
  if (scheme != "http" && scheme != "https") return Error("unsupported scheme");
  const std::string hostname = u->hostname();
  const std::string_view host = text::trim(hostname);
  if (host.empty()) return Error("missing host");
  return validatePreviewHost(ctx, host, lookupLimit);
}

bool validateNativeImageURL(const url::Url* u) {
  if (!u || u->scheme != "https" || u->hostname().empty()) return false;
  if (u->user || !u->fragment.empty() || !u->raw_fragment.empty()) return false;
  if (u->string().size() > 16384) return false;
  bool name = false;
  // An Error converts to true when it holds a refusal, so the negation is true only when the host
  // passes. name is ignored here, so no lookup is made.
  return !hostTextRule(text::to_lower(u->hostname()), name);
}

}  // namespace tv::outbound
