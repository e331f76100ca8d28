#pragma once
// Client identity: every request to the program's own services says which
// client contract it speaks (the identity version) and, when the build's
// version qualifies, which client build it is; websocket URLs carry the same
// two facts as query parameters. The build's version is the program root's
// to give (configs::kClientVersion).
#include <memory>
#include <string>
#include <string_view>

#include "internal/net/http.h"

namespace tv::identity {

inline constexpr std::string_view kIdentityVersionHeader = "X-Tromvale-Identity-Version";
inline constexpr std::string_view kClientVersionHeader = "X-Tromvale-Client-Version";
inline constexpr std::string_view kIdentityVersion = "2";

// True when `version` may be sent: 3 to 128 characters of letters, digits,
// ".", "_", "+" and "-", starting with a letter or digit, and not one of the
// placeholder names ("dev", "web", "desktop", "unknown", "development").
bool ClientVersionQualifies(std::string_view version);

// Sets the identity version (replacing any value) and the client version
// (removing any caller's value; set again only when `client_version`
// qualifies).
void ClientHeaders(net::Headers& headers, std::string_view client_version);

// The URL with `id_contract` set to 2 and `client_version` set (or removed
// when the version does not qualify); other query parameters are kept and the
// query is re-encoded in key order. Text that does not parse comes back
// unchanged.
std::string ClientWebSocketURL(std::string_view raw_url, std::string_view client_version);

// A transport that adds the identity headers to a copy of every request and
// hands the copy to `Base` (a default libcurl transport when absent). The
// caller's request is never changed.
class ClientTransport final : public net::Transport {
 public:
  ClientTransport(std::shared_ptr<net::Transport> base, std::string client_version);
  net::HttpResult round_trip(const Context& ctx, const net::Request& request) override;
  const std::shared_ptr<net::Transport>& Base() const { return base_; }

 private:
  std::shared_ptr<net::Transport> base_;
  std::string client_version_;
};

}  // namespace tv::identity
