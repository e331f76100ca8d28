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
#include "controllers/Auth/signin_rows.h"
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

// An answer of the program's own in the account envelope, without a
// payload (every sign-in row writes that envelope; the password sign-in's
// stands for them all).
rows::Outcome failure(std::int64_t status, std::string_view error) {
  rows::Outcome out = auth::accountOutcome(status, std::string(error), json::Value());
  out.row = &auth::signin::Login;
  return out;
}

}  // namespace

rows::Outcome Session::LoginWithEmail(std::string_view email, std::string_view password) {
  // A sign-out while the request is on the network wins over its answer.
  const std::uint64_t generation = currentAuthGeneration();
  rows::Outcome out = auth::Login(services().context(), *links_.apiClient, links_.authServiceURL, email, password);
  if (out.err) {
    text::log_printf("email login failed: %v", out.err);
    stripSessionTokens(out);
    return out;
  }
  auth::LoginResponse reply;
  (void)auth::payloadOf(out, reply);  // an answered sign-in holds the record
  if (out.status == 200) {
    SessionInstall install =
        setAuthenticatedSession(reply.AccessToken, reply.RefreshToken, &reply.User, generation);
    stripSessionTokens(out);
    if (install.err.is(sessionSupersededError())) {
      text::log_print("email login superseded: the session changed during sign-in");
      out.status = kSessionChangedStatus;
      out.error = std::string(kSessionChangedText);
      return out;
    }
    if (install.err) {
      text::log_printf("email login session persistence failed: %v", install.err);
      // With the install's own generation: a newer session is never cleared.
      clearLocalAuthStateForGeneration("login_session_persistence_failed", "", install.generation);
      out.status = 500;
      auth::setEnvelopeCode(out, kSessionUnavailableCode);
      out.error = std::string(kSessionUnavailableText);
      return out;
    }
    connectRealtime("login_success");
    return out;
  }
  if (out.status == 201) {
    std::lock_guard lock(authMu_);
    if (authGeneration_ == generation) tfaSession_ = reply.TFASession;
  }
  stripSessionTokens(out);
  return out;
}

rows::Outcome Session::CompleteTFA(std::string_view tfaToken, std::string_view code, bool save) {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string pending = authSnapshot().tfaSession;
  rows::Outcome out =
      auth::TFAComplete(services().context(), *links_.apiClient, links_.authServiceURL, tfaToken, pending, code, save);
  if (out.err) {
    // The refusal's text comes from the reply body: the log gets the status only.
    if (out.answered && out.status != 200) {
      text::log_printf("TFA completion failed: tfa check failed: status %d", out.status);
    } else {
      text::log_printf("TFA completion failed: %v", out.err);
    }
    stripSessionTokens(out);
    return out;
  }
  auth::TFACompleteResponse reply;
  (void)auth::payloadOf(out, reply);
  SessionInstall install = setAuthenticatedSession(reply.AccessToken, reply.RefreshToken, nullptr, generation);
  stripSessionTokens(out);
  if (install.err.is(sessionSupersededError())) {
    text::log_print("TFA completion superseded: the session changed during sign-in");
    out.status = kSessionChangedStatus;
    out.error = std::string(kSessionChangedText);
    return out;
  }
  if (install.err) {
    text::log_printf("TFA session persistence failed: %v", install.err);
    clearLocalAuthStateForGeneration("tfa_session_persistence_failed", "", install.generation);
    out.status = 500;
    out.error = std::string(kSessionUnavailableText);
    return out;
  }
  connectRealtime("tfa_success");
  return out;
}

rows::Outcome Session::MFARequest(std::string_view operation, const json::Value& payload) {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string access = authSnapshot().accessToken;
  rows::Outcome out =
      auth::MFARequest(services().context(), *links_.apiClient, links_.authServiceURL, access, operation, payload);
  if (!out.answered) return failure(503, out.err ? out.err.message() : "verification service unavailable");

  if (operation == "admin-step-up/verify" && out.status == 200) {
    std::string token;
    if (const json::Value* t = out.response.is_object() ? out.response.get("access_token") : nullptr) {
      if (auto s = t->as_string()) token = std::string(*s);
    }
    stripSessionTokens(out);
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
    return out;
  }

  if (operation == "login.verify" && out.status == 200) {
    auth::LoginResponse reply;
    if (auth::DecodeLoginResponse(out.response, reply)) {
      stripSessionTokens(out);
      return failure(503, "Invalid sign-in response");
    }
    stripSessionTokens(out);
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
    return out;
  }

  stripSessionTokens(out);
  return out;
}

auth::User Session::GetLoggedInUserData() {
  const std::uint64_t generation = currentAuthGeneration();
  const std::string token = GetAccessToken();
  if (token.empty()) return {};
  auth::User user = authSnapshot().user;
  if (user.ID == 0) {
    rows::Outcome out =
        auth::GetLoggedInUserData(services().context(), *links_.apiClient, links_.authServiceURL, token);
    if (out.err || !out.answered || auth::payloadOf(out, user)) {
      if (out.answered && out.status == 401) {
        clearLocalAuthStateForGeneration("profile_unauthorized", "auth_session_expired", generation);
      }
      return {};
    }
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
  rows::Outcome out = auth::GetLoggedInUserData(services().context(), *links_.apiClient, links_.authServiceURL, token);
  auth::User user;
  if (out.err || !out.answered || auth::payloadOf(out, user)) {
    if (out.answered && out.status == 401) {
      clearLocalAuthStateForGeneration("refresh_profile_unauthorized", "auth_session_expired", generation);
    }
    return {};
  }
  std::lock_guard lock(authMu_);
  if (authGeneration_ != generation) return {};
  setUserLocked(user);
  return userData_;
}

bool Session::Logout() {
  const std::string token = authSnapshot().accessToken;
  // The local sign-out never waits for the network.
  clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
  if (!token.empty()) {
    auto [ctx, cancel] = with_timeout(services().context(), kLogoutTimeout);
    rows::Outcome out = auth::Logout(ctx, *links_.apiClient, links_.authServiceURL, token);
    cancel();
    if (out.err) text::log_printf("logout request failed: %v", out.err);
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
