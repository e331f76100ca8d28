// Sign-up, the e-mail code and its resend, and the mail's verification link,
// as the page calls them.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/account_flows_fixture.h"
#include "controllers/Auth/response.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// The page's sign-up form as the page sends it: keys in its own order, the e-mail under "EMAIL" in
// capitals, an "extra" key the record does not have, and the analytics consent false. Its only
// "false" is that consent, which the first test relies on.
constexpr std::string_view kForm =
    R"({"timezone":"Europe/Oslo","EMAIL":"ada@example.com","extra":{"x":1},"password":"S3cret-pw",)"
    R"("password2":"S3cret-pw","first_name":"Ada","last_name":"Lovelace","hash_tag":"ada",)"
    R"("privacy_accept":true,"terms_accept":true,"analytics_product_enabled":false})";

// Two sign-ups on one fixture, each answered by one queued 201, so the two recorded bodies differ
// only by the consent.
TEST(SignUp, SendsTheFormAsARecordWithTheTrustedDeviceCookie) {
  AccountFlows f;
  f.server.enqueue(jsonAnswer(201, R"({"signup_token":"st-1"})"));
  f.server.enqueue(jsonAnswer(201, R"({"signup_token":"st-2"})"));
  f.call("SignUp", {std::string(kForm)});
  std::string withConsent(kForm);
  // find lands on the consent's value, the one "false" in kForm; 5 is the length of "false".
  withConsent.replace(withConsent.find("false"), 5, "true");
  f.call("SignUp", {withConsent});

  const auto reqs = f.server.requests();
  // One request per call: neither 201 leads to a second request.
  ASSERT_EQ(reqs.size(), 2u);
  // Keys in the form's field order whatever the page's order or case, the
  // unknown key gone, the consent left out while it is false.
  const std::string fields =
      R"("email":"ada@example.com","first_name":"Ada","last_name":"Lovelace","hash_tag":"ada",)"
      R"("password":"S3cret-pw","password2":"S3cret-pw","privacy_accept":true,"terms_accept":true,)"
      R"("timezone":"Europe/Oslo"})";
  EXPECT_EQ(reqs[0].body, "{" + fields);
  // With the consent true the key is sent, and it comes first, before "email"; with it false the
  // record starts at "email".
  EXPECT_EQ(reqs[1].body, R"({"analytics_product_enabled":true,)" + fields);
  const RecordedRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/auth/signup");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept"), "application/json");
  // Sign-up carries no bearer token; the request goes out with the trusted-device cookie only.
  EXPECT_FALSE(r.header("Authorization").has_value());
  EXPECT_EQ(r.header("Cookie"), "trusted_device=dev-abc");
  EXPECT_EQ(r.header("X-Tromvale-Identity-Version"), "2");
}

// Each form parses as JSON but not as the form: a string for a boolean, a number for the e-mail,
// an array, and a bare true. raw reports the call as failed instead of returning a result.
TEST(SignUp, AFormOfTheWrongShapeIsRefusedBeforeAnythingIsSent) {
  AccountFlows f;
  for (const char* form : {R"({"terms_accept":"yes"})", R"({"email":7})", R"(["ada@example.com"])", "true"}) {
    SCOPED_TRACE(form);
    EXPECT_FALSE(f.raw("SignUp", {form}).ok);
  }
  // Nothing was sent for any of the four forms.
  EXPECT_EQ(f.server.request_count(), 0u);
}

