// The main window, second launches and deep links.
#include <mutex>
#include <utility>

#include "app/app.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"
#include "platform/desktop.h"

namespace tv::app {
namespace {

// Launches that wait for start-up to complete; a further one is dropped.
constexpr std::size_t kMaxPendingLaunches = 32;
constexpr std::string_view kDeepLinkPrefix = "tromvale://";

}  // namespace

void App::handleSecondInstanceLaunch(std::vector<std::string> args, std::string workingDir) {
  std::unique_lock lock(instanceLaunchMu);
  if (instanceLaunchReady) {
    lock.unlock();
    activateSecondInstance(args, workingDir);
    return;
  }
  if (instanceLaunchPending.size() >= kMaxPendingLaunches) {
    text::log_print("single_instance activation_queue=full");
    return;
  }
  instanceLaunchPending.push_back(InstanceLaunch{std::move(args), std::move(workingDir)});
}

void App::completeSingleInstanceStartup() {
  for (;;) {
    std::vector<InstanceLaunch> taken;
    {
      std::lock_guard lock(instanceLaunchMu);
      if (instanceLaunchPending.empty()) {
        instanceLaunchReady = true;
        return;
      }
      taken.swap(instanceLaunchPending);
    }
    for (const auto& launch : taken) activateSecondInstance(launch.args, launch.workingDir);
  }
}

void App::activateSecondInstance(const std::vector<std::string>& args, const std::string&) {
  showMainWindow();
  handleDeepLinkArgs(args);
}

void App::showMainWindow() {
  if (app == nullptr) return;
  platform::Window* w = app->window("main");
  if (w == nullptr) return;
  if (w->is_minimised()) w->restore();
  w->show();
  w->focus();
}

void App::HideWindow() {
  if (app == nullptr) return;
  if (platform::Window* w = app->window("main")) w->hide();
}

void App::handleDeepLinkArgs(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // The prefix test is exact: a scheme written in capitals is not ours here.
    if (!std::string_view(arg).starts_with(kDeepLinkPrefix)) continue;
    if (!isOAuthDeepLink(arg) && !isAcquisitionDeepLink(arg)) {
      emitEvent("tromvale:deeplink", {json::Value::object({{"url", arg}})});
    }
    handleDeepLink(arg);
  }
}

bool App::isOAuthDeepLink(std::string_view link) const {
  auto [u, err] = url::parse(text::trim(link));
  return !err && text::equal_fold(u.scheme, "tromvale") && text::equal_fold(u.host, "oauthredirect");
}

void App::handleDeepLink(std::string_view link) {
  if (handleAcquisitionDeepLink(link)) return;
  auto [u, err] = url::parse(link);
  if (err || u.scheme != "tromvale") return;
  if (u.host == "meet") {
    std::string_view room = u.path;
    if (room.starts_with('/')) room.remove_prefix(1);
    if (room.empty()) return;
    const url::Values q = u.query();
    emitEvent("tromvale:meeting-deeplink", {json::Value::object({{"url", link},
                                                                  {"room_uuid", room},
                                                                  {"meeting_id", q.get("meeting_id")},
                                                                  {"token", q.get("token")},
                                                                  {"ws_url", q.get("ws_url")}})});
    return;
  }
  if (u.host == "oauthredirect") {
    // The outside-provider sign-in is completed by the session operations;
    // until they exist the link is only noted.
    text::log_print("OAuth deep link not handled: sign-in is not available");
  }
}

}  // namespace tv::app
