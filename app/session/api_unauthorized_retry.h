#pragma once
// The outermost transport of the shared API and upload clients: when one of
// the program's own services refuses a bearer token (401, or 409 with the
// code "EMPLOYEE_ACL_STALE"), it asks the session for a fresh token and
// replays safe requests once with it. The caller sees only the final
// response; the transport never turns a response into an error.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::app {

// The stale-snapshot test reads at most this much of a 409 body.
inline constexpr std::size_t kStaleSnapshotProbeBytes = 65536;
// A response discarded before a replay is drained of at most this much.
inline constexpr std::size_t kDrainBeforeReplayBytes = 32768;

// The mark that a token refresh was caused by a stale employee permission
// snapshot (a 409 "EMPLOYEE_ACL_STALE" reply, or the employee access
// reconciliation) rather than a plain 401, carried on the request context.
Context withEmployeeRefreshMark(const Context& parent);
bool hasEmployeeRefreshMark(const Context& ctx);

struct RefreshResult {
  std::string token;
  Error err;
};

using AllowedBaseURLsFunc = std::function<std::vector<std::string>()>;
using RefreshFunc = std::function<RefreshResult(const Context& ctx, std::string_view rejectedToken)>;
using SnapshotChangedFunc = std::function<void(bool changing)>;

class apiUnauthorizedRetryTransport final : public net::Transport {
 public:
  apiUnauthorizedRetryTransport(std::shared_ptr<net::Transport> base, AllowedBaseURLsFunc allowed,
                                RefreshFunc refresh, SnapshotChangedFunc snapshotChanged);

  net::HttpResult round_trip(const Context& ctx, const net::Request& request) override;

  // Replaces the origins and refresh functions, and the snapshot hook when
  // one is given.
  void reconfigure(AllowedBaseURLsFunc allowed, RefreshFunc refresh, SnapshotChangedFunc snapshotChanged);
  const std::shared_ptr<net::Transport>& base() const { return base_; }

 private:
  struct Hooks {
    AllowedBaseURLsFunc allowedBaseURLs;
    RefreshFunc refresh;
    SnapshotChangedFunc snapshotChanged;
  };
  Hooks hooks() const;

  std::shared_ptr<net::Transport> base_;
  mutable std::mutex mu_;
  Hooks hooks_;  // mu_
};

// The transport to install in place of `current`: `current` itself with its
// functions replaced when it already is a retry transport, otherwise a new
// retry transport around it (around a default transport when `current` is
// null). Without an origins or refresh function, `current` is returned as is.
std::shared_ptr<net::Transport> configureAPIUnauthorizedRetry(std::shared_ptr<net::Transport> current,
                                                             AllowedBaseURLsFunc allowed, RefreshFunc refresh,
                                                             SnapshotChangedFunc snapshotChanged = {});

// Same scheme, host (both without case) and effective port; paths ignored.
bool sameHTTPOrigin(std::string_view requestURL, std::string_view baseURL);
// The explicit port, else "80" for http and "443" for https, else "".
std::string effectiveURLPort(std::string_view scheme, std::string_view explicitPort);
// The token of a "Bearer <token>" header value, else "".
std::string bearerToken(std::string_view authorization);
// Whether a 409 names a stale employee snapshot. The response's body still
// yields every byte afterwards.
bool employeeSnapshotStale(net::Response& response);
// A copy of `request` whose "Authorization" is "Bearer " + token.
Error cloneRequestWithBearer(const net::Request& request, std::string_view token, net::Request& out);
void drainAndCloseResponse(net::Response& response);

}  // namespace tv::app
