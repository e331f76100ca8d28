#pragma once
// Refresh-and-replay around the shared clients: their outermost transport
// (DesktopTransport) gets the 401 hook of the session, the origins it may
// replay to, and (the API client only) the employee-snapshot hook.
//
// The shared clients are process-wide and may outlive the program's service:
// their hooks reach it only through a link that the anchor cuts when it is
// destroyed, waiting for a hook call in progress. After that a refused
// request is answered as it came ("application service is gone").
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/api_unauthorized_retry.h"

namespace tv::net {
class Client;
}

namespace tv::app {

struct RefreshWiringHooks {
  RefreshFunc refresh;
  AllowedBaseURLsFunc apiOrigins;
  AllowedBaseURLsFunc uploadOrigins;
  SnapshotChangedFunc snapshotChanged;
};

class RefreshHookAnchor {
 public:
  RefreshHookAnchor() = default;
  RefreshHookAnchor(RefreshHookAnchor&& other) noexcept = default;
  // Cuts the link it held before taking the other's.
  RefreshHookAnchor& operator=(RefreshHookAnchor&& other) noexcept;
  RefreshHookAnchor(const RefreshHookAnchor&) = delete;
  RefreshHookAnchor& operator=(const RefreshHookAnchor&) = delete;
  ~RefreshHookAnchor() { cut(); }

  struct Link;

 private:
  friend RefreshHookAnchor wireRefreshTransport(net::Client*, net::Client*, RefreshWiringHooks);
  void cut();
  std::shared_ptr<Link> link_;
};

// Wires the hooks into the clients made by newDesktopHTTPClient (either may
// be null; a client of another kind is left as it is). A refresh caused by a
// stale employee snapshot reaches `refresh` with the employee mark on its
// context.
RefreshHookAnchor wireRefreshTransport(net::Client* api, net::Client* upload, RefreshWiringHooks hooks);

// The base URLs whose origins the transport watches: the account service,
// base API, room service, meeting service and subscription service the
// program was given, then every compiled-in service (uploads: the chat
// service only).
std::vector<std::string> apiRefreshOrigins(const std::string& authServiceURL, const std::string& baseAPIURL,
                                           const std::string& roomServiceURL,
                                           const std::string& meetingServiceURL,
                                           const std::string& subscriptionServiceURL);
std::vector<std::string> uploadRefreshOrigins();

}  // namespace tv::app
