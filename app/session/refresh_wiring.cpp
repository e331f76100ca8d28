// The shared HTTP clients' refresh-and-replay wiring.
#include "app/session/refresh_wiring.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/http/desktop_http.h"
#include "configs/configs.h"

namespace tv::app {

// What the process-wide clients' hooks hold: the hooks, until the anchor
// cuts them, waiting for a hook call in progress.
struct RefreshHookAnchor::Link {
  std::shared_mutex mu;
  bool alive = true;         // mu
  RefreshWiringHooks hooks;  // read under mu while alive
};

void RefreshHookAnchor::cut() {
  if (!link_) return;
  std::unique_lock lock(link_->mu);
  link_->alive = false;
}

RefreshHookAnchor& RefreshHookAnchor::operator=(RefreshHookAnchor&& other) noexcept {
  if (this != &other) {
    cut();
    link_ = std::move(other.link_);
  }
  return *this;
}

std::vector<std::string> apiRefreshOrigins(const std::string& authServiceURL, const std::string& baseAPIURL,
                                           const std::string& roomServiceURL,
                                           const std::string& meetingServiceURL,
                                           const std::string& subscriptionServiceURL) {
  return {
      authServiceURL,
      baseAPIURL,
      roomServiceURL,
      meetingServiceURL,
      subscriptionServiceURL,
      std::string(configs::kAuthServiceURL),
      std::string(configs::kBaseAPIURL),
      std::string(configs::kChatServiceURL),
      std::string(configs::kRTCServiceURL),
      std::string(configs::kMeetingServiceURL),
      std::string(configs::kSubscriptionServiceURL),
      configs::ReportingServiceURL(configs::kAnalyticsURLEnv, configs::kAnalyticsURL),
      configs::ReportingServiceURL(configs::kSystemHealthURLEnv, configs::kSystemHealthURL),
  };
}

std::vector<std::string> uploadRefreshOrigins() { return {std::string(configs::kChatServiceURL)}; }

RefreshHookAnchor wireRefreshTransport(net::Client* api, net::Client* upload, RefreshWiringHooks hooks) {
  auto link = std::make_shared<RefreshHookAnchor::Link>();
  link->hooks = std::move(hooks);
  RefreshHookAnchor anchor;
  anchor.link_ = link;

  RefreshFunc refresh = [link](const Context& ctx, std::string_view rejected) -> RefreshResult {
    std::shared_lock lock(link->mu);
    if (!link->alive) return {"", Error("application service is gone")};
    // A refresh caused by a stale employee snapshot keeps the transport's
    // mark: the token-refreshed report reads it.
    return link->hooks.refresh(ctx, rejected);
  };
  auto origins = [link](AllowedBaseURLsFunc RefreshWiringHooks::*list) -> AllowedBaseURLsFunc {
    return [link, list] {
      std::shared_lock lock(link->mu);
      return link->alive ? (link->hooks.*list)() : std::vector<std::string>{};
    };
  };
  SnapshotChangedFunc snapshot = [link](bool changing) {
    std::shared_lock lock(link->mu);
    if (link->alive) link->hooks.snapshotChanged(changing);
  };

  // The API client gets the employee-snapshot hook too; uploads never carry
  // an employee's permission snapshot.
  if (api != nullptr) {
    if (DesktopTransport* t = desktopTransport(*api)) {
      t->set_inner(configureAPIUnauthorizedRetry(t->inner(), origins(&RefreshWiringHooks::apiOrigins), refresh,
                                                 snapshot));
    }
  }
  if (upload != nullptr) {
    if (DesktopTransport* t = desktopTransport(*upload)) {
      t->set_inner(configureAPIUnauthorizedRetry(t->inner(), origins(&RefreshWiringHooks::uploadOrigins), refresh));
    }
  }
  return anchor;
}

}  // namespace tv::app
