// The main window, second launches and deep links. Deep-link texts can
// carry meeting and sign-in tokens: none of them is ever logged.
#include <array>
#include <mutex>
#include <utility>

#include "app/window/app_window.h"

#include "app/app.h"
#include "app/session/session_tokens.h"
#include "controllers/Auth/signin.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"
#include "platform/desktop.h"

namespace tv::app {
namespace {

// Launches that wait for start-up to complete; a further one is dropped.
constexpr std::string_view kDeepLinkPrefix = "tromvale://";

constexpr std::string_view kOAuthFailedText = "Sign in failed. Please try again.";
constexpr std::string_view kOAuthNoTokenText = "Sign in did not return a token. Please try again.";
constexpr std::string_view kOAuthExchangeFailedText = "We could not complete the sign in. Please try again.";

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

// An exchange error's text as it may be logged. The code travels only in
// the request body, which no error text of the account client repeats; should
// one ever do, the line is withheld rather than the code logged.
std::string withoutCode(const std::string& text, std::string_view code) {
  if (!code.empty() && text.find(code) != std::string::npos) return "(error text withheld: it repeats the sign-in code)";
  return text;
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
  InstanceLaunch launch{std::move(args), std::move(workingDir)};
  switch (launchLinks_->admit(launch)) {
    case LaunchLinks::Launch::kActivateNow:
      activateSecondInstance(launch.args, launch.workingDir);
      return;
    case LaunchLinks::Launch::kDropped:
      text::log_print("single_instance activation_queue=full");
      return;
    case LaunchLinks::Launch::kQueued:
      return;
  }
}

void App::completeSingleInstanceStartup() {
  for (;;) {
    std::vector<InstanceLaunch> taken = launchLinks_->takePendingOrOpen();
    if (taken.empty()) return;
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
    if (!isOAuthDeepLink(arg) && !LaunchLinks::isAcquisitionDeepLink(arg)) {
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
  if (launchLinks_->handleAcquisitionDeepLink(link)) return;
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
    // The exchange waits on the network: never on the thread that delivered
    // the link (it may be the UI thread). Shutdown cancels and joins it.
    const bool started = spawnTask("oauth-token-exchange", [this, provider = std::string(provider),
                                                            code = std::move(code)](const Context& ctx) {
      completeOAuthSignIn(ctx, provider, code);
    });
    if (!started) text::log_print("OAuth token exchange not started: the program is shutting down");
  }
}

void App::completeOAuthSignIn(const Context& ctx, const std::string& provider, const std::string& code) {
  std::shared_ptr<net::Client> client = endpoints_.api;
  rows::Outcome out;
  if (client) {
    out = auth::GetAccessTokenFromOauthToken(ctx, *client, endpoints_.accountService, provider, code);
  } else {
    out.err = Error("the shared API client is not available");
  }
  if (!out.err && !out.answered) out.err = Error("the account service gave no sign-in result");
  auth::LoginResponse result;
  if (!out.err) out.err = auth::payloadOf(out, result);
  if (out.err) {
    text::log_printf("OAuth token exchange failed: %T", out.err);
    text::log_print(withoutCode(out.err.message(), code));
    emitOAuthError(*this, kOAuthExchangeFailedText);
    return;
  }
  if (result.MFARequired) {
    // The front end continues with the second factor (it needs the
    // two-factor token); the session's tokens never reach it, and nothing is
    // stored before that step succeeds.
    stripSessionTokens(result);
    emitEvent("oauth:mfa", {auth::payload_json(result)});
    return;
  }
  Session::SessionInstall installed =
      session().setAuthenticatedSession(result.AccessToken, result.RefreshToken, &result.User);
  stripSessionTokens(result);
  if (installed.err) {
    text::log_printf("OAuth session persistence failed: %v", installed.err);
    // Only this sign-in's own session is cleared: a sign-out or another
    // sign-in that came first is left alone.
    if (!installed.err.is(sessionSupersededError())) {
      session().clearLocalAuthStateForGeneration("oauth_session_persistence_failed", "", installed.generation);
    }
    // The front end is waiting for the outcome of its sign-in.
    emitOAuthError(*this, kOAuthExchangeFailedText);
    return;
  }
  onlineRealtime().startOnlineWSConnect("oauth_redirect");
  emitEvent("oauth:redirect");
}

}  // namespace tv::app
