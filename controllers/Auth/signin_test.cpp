/*
 * Exercises the sign-in, token refresh, provider exchange, sign-out, second-factor, multi-factor
 * and profile calls against a local HTTPS server that answers from a queue of scripted replies and
 * records each request it receives. Each test enqueues its replies, runs a call through a
 * Fixture's client, and then checks either the recorded request (method, path, headers, body) or
 * the returned rows::Outcome (answered, status, error text, err, metadata and decoded payload). A
 * port that refuses connections covers the cases where no reply comes. A log capture checks that
 * token-like text from a reply never reaches error texts or log lines.
 */
#include "controllers/Auth/signin.h"

#include <gtest/gtest.h>

#include "configs/device_platform.h"
#include "controllers/Auth/device.h"
#include "controllers/Auth/response.h"
#include "controllers/Auth/signin_rows.h"
#include "controllers/Auth/signup.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/https_server.h"
#include "tests/support/refusing_port.h"

namespace tv::auth {
namespace {

using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// Builds one scripted reply; the body defaults to empty and no extra headers are sent.
ScriptedResponse answer(int status, std::string body = "", tv::testing::HeaderList headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The server is declared before the client, so it is constructed first and options(server) can
// read its CA file in the initializer list.
struct Fixture {
  HttpsServer server;
  net::Client client;
  Fixture() : client(options(server)) {}
  static net::ClientOptions options(const HttpsServer& s) {
    net::TransportOptions o;
    o.extra_ca_file = s.ca_file();
    // Ignoring proxy settings from the environment keeps requests going straight to the local test
    // server.
    o.proxy_from_environment = false;
    net::ClientOptions c;
    c.transport = std::make_shared<net::CurlTransport>(o);
    return c;
  }
  // The empty path gives the server's root URL; each call appends its own path, such as
  // "/v1/auth/login".
  std::string base() const { return server.url(""); }
  // Requires at least one recorded request, so callers check request_count first, as RequestTable
  // does.
  RecordedRequest last() const { return server.requests().back(); }
};

// A text member of an outcome's metadata ("" when absent).
std::string meta(const rows::Outcome& out, std::string_view key) {
  // Yields "" when meta is not an object, the key is missing, or its value is not text.
  const json::Value* v = out.meta.is_object() ? out.meta.get(key) : nullptr;
  return v && v->as_string() ? std::string(*v->as_string()) : std::string();
}

// When present is false, only the absence of the client-type and device-ID headers is checked.
// Otherwise the expected name and ID come from deviceName() and deviceID() on the machine running
// the test.
void expect_device_headers(const RecordedRequest& r, bool present, const char* name) {
  EXPECT_EQ(r.header("X-Tromvale-Client-Type").has_value(), present) << name;
  EXPECT_EQ(r.header("X-Tromvale-Device-ID").has_value(), present) << name;
  if (!present) return;
  EXPECT_EQ(r.header("X-Tromvale-Client-Type"), "desktop") << name;
  EXPECT_EQ(r.header("X-Tromvale-Client-Name"), "Tromvale Desktop") << name;
  const std::string device = deviceName();
  EXPECT_EQ(r.header("X-Tromvale-Device-Name"), device) << name;
  EXPECT_EQ(r.header("X-Tromvale-Device-ID"), deviceID(device)) << name;
  EXPECT_EQ(r.header("User-Agent"), "Tromvale-Desktop/linux (" + std::string(configs::kDeviceArch) + ")") << name;
}

// Each sign-in call's method, path, headers and body.
TEST(SignInCalls, RequestTable) {
  // authorization and tfa_session set to nullopt mean the header must be absent; "" for
  // tfa_session means it is sent with an empty value.
  struct Case {
    const char* name;
    std::function<void(net::Client&, const std::string&)> call;
    int status;
    const char* method;
    const char* path;
    std::optional<std::string> authorization;
    bool accept;
    bool device;
    std::optional<std::string> tfa_session;
    std::string body;  // "" for none
  };
  // The lambdas capture ctx by reference, so it must outlive the cases array.
  const Context ctx;
  const Case cases[] = {
      {"Login", [&](net::Client& c, const std::string& b) { Login(ctx, c, b, "a@b", " pw "); },
       200, "POST", "/v1/auth/login", std::nullopt, true, true, std::nullopt,
       R"({"email":"a@b","password":" pw "})"},
      {"Refresh",
       [&](net::Client& c, const std::string& b) { GetAccessTokenFromRefreshToken(ctx, c, b, "r1"); },
       200, "POST", "/v1/auth/refresh", std::nullopt, true, true, std::nullopt, R"({"refresh_token":"r1"})"},
      {"Oauth",
       [&](net::Client& c, const std::string& b) {
         // The provider name goes into the path ("/oauth/google/auth_token") and only the code
         // goes into the body.
         GetAccessTokenFromOauthToken(ctx, c, b, "google", "code-1");
       },
       200, "POST", "/oauth/google/auth_token", std::nullopt, true, true, std::nullopt, R"({"code":"code-1"})"},
      {"Logout", [&](net::Client& c, const std::string& b) { Logout(ctx, c, b, "at"); }, 204,
       "POST", "/v1/auth/logout", "Bearer at", true, false, std::nullopt, ""},
      {"TFAComplete with session",
       [&](net::Client& c, const std::string& b) {
         // The code " \t123456\n " is sent as "123456", trimmed of surrounding whitespace, while
         // Login sends the password " pw " unchanged.
         TFAComplete(ctx, c, b, "tfa-tok", "sess-1", " \t123456\n ", true);
       },
       200, "POST", "/v1/auth/tfa_check", "Bearer tfa-tok", true, true, "sess-1",
       R"({"code":"123456","save":true})"},
      {"TFAComplete without session",
       [&](net::Client& c, const std::string& b) { TFAComplete(ctx, c, b, "", "", "1", false); },
       200, "POST", "/v1/auth/tfa_check", "Bearer", true, true, std::nullopt, R"({"code":"1","save":false})"},
      {"MFA settings is a GET with a body",
       [&](net::Client& c, const std::string& b) {
         // The tfa_session member of the payload also goes out as the X-TFA-Session header ("s9"),
         // and the body is sent even though the method is GET.
         MFARequest(ctx, c, b, "at", "settings", json::Value::object({{"tfa_session", "s9"}}));
       },
       200, "GET", "/v1/mfa", "Bearer at", false, true, "s9", R"({"tfa_session":"s9"})"},
      {"MFA admin step-up GET",
       [&](net::Client& c, const std::string& b) { MFARequest(ctx, c, b, "at", "admin-step-up", json::Value()); },
       200, "GET", "/v1/mfa/admin-step-up", "Bearer at", false, true, "", "null"},
      {"MFA send",
       [&](net::Client& c, const std::string& b) {
         // With no tfa_session in the payload, X-TFA-Session is still sent, but with an empty
         // value.
         MFARequest(ctx, c, b, "at", "send", json::Value::object({{"method", "sms"}}));
       },
       200, "POST", "/v1/mfa/send", "Bearer at", false, true, "", R"({"method":"sms"})"},
      {"MFA login.verify uses the tfa token",
       [&](net::Client& c, const std::string& b) {
         // The bearer comes from the payload's tfa_token ("tt") rather than the access token "at".
         // The body keys come out as code, tfa_session, tfa_token, not in the order they were
         // given.
         MFARequest(ctx, c, b, "at", "login.verify",
                    json::Value::object({{"tfa_token", "tt"}, {"tfa_session", "ss"}, {"code", "1"}}));
       },
       200, "POST", "/v1/auth/tfa_check", "Bearer tt", false, true, "ss",
       R"({"code":"1","tfa_session":"ss","tfa_token":"tt"})"},
      {"MFA login.send without tfa token sends an empty bearer",
       [&](net::Client& c, const std::string& b) {
         // A tfa_token that is a number rather than text yields an empty bearer, while the body
         // still carries 5 as given.
         MFARequest(ctx, c, b, "at", "login.send", json::Value::object({{"tfa_token", 5}}));
       },
       200, "POST", "/v1/auth/tfa_send", "Bearer", false, true, "", R"({"tfa_token":5})"},
  };
  // A fresh Fixture per case makes a request count of 1 mean exactly this case's call.
  for (const Case& c : cases) {
    Fixture f;
    // A 204 reply carries no body; every other status gets "{}".
    f.server.enqueue(answer(c.status, c.status == 204 ? "" : "{}"));
    c.call(f.client, f.base());
    ASSERT_EQ(f.server.request_count(), 1u) << c.name;
    const RecordedRequest r = f.last();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(r.header("Accept").has_value(), c.accept) << c.name;
    if (c.accept) {
      EXPECT_EQ(r.header("Accept"), "application/json") << c.name;
    }
    if (c.authorization) {
      ASSERT_TRUE(r.header("Authorization").has_value()) << c.name;
      // A trailing blank after an empty token may be dropped on the wire.
      std::string got = *r.header("Authorization");
      while (!got.empty() && got.back() == ' ') got.pop_back();
      EXPECT_EQ(got, *c.authorization) << c.name;
    } else {
      EXPECT_FALSE(r.header("Authorization").has_value()) << c.name;
    }
    expect_device_headers(r, c.device, c.name);
    // Comparing optionals checks presence and value together: nullopt requires the header to be
    // absent.
    EXPECT_EQ(r.header("X-TFA-Session"), c.tfa_session) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(SignInCalls, UnknownMFAOperationSendsNothing) {
  Fixture f;
  // Operation names match exactly: a different case, a trailing blank, an empty name or a bare
  // "login" are all refused before any request is made.
  for (const char* name : {"Send", "", "settings ", "login"}) {
    rows::Outcome r = MFARequest(Context(), f.client, f.base(), "at", name, json::Value::object());
    EXPECT_FALSE(r.answered) << name;
    EXPECT_EQ(r.err.message(), "unknown MFA operation") << name;
  }
  EXPECT_EQ(f.server.request_count(), 0u);
}

// Login always returns an answered envelope. A reply that cannot be decoded is reported as status
// 502 with AUTH_INVALID_RESPONSE, and a 201 that asks for a second factor counts as success, with
// no code, error text or err.
TEST(SignInCalls, LoginOutcomes) {
  struct Case {
    const char* name;
    ScriptedResponse reply;
    int status;
    const char* code;
    std::string_view error;
    const char* err;
  };
  const Case cases[] = {
      {"201 with a two-factor session",
       answer(201, R"({"mfa_required":true,"tfa_session":"ts","tfa_token":"tt","available_methods":["sms"]})",
              {{"X-Request-ID", "any id.with dots"}}),
       201, "", "", ""},
      {"500 with HTML", answer(500, "<html>broken</html>"), 500, "", kTextOther, "authentication request rejected"},
      {"401 invalid credentials", answer(401, R"({"details":"Invalid credentials"})"), 401,
       "AUTH_INVALID_CREDENTIALS", kText401, "authentication request rejected"},
      {"200 with an undecodable body", answer(200, R"({"access_token":5})"), 502, "AUTH_INVALID_RESPONSE",
       kTextInvalidResponse, "invalid authentication response"},
      {"200 with trailing data", answer(200, R"({} {})"), 502, "AUTH_INVALID_RESPONSE", kTextInvalidResponse,
       "invalid authentication response"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.server.enqueue(c.reply);
    rows::Outcome r = Login(Context(), f.client, f.base(), "a@b", "pw");
    ASSERT_TRUE(r.answered) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(meta(r, "code"), c.code) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.err.message(), c.err) << c.name;
  }
  // The request ID is taken from the X-Request-ID header unchanged. payloadOf returns an empty
  // Error when it decodes the body, here into the MFA fields.
  Fixture f;
  f.server.enqueue(answer(201, R"({"mfa_required":true,"tfa_session":"ts"})", {{"X-Request-ID", "any id.with dots"}}));
  auto r = Login(Context(), f.client, f.base(), "a@b", "pw");
  EXPECT_EQ(meta(r, "request_id"), "any id.with dots") << "taken unchanged on success";
  LoginResponse reply;
  ASSERT_FALSE(payloadOf(r, reply));
  EXPECT_TRUE(reply.MFARequired);
  EXPECT_EQ(reply.TFASession, "ts");
}

// Without a connection, Login still returns an answered envelope with status 0 and
// AUTH_NETWORK_ERROR. MFARequest instead reports no answer and a fixed text.
TEST(SignInCalls, LoginWithoutNetwork) {
  tv::testing::RefusingPort nobody;
  const std::string dead = nobody.url("https", "");
  Fixture f;
  auto r = Login(Context(), f.client, dead, "a@b", "pw");
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(meta(r, "code"), "AUTH_NETWORK_ERROR");
  EXPECT_EQ(r.error, kTextNetwork);
  EXPECT_EQ(r.err.message(), "authentication connection failed");

  auto mfa = MFARequest(Context(), f.client, dead, "at", "send", json::Value::object());
  EXPECT_FALSE(mfa.answered);
  EXPECT_EQ(mfa.err.message(), "verification service unavailable");
}

// The calls whose callers log why no reply came: no envelope, and the
// transport's error, which names the address and the cause but nothing the
// request carried (tokens, codes).
TEST(SignInCalls, WithoutNetworkTheTransportsErrorIsTheCalls) {
  struct Case {
    const char* name;
    std::function<rows::Outcome(net::Client&, const std::string&)> call;
    const char* path;
  };
  const Context ctx;
  const Case cases[] = {
      {"refresh",
       [&](net::Client& c, const std::string& b) { return GetAccessTokenFromRefreshToken(ctx, c, b, "secret-r"); },
       "/v1/auth/refresh"},
      {"provider exchange",
       [&](net::Client& c, const std::string& b) { return GetAccessTokenFromOauthToken(ctx, c, b, "x", "secret-c"); },
       "/oauth/x/auth_token"},
      {"sign-out", [&](net::Client& c, const std::string& b) { return Logout(ctx, c, b, "secret-a"); },
       "/v1/auth/logout"},
      {"second factor",
       [&](net::Client& c, const std::string& b) {
         return TFAComplete(ctx, c, b, "secret-t", "secret-s", "secret-n", true);
       },
       "/v1/auth/tfa_check"},
      {"sign-up code",
       [&](net::Client& c, const std::string& b) { return VerifySignupEmail(ctx, c, b, "secret-u", "secret-n"); },
       "/v1/signup/verify_email/"},
      {"sign-up code sent again",
       [&](net::Client& c, const std::string& b) { return ResendSignupVerificationEmail(ctx, c, b, "secret-u"); },
       "/v1/signup/resend_verification_email/"},
  };
  // One refusing port and one Fixture serve every case, since nothing is enqueued and no case
  // expects a reply.
  tv::testing::RefusingPort nobody;
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rows::Outcome r = c.call(f.client, nobody.url("https", ""));
    EXPECT_FALSE(r.answered);
    const std::string err = r.err.message();
    EXPECT_EQ(err.rfind("POST " + nobody.url("https", c.path) + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("connection refused"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  }
}

// The plain style of the refresh, the provider exchange, sign-out and the profile read.
TEST(SignInCalls, PlainStyle) {
  // In the plain style, only the single expected status succeeds. Any other status becomes err
  // "authentication failed: status N" and leaves the error text empty, so refresh refuses 201
  // while the provider exchange accepts it.
  struct Case {
    const char* name;
    ScriptedResponse reply;
    std::function<std::pair<std::optional<std::int64_t>, Error>(net::Client&, const std::string&)> call;
    std::int64_t status;
    const char* err;
  };
  const Context ctx;
  auto refresh = [&](net::Client& c, const std::string& b) {
    auto r = GetAccessTokenFromRefreshToken(ctx, c, b, "rt");
    // Answered refresh calls leave the error text empty in this style; the failure is carried only
    // by err.
    EXPECT_TRUE(!r.answered || r.error.empty());
    // status is nullopt when no reply came, which distinguishes that case from a reply with status
    // 0.
    return std::pair{r.answered ? std::optional(r.status) : std::nullopt, r.err};
  };
  auto oauth = [&](net::Client& c, const std::string& b) {
    auto r = GetAccessTokenFromOauthToken(ctx, c, b, "apple", "code");
    return std::pair{r.answered ? std::optional(r.status) : std::nullopt, r.err};
  };
  auto logout = [&](net::Client& c, const std::string& b) {
    auto r = Logout(ctx, c, b, "at");
    // Sign-out's response is JSON true exactly when the status is 204, and false otherwise, for
    // example on 200.
    EXPECT_EQ(r.response, json::Value(r.status == 204));
    return std::pair{r.answered ? std::optional(r.status) : std::nullopt, r.err};
  };
  auto profile = [&](net::Client& c, const std::string& b) {
    auto r = GetLoggedInUserData(ctx, c, b, "at");
    return std::pair{r.answered ? std::optional(r.status) : std::nullopt, r.err};
  };
  const Case cases[] = {
      {"refresh 401", answer(401, R"({"details":"expired"})"), refresh, 401, "authentication failed: status 401"},
      {"refresh 201 is refused", answer(201, "{}"), refresh, 201, "authentication failed: status 201"},
      {"oauth 201 accepted", answer(201, R"({"access_token":"a"})"), oauth, 201, ""},
      {"oauth 302 refused", answer(302, "", {{"Location", "https://elsewhere.example/"}}), oauth, 302,
       "authentication failed: status 302"},
      {"logout 204", answer(204), logout, 204, ""},
      {"logout 200 counts as failed", answer(200, "{}"), logout, 200, "authentication failed: status 200"},
      {"profile 401", answer(401), profile, 401, "get loggedin user: authentication failed: status 401"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.server.enqueue(c.reply);
    auto [status, err] = c.call(f.client, f.base());
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(err.message(), c.err) << c.name;
    EXPECT_EQ(f.server.request_count(), 1u) << c.name;
  }
}

// Three malformed bodies (a trailing comma, an array instead of an object, and a truncated object)
// each embed token-like text. The error texts must be fixed strings that never echo the body.
TEST(SignInCalls, UndecodableSuccessBodiesUseFixedTexts) {
  const std::string token_like = "eyJhbGciOiJIUzI1NiJ9.secret";
  Fixture f;
  f.server.enqueue(answer(200, "{\"access_token\":\"" + token_like + "\",}"));
  text::LogCapture log;
  auto r = GetAccessTokenFromRefreshToken(Context(), f.client, f.base(), "rt");
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.error.empty());
  // For refresh, err carries the same text as the error field.
  EXPECT_EQ(r.err.message(), r.error);
  EXPECT_EQ(r.error.find("secret"), std::string::npos);
  // The decode failure is logged under a fixed prefix, and the loop below checks that no logged
  // line carries the token text.
  EXPECT_TRUE(log.contains("Error decoding login response: "));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  f.server.enqueue(answer(200, "[\"" + token_like + "\"]"));
  auto t = TFAComplete(Context(), f.client, f.base(), "b", "", "1", false);
  ASSERT_TRUE(t.answered);
  EXPECT_FALSE(t.error.empty());
  EXPECT_EQ(t.error.find("secret"), std::string::npos);

  f.server.enqueue(answer(200, "{\"x\":\"" + token_like));
  auto p = GetLoggedInUserData(Context(), f.client, f.base(), "at");
  ASSERT_TRUE(p.answered);
  EXPECT_EQ(p.error.find("secret"), std::string::npos);
}

// Unknown keys such as "ignored" are dropped when decoding, and the profile id "42" fills both the
// number ID and the text IDStr.
TEST(SignInCalls, SuccessBodies) {
  Fixture f;
  f.server.enqueue(answer(200, R"({"access_token":"A","refresh_token":"R","ignored":1})"));
  auto refresh = GetAccessTokenFromRefreshToken(Context(), f.client, f.base(), "rt");
  ASSERT_FALSE(refresh.err) << refresh.err.message();
  RefreshTokenResponse tokens;
  ASSERT_FALSE(payloadOf(refresh, tokens));
  EXPECT_EQ(tokens.AccessToken, "A");
  EXPECT_EQ(tokens.RefreshToken, "R");

  f.server.enqueue(answer(200, R"({"id":"42","email":"a@b","locked":true})"));
  auto me = GetLoggedInUserData(Context(), f.client, f.base(), "");
  ASSERT_FALSE(me.err) << me.err.message();
  User user;
  ASSERT_FALSE(payloadOf(me, user));
  EXPECT_EQ(user.ID, 42);
  EXPECT_EQ(user.IDStr, "42");
  const RecordedRequest get = f.last();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/v1/profile/me");
  // The profile read sends an Authorization header even when the token is empty, but sends no
  // device headers.
  EXPECT_TRUE(get.header("Authorization").has_value()) << "sent even with an empty token";
  EXPECT_FALSE(get.header("X-Tromvale-Device-ID").has_value());

  // 18446744073709551616 is one past the largest 64-bit unsigned value. The MFA reply is passed
  // through as parsed, so it re-serializes digit for digit.
  f.server.enqueue(answer(200, R"({"access_token":"new","mfa":{"n":18446744073709551616}})"));
  auto mfa = MFARequest(Context(), f.client, f.base(), "at", "admin-step-up/verify", json::Value::object());
  ASSERT_FALSE(mfa.err) << mfa.err.message();
  EXPECT_EQ(json::to_json(mfa.response).value(), R"({"access_token":"new","mfa":{"n":18446744073709551616}})");

  f.server.enqueue(answer(204));
  auto none = MFARequest(Context(), f.client, f.base(), "at", "cancel", json::Value::object());
  ASSERT_FALSE(none.err);
  EXPECT_EQ(none.status, 204);
  // A 204 reply leaves the MFA response null.
  EXPECT_TRUE(none.response.is_null());
}

// The details style of the second factor and the multi-factor operations.
TEST(SignInCalls, DetailsStyle) {
  // In the details style, a refusal with a body returns the service's message as the error text
  // and leaves err empty. A refusal without a body falls back to "Verification failed", and a 200
  // that is not JSON counts as no answer.
  Fixture f;
  f.server.enqueue(answer(422, R"({"message":"Code expired"})"));
  auto mfa = MFARequest(Context(), f.client, f.base(), "at", "verify", json::Value::object());
  ASSERT_TRUE(mfa.answered);
  EXPECT_EQ(mfa.status, 422);
  EXPECT_EQ(mfa.error, "Code expired");
  EXPECT_FALSE(mfa.err);

  f.server.enqueue(answer(422));
  mfa = MFARequest(Context(), f.client, f.base(), "at", "verify", json::Value::object());
  EXPECT_EQ(mfa.error, "Verification failed");
  EXPECT_FALSE(mfa.err);

  f.server.enqueue(answer(200, "not json"));
  mfa = MFARequest(Context(), f.client, f.base(), "at", "verify", json::Value::object());
  EXPECT_FALSE(mfa.answered);
  EXPECT_EQ(mfa.err.message(), "invalid verification response");

  // TFAComplete reads "details" rather than "message", and it puts the same text in both error and
  // err.
  f.server.enqueue(answer(400, R"({"details":"Wrong code"})"));
  auto tfa = TFAComplete(Context(), f.client, f.base(), "b", "s", "1", false);
  ASSERT_TRUE(tfa.answered);
  EXPECT_EQ(tfa.status, 400);
  EXPECT_EQ(tfa.error, "Wrong code");
  EXPECT_EQ(tfa.err.message(), "Wrong code");

  // A refusal body that is not JSON yields "tfa check failed: status 503" for both fields.
  f.server.enqueue(answer(503, "<html/>"));
  tfa = TFAComplete(Context(), f.client, f.base(), "b", "s", "1", false);
  EXPECT_EQ(tfa.error, "tfa check failed: status 503");
  EXPECT_EQ(tfa.err.message(), "tfa check failed: status 503");
}

}  // namespace
}  // namespace tv::auth
