// The forgotten-password reset, the provider sign-in link and the retired
// payment-card operations, as the page calls them.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/account_flows_fixture.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// The page sees kUnavailable when the service gave no reply (status 503) or a 200 it cannot use
// (502), and kFailed for any other status the step does not expect.
constexpr const char* kUnavailable = "Password reset is temporarily unavailable";
constexpr const char* kFailed = "Password reset could not be completed";

// Each case runs one of the three steps against a fresh AccountFlows holding at most one scripted
// answer.
TEST(PasswordReset, Table) {
  enum class Step { requestCode, verify, reset };
  struct Case {
    const char* name;
    Step step;
    std::string grant;     // the last step's
    const char* path;      // nullptr: nothing may be sent
    const char* body;
    ScriptedResponse answer;
    // The status the call reports, which is not always the service's: "verify 200 with an empty
    // grant" is answered 200 but reported as 502.
    std::int64_t status;
    const char* error;
    // The grant the page receives; the response object always carries fp_token, empty unless
    // verification succeeded, for example "grant-1" from the "code traded for a grant" case.
    const char* fpToken;
  };
  // The 16 KiB case fails with 502 even though its body holds a usable grant, so the size limit
  // applies before the grant is read.
  const Case cases[] = {
      {"code requested", Step::requestCode, "", "/v1/forgot_password", R"({"email":"ada@example.com"})",
       jsonAnswer(204, ""), 204, "", ""},
      {"code request answered 200", Step::requestCode, "", "/v1/forgot_password", nullptr,
       jsonAnswer(200, R"({"ok":true})"), 200, kFailed, ""},
      {"code request refused with field errors", Step::requestCode, "", "/v1/forgot_password", nullptr,
       jsonAnswer(400, R"({"code":"BAD_EMAIL","field_errors":{"email":"unknown"}})"), 400, kFailed, ""},
      {"code request redirected", Step::requestCode, "", "/v1/forgot_password", nullptr,
       jsonAnswer(302, "", {{"Location", "/v1/forgot_password/elsewhere"}}), 302, kFailed, ""},
      {"code request without reply", Step::requestCode, "", "/v1/forgot_password", nullptr, noAnswer(), 503,
       kUnavailable, ""},
      {"code traded for a grant", Step::verify, "", "/v1/forgot_password/verify",
       R"({"code":"246810","email":"ada@example.com"})", jsonAnswer(200, R"({"fp_token":"grant-1","x":1})"), 200, "",
       "grant-1"},
      {"verify 200 with an empty grant", Step::verify, "", "/v1/forgot_password/verify", nullptr,
       jsonAnswer(200, R"({"fp_token":""})"), 502, kUnavailable, ""},
      {"verify 200 without a grant", Step::verify, "", "/v1/forgot_password/verify", nullptr, jsonAnswer(200, "{}"),
       502, kUnavailable, ""},
      {"verify 200 unreadable", Step::verify, "", "/v1/forgot_password/verify", nullptr,
       jsonAnswer(200, R"({"fp_token":"grant-1"} x)"), 502, kUnavailable, ""},
      {"verify 200 over 16 KiB", Step::verify, "", "/v1/forgot_password/verify", nullptr,
       jsonAnswer(200, R"({"fp_token":"grant-1","pad":")" + std::string(16 * 1024, 'p') + "\"}"), 502, kUnavailable,
       ""},
      {"verify 204", Step::verify, "", "/v1/forgot_password/verify", nullptr, jsonAnswer(204, ""), 204, kFailed, ""},
      {"verify refused", Step::verify, "", "/v1/forgot_password/verify", nullptr,
       jsonAnswer(422, R"({"fp_token":"grant-1"})"), 422, kFailed, ""},
      {"password set", Step::reset, "grant-1", "/v1/forgot_password/reset",
       R"({"Password1":"N3w-secret","password2":"N3w-secret!"})", jsonAnswer(204, ""), 204, "", ""},
      {"a grant of blanks is still a grant", Step::reset, "  ", "/v1/forgot_password/reset", nullptr,
       jsonAnswer(403, ""), 403, kFailed, ""},
      {"password set redirected", Step::reset, "grant-1", "/v1/forgot_password/reset", nullptr,
       jsonAnswer(302, "", {{"Location", "/"}}), 302, kFailed, ""},
      {"no grant", Step::reset, "", nullptr, nullptr, {}, 401, "Password reset authorization is required", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFlows f;
    // With no path nothing is scripted, and the request count below must then be zero.
    if (c.path != nullptr) f.server.enqueue(c.answer);
    text::LogCapture log;
    json::Value r;
    switch (c.step) {
      case Step::requestCode: r = f.call("RequestPasswordReset", {arg("ada@example.com")}); break;
      case Step::verify: r = f.call("VerifyPasswordResetCode", {arg("ada@example.com"), arg("246810")}); break;
      case Step::reset:
        // The two passwords differ on purpose; the "password set" body shows both sent as given,
        // so the client leaves the comparison to the service.
        r = f.call("ResetForgottenPassword", {arg(c.grant), arg("N3w-secret"), arg("N3w-secret!")});
        break;
    }
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(member(r, "error"), c.error);
    // A response object is present on every outcome, failures included, so the page can always
    // read fp_token from it.
    const json::Value* payload = r.get("response");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(member(*payload, "fp_token"), c.fpToken);
    // The refusal's body never reaches the page.
    EXPECT_EQ(member(r, "code"), "<absent>");
    EXPECT_EQ(member(r, "field_errors"), "<absent>");
    // These flows write no log line at all, whether the service accepts, refuses or never answers.
    EXPECT_TRUE(log.lines().empty());
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), c.path != nullptr ? 1u : 0u);
    if (c.path == nullptr) continue;
    const RecordedRequest& req = reqs[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, c.path);
    // Only the first case of each step pins the exact body; the others check only target and
    // headers.
    if (c.body != nullptr) {
      EXPECT_EQ(req.body, c.body);
    }
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("Cache-Control"), "no-store");
    // The requests carry no cookie; the bearer grant below is the only credential sent.
    EXPECT_FALSE(req.header("Cookie").has_value());
    if (c.step == Step::reset) {
      // Trailing blanks of a header value do not survive the wire.
      std::string want = "Bearer " + c.grant;
      while (want.back() == ' ') want.pop_back();
      // For the grant "  " the header becomes "Bearer  ", which is trimmed to "Bearer".
      EXPECT_EQ(req.header("Authorization"), want);
    } else {
      // The first two steps send no authorization at all, not even the signed-in session's token.
      EXPECT_FALSE(req.header("Authorization").has_value());
    }
  }
}

