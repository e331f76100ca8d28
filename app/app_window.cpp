// The main window, second launches and deep links. Deep-link texts can
// carry meeting and sign-in tokens: none of them is ever logged.
#include <array>
#include <mutex>
#include <utility>

#include "app/app_window.h"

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

constexpr std::string_view kOAuthFailedText = "Sign in failed. Please try again.";
constexpr std::string_view kOAuthNoTokenText = "Sign in did not return a token. Please try again.";

// The outside provider named by a sign-in link's path.
struct OAuthProviderRow {
  std::string_view path;  // without surrounding "/", lower case
  std::string_view name;  // in the exchange URL
};
constexpr std::array<OAuthProviderRow, 5> kOAuthProviderRows{{
    {"", "google"},
    {"google", "google"},
    {"apple", "apple"},
    {"x", "x"},
    {"twitter", "x"},
}};

void emitOAuthError(App& app, std::string_view text) {
  app.emitEvent("oauth:error", {json::Value::object({{"error", text}})});
}

}  // namespace

std::string_view oauthProviderForPath(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::string lowered = text::to_lower(path);
  for (const auto& row : kOAuthProviderRows) {
    if (row.path == lowered) return row.name;
  }
  return {};
}

std::string oauthTokenFromDeepLink(const url::Url* link) {
  if (link == nullptr) return {};
  if (std::string token = link->query().get("token"); !token.empty()) return token;
  url::QueryResult fragment = url::parse_query(link->fragment);
  if (fragment.err) return {};
  return fragment.values.get("token");
}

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
    const std::string_view provider = oauthProviderForPath(u.path);
    if (provider.empty()) {
      const std::string error = u.query().get("error");
      emitOAuthError(*this, error.empty() ? kOAuthFailedText : std::string_view(error));
      return;
    }
    std::string code = oauthTokenFromDeepLink(&u);
    if (code.empty()) {
      emitOAuthError(*this, kOAuthNoTokenText);
      return;
    }
    // The code is exchanged for a session by the sign-in operations; until
    // they are there the link is only noted (never the link itself).
    text::log_print("OAuth deep link not handled: sign-in is not available");
  }
}

}  // namespace tv::app
