// The shared HTTP clients of the program and their refresh-and-replay wiring.
#include "app/desktop_http.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/app_employee.h"
#include "configs/configs.h"

namespace tv::app {

// What the process-wide clients' hooks hold of App: a pointer that the App's
// last member cuts on destruction, waiting for a hook call in progress.
struct App::RefreshHookLink {
  std::shared_mutex mu;
  App* app = nullptr;  // mu
};

App::RefreshHookAnchor::~RefreshHookAnchor() {
  if (!link) return;
  std::unique_lock lock(link->mu);
  link->app = nullptr;
}

std::vector<std::string> App::apiRefreshOrigins() const {
  return {
      authServiceURL_,
      baseAPIURL_,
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

std::vector<std::string> App::uploadRefreshOrigins() const { return {std::string(configs::kChatServiceURL)}; }

void App::wireRefreshTransport() {
  if (!apiClient_ || !uploadClient_) {
    const SharedHTTPClients& shared = sharedHTTPClients();
    if (!apiClient_) apiClient_ = shared.api;
    if (!uploadClient_) uploadClient_ = shared.upload;
  }
  auto link = std::make_shared<RefreshHookLink>();
  link->app = this;
  refreshHookAnchor_.link = link;

  RefreshFunc refresh = [link](const Context& ctx, std::string_view rejected) -> RefreshResult {
    std::shared_lock lock(link->mu);
    if (link->app == nullptr) return {"", Error("application service is gone")};
    // The transport marks a refresh caused by a stale employee snapshot with
    // its own key; the token-refreshed report reads the employee mark.
    const Context hookCtx = isEmployeeRefresh(ctx) ? withEmployeeRefreshMark(ctx) : ctx;
    return link->app->refreshAccessTokenAfterUnauthorized(hookCtx, rejected);
  };
  auto origins = [link](std::vector<std::string> (App::*list)() const) -> AllowedBaseURLsFunc {
    return [link, list] {
      std::shared_lock lock(link->mu);
      return link->app != nullptr ? (link->app->*list)() : std::vector<std::string>{};
    };
  };
  SnapshotChangedFunc snapshot = [link](bool changing) {
    std::shared_lock lock(link->mu);
    if (link->app != nullptr) link->app->employeeSnapshotChanged(changing);
  };

  // The API client gets the employee-snapshot hook too; uploads never carry
  // an employee's permission snapshot.
  if (apiClient_) {
    if (DesktopTransport* t = desktopTransport(*apiClient_)) {
      t->set_inner(configureAPIUnauthorizedRetry(t->inner(), origins(&App::apiRefreshOrigins), refresh, snapshot));
    }
  }
  if (uploadClient_) {
    if (DesktopTransport* t = desktopTransport(*uploadClient_)) {
      t->set_inner(configureAPIUnauthorizedRetry(t->inner(), origins(&App::uploadRefreshOrigins), refresh));
    }
  }
}

}  // namespace tv::app