// A signed-in user whose access token expired and who has no refresh token:
// the grant's 401 belongs to the reset, not to the session.
TEST(PasswordReset, AnUnauthorizedGrantLeavesTheSignedInSessionAlone) {
  AccountFlows f;
  // The access token expired five seconds ago and the refresh token below is empty, so any attempt
  // to renew the session would fail.
  const std::string access = f.token("u42", -5s);
  auth::User user;
  user.ID = 42;
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(access, "", &user).err);
  f.server.enqueue(jsonAnswer(401, ""));
  json::Value r = f.call("ResetForgottenPassword", {arg("grant-old"), arg("pw"), arg("pw")});
  EXPECT_EQ(statusOf(r), 401);
  EXPECT_EQ(member(r, "error"), kFailed);
  // Exactly one request: the 401 did not start a refresh or a retry.
  EXPECT_EQ(f.server.request_count(), 1u);
  const auto snap = f.app->session().authSnapshot();
  EXPECT_EQ(snap.accessToken, access);
  EXPECT_EQ(snap.user.ID, 42);
  // No session-expiry event reaches the page, and the snapshot above keeps the same token and
  // user.
  EXPECT_EQ(f.count("auth_session_expired"), 0);
}

// Every flow, answered and refused: the form, codes, tokens, grants and
// passwords never reach the log.
TEST(AccountFlowSecrets, NeverLogged) {
  AccountFlows f;
  // Every request is refused (400 for sign-up, 401 for the rest), and each refusal body repeats
  // the secrets so that echoing them into the log would be caught.
  f.server.set_handler([](const RecordedRequest& r) {
    return jsonAnswer(r.path == "/v1/auth/signup" ? 400 : 401, R"({"details":"S3cret-pw st-secret"})");
  });
  text::LogCapture log;
  f.call("SignUp", {R"({"email":"ada@example.com","password":"S3cret-pw","password2":"S3cret-pw"})"});
  f.call("VerifySignupEmail", {arg("st-secret"), arg("246810")});
  f.call("ResendSignupVerificationEmail", {arg("st-secret")});
  f.call("VerifySignupEmailLink", {arg("12"), arg("link-secret")});
  f.call("VerifyPasswordResetCode", {arg("ada@example.com"), arg("246810")});
  f.call("ResetForgottenPassword", {arg("grant-secret"), arg("S3cret-pw"), arg("S3cret-pw")});
  // All six calls reached the service, so each flow's failure path ran rather than an early local
  // rejection.
  EXPECT_EQ(f.server.request_count(), 6u);
  for (const std::string& line : log.lines()) {
    for (const char* secret : {"S3cret-pw", "st-secret", "246810", "link-secret", "grant-secret"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(ProviderLink, Table) {
  struct Case {
    const char* provider;
    const char* redirectBase;
    const char* suffix;  // after the account service's base URL; nullptr: empty result
  };
  const Case cases[] = {
      {"google", "app://local",
       "/oauth/google_login?application=desktop&redirect_uri=app%3A%2F%2Flocal%2Foauthredirect%2Fgoogle"},
      {"twitter", "https://page.example",
       "/oauth/twitter/2?application=desktop&redirect_uri=https%3A%2F%2Fpage.example%2Foauthredirect%2Ftwitter"},
      {"apple", "http://x y/~a",
       "/oauth/apple/login?application=desktop&redirect_uri=http%3A%2F%2Fx+y%2F~a%2Foauthredirect%2Fapple"},
      {"google", "", "/oauth/google_login?application=desktop&redirect_uri=%2Foauthredirect%2Fgoogle"},
      {"Google", "app://local", nullptr},
      {"x", "app://local", nullptr},
      {"", "app://local", nullptr},
  };
  AccountFlows f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.redirectBase);
    json::Value r = f.call("GetOAuthLoginURL", {arg(c.provider), arg(c.redirectBase)});
    // Unknown providers, including "Google" with a capital letter, still return a string, only an
    // empty one.
    ASSERT_TRUE(r.is_string());
    EXPECT_EQ(*r.as_string(), c.suffix == nullptr ? std::string() : f.base() + c.suffix);
  }
  // Building the links never contacts the account service.
  EXPECT_EQ(f.server.request_count(), 0u);
}

TEST(RetiredPaymentMethods, RejectWithWhatReplacedThemAndSendNothing) {
  struct Case {
    const char* op;
    const char* argument;
    const char* text;
  };
  const Case cases[] = {
      {"AddPaymentMethod", R"("pm_123")", "legacy payment method enrollment is disabled; use BillingCreatePaymentSetup"},
      {"DeletePaymentMethod", R"({"brand":"visa","last_four":"4242","exp_month":12,"exp_year":2030,"default":true})",
       "legacy display-field card deletion is disabled; use BillingDeletePaymentMethod with the vault record ID"},
      {"SetDefaultPaymentMethod", "null",
       "legacy display-field default selection is disabled; use BillingSetDefaultPaymentMethod with the vault record "
       "ID"},
  };
  AccountFlows f;
  text::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // raw returns the unwrapped CallResult, so the rejection text is compared as it stands; the
    // arguments differ in shape (a string, an object, null) and none of them is accepted.
    platform::CallResult r = f.raw(c.op, {c.argument});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.text);
  }
  EXPECT_EQ(f.server.request_count(), 0u);
  // The rejections send nothing and log nothing.
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tv::app
