/*
 * Adds the client-contract version to outgoing requests, plus the build's version when it
 * qualifies. ClientVersionQualifies is the one gate. ClientHeaders uses it to set or drop the
 * client-version header. ClientWebSocketURL runs ClientHeaders on a scratch header set and copies
 * the result into query parameters. ClientTransport applies ClientHeaders to a copy of each
 * request, then passes the copy to its base transport or to one shared default.
 */
#include "internal/identity/client_headers.h"

#include <array>

#include "internal/url/url.h"

namespace tv::identity {
namespace {

bool version_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

std::shared_ptr<net::Transport> default_transport() {
  // Built once on first use (C++ static initialization is thread-safe) and shared by every
  // ClientTransport that has no base.
  static const std::shared_ptr<net::Transport> transport = std::make_shared<net::CurlTransport>();
  return transport;
}

}  // namespace

bool ClientVersionQualifies(std::string_view v) {
  if (v.size() < 3 || v.size() > 128) return false;
  const char first = v.front();
  // The first character must be a letter or digit, so "-v1.0" and ".v1.0" fail even though "-" and
  // "." are allowed later.
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) {
    return false;
  }
  for (char c : v) {
    if (!version_byte(c)) return false;
  }
  constexpr std::array<std::string_view, 5> kPlaceholders = {"dev", "web", "desktop", "unknown", "development"};
  for (std::string_view p : kPlaceholders) {
    if (v == p) return false;
  }
  return true;
}

void ClientHeaders(net::Headers& headers, std::string_view client_version) {
  headers.set(std::string(kIdentityVersionHeader), std::string(kIdentityVersion));
  // Removed first so that a caller's value never survives when the version does not qualify.
  headers.remove(kClientVersionHeader);
  if (ClientVersionQualifies(client_version)) {
    headers.set(std::string(kClientVersionHeader), std::string(client_version));
  }
}

std::string ClientWebSocketURL(std::string_view raw_url, std::string_view client_version) {
  // Going through ClientHeaders keeps the query form and the header form on the same qualification
  // rule.
  net::Headers headers;
  ClientHeaders(headers, client_version);
  url::ParseResult p = url::parse(raw_url);
  if (p.err) return std::string(raw_url);
  url::Values q = p.url.query();
  q.set("id_contract", std::string(kIdentityVersion));
  if (headers.has(kClientVersionHeader)) {
    q.set("client_version", headers.get(kClientVersionHeader));
  } else {
    q.del("client_version");
  }
  p.url.raw_query = q.encode();
  p.url.force_query = false;
  return p.url.string();
}

ClientTransport::ClientTransport(std::shared_ptr<net::Transport> base, std::string client_version)
    : base_(std::move(base)), client_version_(std::move(client_version)) {}

net::HttpResult ClientTransport::round_trip(const Context& ctx, const net::Request& request) {
  net::Request copy = request;
  ClientHeaders(copy.headers, client_version_);
  const std::shared_ptr<net::Transport> base = base_ ? base_ : default_transport();
  return base->round_trip(ctx, copy);
}

}  // namespace tv::identity
