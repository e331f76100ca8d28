// The sign-in operations the front end calls: password sign-in, the second
// factor, the named multi-factor operations (with the two-factor sign-in
// steps and the administrator step-up), the signed-in user's record and
// sign-out. The session's tokens never leave here: every result passes
// through stripSessionTokens, whatever its status.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/session/session.h"
#include "app/session/session_tokens.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "configs/build_settings.h"
#include "controllers/Auth/signin.h"
#include "controllers/Auth/token_claims.h"
#include "internal/text/format.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSessionUnavailableCode = "AUTH_SESSION_UNAVAILABLE";
constexpr std::string_view kSessionUnavailableText = "could not securely store the authenticated session";
// A sign-in that lost to a sign-out or an expiry while it was on the network:
// nothing is wrong with the credential store, the user can simply sign in
// again.
constexpr std::int64_t kSessionChangedStatus = 409;
constexpr std::string_view kSessionChangedText =
    "Your session changed while you were signing in. Please sign in again.";
// The sign-out request never holds the user up for longer than this.
constexpr auto kLogoutTimeout = 8s;

json::Value failure(std::int64_t status, std::string_view error) {
  auth::Response<json::Value> env;
  env.StatusCode = status;
  env.Error = std::string(error);
  return env.to_json();
}

}  // namespace

json::Value Session::LoginWithEmail(std::string_view email, std::string_view password) {
  // A sign-out while the request is on the network wins over its answer.
  const std::uint64_t generation = currentAuthGeneration();
  auto r = auth::Login(services().context(), *links_.apiClient, links_.authServiceURL + "/v1/auth/login", email,
                       password);
  auth::Response<auth::LoginResponse>& env = *r.envelope;
  if (r.err) {
    text::log_printf("email login failed: %v", r.err);
    stripSessionTokens(env);
    return env.to_json();
  }
  auth::LoginResponse& reply = env.Response;
  if (env.StatusCode == 200) {
    SessionInstall install =
        setAuthenticatedSession(reply.AccessToken, reply.RefreshToken, &reply.User, generation);
    stripSessionTokens(env);
    if (install.err.is(sessionSupersededError())) {
      text::log_print("email login superseded: the session changed during sign-in");
      env.StatusCode = kSessionChangedStatus;
      env.Error = std::string(kSessionChangedText);
      return env.to_json();
    }
    if (install.err) {
      text::log_printf("email login session persistence failed: %v", install.err);
      // With the install's own generation: a newer session is never cleared.
      clearLocalAuthStateForGeneration("login_session_persistence_failed", "", install.generation);
      env.StatusCode = 500;
      env.Code = std::string(kSessionUnavailableCode);
      env.Error = std::string(kSessionUnavailableText);
      return env.to_json();
    }
    connectRealtime("login_success");
    return env.to_json();
  }
  if (env.StatusCode == 201) {
    std::lock_guard lock(authMu_);
    if (authGeneration_ == generation) tfaSession_ = reply.TFASession;
  }
  stripSessionTokens(env);
  return env.to_json();
}

json::Value Session::CompleteTFA(std::string_view tfaToken, std::string_view code, bool save) {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string pending = authSnapshot().tfaSession;
  auto r = auth::TFAComplete(services().context(), *links_.apiClient, links_.authServiceURL + "/v1/auth/tfa_check",
                             tfaToken, pending, code, save);
  if (r.err) {
    // The refusal's text comes from the reply body: the log gets the status only.
    if (r.envelope && r.envelope->StatusCode != 200) {
      text::log_printf("TFA completion failed: tfa check failed: status %d", r.envelope->StatusCode);
    } else {
      text::log_printf("TFA completion failed: %v", r.err);
    }
    if (!r.envelope) return json::Value();
    stripSessionTokens(r.envelope);
    return r.envelope->to_json();
  }
  auth::Response<auth::TFACompleteResponse>& env = *r.envelope;
  SessionInstall install =
      setAuthenticatedSession(env.Response.AccessToken, env.Response.RefreshToken, nullptr, generation);
  stripSessionTokens(env);
  if (install.err.is(sessionSupersededError())) {
    text::log_print("TFA completion superseded: the session changed during sign-in");
    env.StatusCode = kSessionChangedStatus;
    env.Error = std::string(kSessionChangedText);
    return env.to_json();
  }
  if (install.err) {
    text::log_printf("TFA session persistence failed: %v", install.err);
    clearLocalAuthStateForGeneration("tfa_session_persistence_failed", "", install.generation);
    env.StatusCode = 500;
    env.Error = std::string(kSessionUnavailableText);
    return env.to_json();
  }
  connectRealtime("tfa_success");
  return env.to_json();
}