// Each case queues one scripted answer on a fresh fixture and checks the result's members and its
// one log line. "<absent>" is what member gives for a member the result does not have.
TEST(SignUp, Outcomes) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::int64_t status;
    const char* code;
    const char* error;
    const char* token;       // response.signup_token
    const char* requestID;
    const char* retryAfter;  // retry_after_seconds
    const char* logLine;     // "" for none
  };
  // The generic text for a refusal the service gave a code for; the 409 and 400 cases both expect
  // it, so only the code tells them apart.
  const std::string other = std::string(auth::kTextOther);
  // A 201 needs a body that is exactly one JSON value: an empty body, or a second value after the
  // first, turns into 502 AUTH_INVALID_RESPONSE, while "{}" passes with an empty token. The
  // request ID is taken verbatim from the X-Request-ID header, blanks included, or from the body's
  // request_id. Retry-After 30 on a 429 becomes retry_after_seconds "30". A 400 whose details say
  // the tag is in use gets a code although its body has none. No reply gives status 0.
  const Case cases[] = {
      {"created, request ID kept as sent", jsonAnswer(201, R"({"signup_token":"st-1"})", {{"X-Request-ID", "id with blanks!"}}),
       201, "<absent>", "", "st-1", "id with blanks!", "<absent>", ""},
      {"created with an empty token", jsonAnswer(201, "{}"), 201, "<absent>", "", "", "<absent>", "<absent>", ""},
      {"created with an empty body", jsonAnswer(201, "", {{"X-Request-ID", "r-7"}}), 502, "AUTH_INVALID_RESPONSE",
       "The authentication service returned an unexpected response. Please try again later.", "", "r-7", "<absent>",
       "invalid authentication response"},
      {"created with a second value", jsonAnswer(201, R"({"signup_token":"st-1"} {})"), 502, "AUTH_INVALID_RESPONSE",
       "The authentication service returned an unexpected response. Please try again later.", "", "<absent>",
       "<absent>", "invalid authentication response"},
      {"too many attempts", jsonAnswer(429, "", {{"Retry-After", "30"}}), 429, "<absent>",
       "Too many attempts. Please try again later.", "<absent>", "<absent>", "30", "authentication request rejected"},
      {"address in use by a verified account",
       jsonAnswer(409, R"({"code":"AUTH_EMAIL_IN_USE","request_id":"r-1","signup_account_deleted":true,)"
                       R"("verified_account":{"email":"ada@example.com","trom_tag":"ada","email_verified":true}})"),
       409, "AUTH_EMAIL_IN_USE", other.c_str(), "<absent>", "r-1", "<absent>", "authentication request rejected"},
      {"tag in use, from details", jsonAnswer(400, R"({"details":"trom tag already in use","field_errors":{"hash_tag":"taken"}})"),
       400, "AUTH_VEREVIR_IN_USE", other.c_str(), "<absent>", "<absent>", "<absent>",
       "authentication request rejected"},
      {"no reply", noAnswer(), 0, "AUTH_NETWORK_ERROR",
       "Could not reach the authentication service. Check your connection and try again.", "<absent>", "<absent>",
       "<absent>", "authentication connection failed"},
  };
  // A fresh fixture per case, so each server holds exactly that case's one answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFlows f;
    f.server.enqueue(c.answer);
    // Created after the answer is queued, so it holds only what the sign-up call logs.
    text::LogCapture log;
    json::Value r = f.call("SignUp", {std::string(kForm)});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(member(r, "code"), c.code);
    EXPECT_EQ(member(r, "error"), c.error);
    EXPECT_EQ(member(r, "request_id"), c.requestID);
    EXPECT_EQ(member(r, "retry_after_seconds"), c.retryAfter);
    const json::Value* payload = r.get("response");
    ASSERT_NE(payload, nullptr);
    // The payload's signup_token reads as an empty string rather than absent in every case,
    // failures included, so the table's "<absent>" is mapped to "" for this check.
    EXPECT_EQ(member(*payload, "signup_token"), std::string(c.token) == "<absent>" ? "" : c.token);
    const auto lines = log.lines();
    // An empty expected line means nothing may be logged; otherwise exactly one line, containing
    // that text.
    if (*c.logLine == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logLine), std::string::npos) << lines[0];
    }
  }
}

// The two 409s differ in email_verified, and only the verified account's metadata is passed on.
// The second has no code, but its details name the e-mail, and it still comes back as
// AUTH_EMAIL_IN_USE.
TEST(SignUp, RefusalMetadataOnlyForAVerifiedAccountInUse) {
  AccountFlows f;
  f.server.enqueue(jsonAnswer(409, R"({"code":"AUTH_EMAIL_IN_USE","signup_account_deleted":true,)"
                                   R"("verified_account":{"email":"ada@example.com","trom_tag":"ada","email_verified":true}})"));
  f.server.enqueue(jsonAnswer(409, R"({"details":"email already in use","signup_account_deleted":true,)"
                                   R"("verified_account":{"email":"ada@example.com","trom_tag":"ada","email_verified":false}})"));
  json::Value verified = f.call("SignUp", {std::string(kForm)});
  // Written with sorted keys: the answer had trom_tag before email_verified.
  EXPECT_EQ(member(verified, "verified_account"), R"({"email":"ada@example.com","email_verified":true,"trom_tag":"ada"})");
  EXPECT_EQ(member(verified, "signup_account_deleted"), "true");
  json::Value unverified = f.call("SignUp", {std::string(kForm)});
  EXPECT_EQ(member(unverified, "code"), "AUTH_EMAIL_IN_USE");
  EXPECT_EQ(member(unverified, "verified_account"), "<absent>");
  EXPECT_EQ(member(unverified, "signup_account_deleted"), "<absent>");
}