json::Value Session::MFARequest(std::string_view operation, const json::Value& payload) {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string access = authSnapshot().accessToken;
  auto r =
      auth::MFARequest(services().context(), *links_.apiClient, links_.authServiceURL, access, operation, payload);
  if (r.err || !r.envelope) return failure(503, r.err ? r.err.message() : "verification service unavailable");
  auth::Response<json::Value>& env = *r.envelope;

  if (operation == "admin-step-up/verify" && env.StatusCode == 200) {
    std::string token;
    if (const json::Value* t = env.Response.is_object() ? env.Response.get("access_token") : nullptr) {
      if (auto s = t->as_string()) token = std::string(*s);
    }
    stripSessionTokens(env);
    if (token.empty()) return failure(503, "Verification did not return an updated session");
    auth::EmployeeToken before;
    const auth::EmployeeToken after = auth::InspectEmployeeToken(token);
    {
      std::lock_guard lock(authMu_);
      if (authGeneration_ != generation) return failure(401, "The signed-in session changed");
      before = auth::InspectEmployeeToken(accessToken_);
      if (!after.privileged || after.userID != before.userID || after.sessionID != before.sessionID) {
        return failure(503, "Invalid verification session");
      }
      accessToken_ = token;
      noteSessionAccessTokenLocked(token);
    }
    const bool sameRevision = before.aclRevision == after.aclRevision;
    emitEvent("auth_session_refreshed",
              {json::Value::record(
                  {{"reason", sameRevision ? "admin_step_up" : "employee_permissions_reconciled"}})});
    return env.to_json();
  }

  if (operation == "login.verify" && env.StatusCode == 200) {
    auth::LoginResponse reply;
    if (auth::DecodeLoginResponse(env.Response, reply)) {
      stripSessionTokens(env);
      return failure(503, "Invalid sign-in response");
    }
    stripSessionTokens(env);
    SessionInstall install =
        setAuthenticatedSession(reply.AccessToken, reply.RefreshToken, &reply.User, generation);
    if (install.err.is(sessionSupersededError())) {
      text::log_print("mfa sign-in superseded: the session changed during sign-in");
      return failure(kSessionChangedStatus, kSessionChangedText);
    }
    if (install.err) {
      // A locked or missing keyring does not sign the user out again: the
      // new session stays for this run, unpersisted, and the realtime
      // socket is not started for it.
      text::log_printf("mfa session persistence failed: %v", install.err);
      return failure(503, "Could not store authenticated session");
    }
    connectRealtime("mfa_success");
    return env.to_json();
  }

  stripSessionTokens(env);
  return env.to_json();
}

auth::User Session::GetLoggedInUserData() {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string token = GetAccessToken();
  if (token.empty()) return {};
  auth::User user = authSnapshot().user;
  if (user.ID == 0) {
    auto r = auth::GetLoggedInUserDataAt(services().context(), *links_.apiClient, links_.authServiceURL, token);
    if (r.err || !r.envelope) {
      if (r.envelope && r.envelope->StatusCode == 401) {
        clearLocalAuthStateForGeneration("profile_unauthorized", "auth_session_expired", generation);
      }
      return {};
    }
    user = r.envelope->Response;
    std::lock_guard lock(authMu_);
    if (authGeneration_ != generation) return {};
    setUserLocked(user);
  }
  if (currentAuthGeneration() != generation) return {};
  return user;
}

auth::User Session::RefreshLoggedInUserData() {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string token = GetAccessToken();
  if (token.empty()) return {};
  auto r = auth::GetLoggedInUserDataAt(services().context(), *links_.apiClient, links_.authServiceURL, token);
  if (r.err || !r.envelope) {
    if (r.envelope && r.envelope->StatusCode == 401) {
      clearLocalAuthStateForGeneration("refresh_profile_unauthorized", "auth_session_expired", generation);
    }
    return {};
  }
  std::lock_guard lock(authMu_);
  if (authGeneration_ != generation) return {};
  setUserLocked(r.envelope->Response);
  return userData_;
}

bool Session::Logout() {
  const std::string url = links_.authServiceURL + "/v1/auth/logout";
  const std::string token = authSnapshot().accessToken;
  // The local sign-out never waits for the network.
  clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
  if (!token.empty()) {
    auto [ctx, cancel] = with_timeout(services().context(), kLogoutTimeout);
    auto r = auth::Logout(ctx, *links_.apiClient, url, token);
    cancel();
    if (r.err) text::log_printf("logout request failed: %v", r.err);
  }
  return true;
}

std::string Session::IsLoggedIn() {
  const auth::User u = GetLoggedInUserData();
  return u.ID > 0 ? std::to_string(u.ID) : std::string();
}

std::string Session::OnlineWSAddr() const { return std::string(configs::kChatWebSocketURL); }
std::string Session::GetChatBaseURL() const { return std::string(configs::kChatServiceURL); }
std::string Session::GetRTCBaseURL() const { return std::string(configs::kRTCServiceURL); }

namespace {

constexpr BoundOperation<Session> kSignInOperations[] = {
    bind<&Session::LoginWithEmail>("LoginWithEmail"),
    bind<&Session::CompleteTFA>("CompleteTFA"),
    bind<&Session::MFARequest>("MFARequest"),
    bind<&Session::GetLoggedInUserData>("GetLoggedInUserData", platform::kLocalLane),
    bind<&Session::RefreshLoggedInUserData>("RefreshLoggedInUserData"),
    bind<&Session::Logout>("Logout"),
    bind<&Session::IsLoggedIn>("IsLoggedIn", platform::kLocalLane),
    bind<&Session::OnlineWSAddr>("OnlineWSAddr", platform::kLocalLane),
    bind<&Session::GetChatBaseURL>("GetChatBaseURL", platform::kLocalLane),
    bind<&Session::GetRTCBaseURL>("GetRTCBaseURL", platform::kLocalLane),
};

}  // namespace

void Session::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kSignInOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