// Each case compares the whole written result, so any member the operation adds or drops fails it;
// "null" is the result when no reply came.
TEST(SignupCode, CheckAndResendOutcomes) {
  struct Case {
    const char* name;
    const char* op;
    ScriptedResponse answer;
    const char* result;  // the whole result as written, "null" for none
    const char* logLine;
  };
  const Case cases[] = {
      {"code accepted", "VerifySignupEmail", jsonAnswer(204, ""), R"({"error":"","response":true,"status_code":204})",
       ""},
      {"code refused", "VerifySignupEmail",
       jsonAnswer(401, R"({"code":"AUTH_CODE_INVALID","request_id":"r-9","field_errors":{"code":"wrong"}})"),
       R"({"code":"AUTH_CODE_INVALID","error":"The credentials are incorrect. Try again or reset your password.",)"
       R"("field_errors":{"code":"wrong"},"request_id":"r-9","response":false,"status_code":401})",
       "authentication request rejected"},
      // Without a reply the line is the transport's error: the address and why.
      {"code check without reply", "VerifySignupEmail", noAnswer(), "null", "/v1/signup/verify_email/: "},
      {"mail sent again", "ResendSignupVerificationEmail", jsonAnswer(204, ""),
       R"({"error":"","response":true,"status_code":204})", ""},
      // The refusal is not read: no text, no metadata, no Retry-After.
      {"resend refused", "ResendSignupVerificationEmail",
       jsonAnswer(429, R"({"code":"AUTH_RATE_LIMITED","retry_after_seconds":60})", {{"Retry-After", "30"}}),
       R"({"error":"","response":false,"status_code":429})", "resend verification email failed: status 429"},
      {"resend without reply", "ResendSignupVerificationEmail", noAnswer(), "null",
       "/v1/signup/resend_verification_email/: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFlows f;
    f.server.enqueue(c.answer);
    text::LogCapture log;
    const std::string op = c.op;
    // The code check sends the sign-up token and the code; the resend sends only the token.
    json::Value r = op == "VerifySignupEmail" ? f.call(op, {arg("st-secret"), arg("246810")})
                                              : f.call(op, {arg("st-secret")});
    EXPECT_EQ(written(r), c.result);
    const auto lines = log.lines();
    if (*c.logLine == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // Passes when the line contains the expected text; for a missing reply that text is the
      // endpoint path followed by ": ".
      EXPECT_EQ(lines[0].find(c.logLine) == std::string::npos, false) << lines[0];
    }
    // Exactly one request per case: neither a refusal nor a failed transport is retried.
    ASSERT_EQ(f.server.request_count(), 1u);
    const RecordedRequest req = f.server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    // The sign-up token is sent as the bearer token.
    EXPECT_EQ(req.header("Authorization"), "Bearer st-secret");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "application/json");
    if (op == "VerifySignupEmail") {
      EXPECT_EQ(req.path, "/v1/signup/verify_email/");
      EXPECT_EQ(req.body, R"({"code":"246810"})");
    } else {
      EXPECT_EQ(req.path, "/v1/signup/resend_verification_email/");
      // The resend sends no body at all.
      EXPECT_EQ(req.body, "");
    }
  }
}

// The link's uid must be decimal digits that fit in an unsigned 64-bit integer, and it is sent as
// typed, so 0012 stays 0012; 0, a sign, a blank, letters or 18446744073709551616 are refused. The
// token must be 1 to 256 bytes and neither "." nor ".."; characters such as /, ? and # are
// percent-encoded in the path, while dots inside a longer token are kept. Every refused link
// returns 400 without any request.
TEST(SignupLink, Table) {
  struct Case {
    const char* name;
    std::string uid;
    std::string token;
    const char* path;  // nullptr: nothing may be sent
    int answer;        // 0: no reply
    std::int64_t status;
    const char* error;
    bool verified;
  };
  const std::string invalid = "Invalid verification link";
  const std::string other = std::string(auth::kTextOther);
  const Case cases[] = {
      {"uid zero", "0", "tok", nullptr, 0, 400, invalid.c_str(), false},
      {"negative uid", "-5", "tok", nullptr, 0, 400, invalid.c_str(), false},
      {"uid with a blank", " 12", "tok", nullptr, 0, 400, invalid.c_str(), false},
      {"uid of letters", "abc", "tok", nullptr, 0, 400, invalid.c_str(), false},
      {"uid over 64 bits", "18446744073709551616", "tok", nullptr, 0, 400, invalid.c_str(), false},
      {"empty token", "12", "", nullptr, 0, 400, invalid.c_str(), false},
      {"token of 257 bytes", "12", std::string(257, 'a'), nullptr, 0, 400, invalid.c_str(), false},
      // "/12/.." would be the code check's endpoint; "." another path.
      {"token ..", "12", "..", nullptr, 0, 400, invalid.c_str(), false},
      {"token .", "12", ".", nullptr, 0, 400, invalid.c_str(), false},
      {"uid with leading zeros, sent as typed", "0012", "tok", "/v1/signup/verify_email/0012/tok", 204, 204, "", true},
      {"token of 256 bytes", "12", std::string(256, 'a'), nullptr, 204, 204, "", true},
      {"token with / and ?", "12", "a/b?c#d", "/v1/signup/verify_email/12/a%2Fb%3Fc%23d", 204, 204, "", true},
      {"token with dots inside", "12", "..a", "/v1/signup/verify_email/12/..a", 204, 204, "", true},
      {"largest uid", "18446744073709551615", "t", "/v1/signup/verify_email/18446744073709551615/t", 204, 204, "",
       true},
      {"redirect not followed", "12", "tok", "/v1/signup/verify_email/12/tok", 302, 302, other.c_str(), false},
      {"link refused", "12", "tok", "/v1/signup/verify_email/12/tok", 410, 410, other.c_str(), false},
      {"no reply", "12", "tok", "/v1/signup/verify_email/12/tok", 0, 503,
       "Email verification is temporarily unavailable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFlows f;
    // Whether a request is expected follows from the status alone: every local refusal is 400, and
    // no answer or status in the table for a sent link is 400.
    const bool sent = c.status != 400;
    if (sent) {
      ScriptedResponse a = c.answer == 0 ? noAnswer() : jsonAnswer(c.answer, "");
      // The redirect points at the same test server, so following it would show up as a second
      // request, which the count below forbids.
      if (c.answer == 302) a.headers.emplace_back("Location", f.server.url("/elsewhere"));
      f.server.enqueue(a);
    }
    text::LogCapture log;
    json::Value r = f.call("VerifySignupEmailLink", {arg(c.uid), arg(c.token)});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(member(r, "error"), c.error);
    EXPECT_EQ(member(r, "response"), c.verified ? "true" : "false");
    // No case logs anything, refused links and missing replies included.
    EXPECT_TRUE(log.lines().empty());
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), sent ? 1u : 0u);
    if (!sent) continue;
    const RecordedRequest& req = reqs[0];
    // A sent case without a path still has its request checked; only its target is left unchecked.
    if (c.path != nullptr) {
      EXPECT_EQ(req.target, c.path);
    }
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.header("Accept"), "application/json");
    // Asks not to be cached, and carries neither a bearer token nor any cookie.
    EXPECT_EQ(req.header("Cache-Control"), "no-store");
    EXPECT_FALSE(req.header("Authorization").has_value());
    EXPECT_FALSE(req.header("Cookie").has_value());
    EXPECT_EQ(req.header("X-Tromvale-Identity-Version"), "2");
  }
}

// A signed-in user whose access token expired and who has no refresh token:
// a 401 to this session's own token would end the session, but a 401 to a
// request that carries the sign-up token is not the session's business.
TEST(SignupCode, AnUnauthorizedCodeCheckLeavesTheSignedInSessionAlone) {
  // An access token for u42 that expired five seconds ago, installed below with no refresh token,
  // so a 401 on it would have nothing to refresh with.
  AccountFlows f;
  const std::string access = f.token("u42", -5s);
  auth::User user;
  user.ID = 42;
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(access, "", &user).err);
  f.server.enqueue(jsonAnswer(401, R"({"code":"AUTH_SIGNUP_TOKEN_EXPIRED"})"));
  // A sign-up token unrelated to the session's own token.
  json::Value r = f.call("VerifySignupEmail", {arg("st-other"), arg("246810")});
  EXPECT_EQ(statusOf(r), 401);
  EXPECT_EQ(member(r, "code"), "AUTH_SIGNUP_TOKEN_EXPIRED");
  EXPECT_EQ(f.server.request_count(), 1u);  // no refresh, no replay
  const auto snap = f.app->session().authSnapshot();
  // The session's token and user are untouched, and neither an expiry nor a logout was announced.
  EXPECT_EQ(snap.accessToken, access);
  EXPECT_EQ(snap.user.ID, 42);
  EXPECT_EQ(f.count("auth_session_expired"), 0);
  EXPECT_EQ(f.count("auth_logged_out"), 0);
}

}  // namespace
}  // namespace tv::app
