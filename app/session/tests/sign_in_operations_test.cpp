// The sign-in operations as the front end calls them: by name through the
// bound-operation table, with JSON argument texts, against a loopback
// account service.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_bindings.h"
#include "app/tests/session_test_support.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// Fixture that registers the session's operations into its own bindings table, so each test
// reaches them by name and with JSON argument texts. The app, server, store and helpers it uses
// come from SessionFixture.
struct AuthOps : SessionFixture {
  platform::Bindings bindings;
  AuthOps() {
    // Operations must be added before the table is sealed; a false result from seal is what the
    // test takes as success, and find_name in call relies on the sealed table.
    app->session().addOperations(bindings);
    EXPECT_FALSE(bindings.seal());
  }
  // Looks up "App." plus the name, runs the operation and decodes its result text as JSON. A
  // missing entry records a failure and returns an empty value, so the caller's later checks fail
  // instead of the call dereferencing null.
  json::Value call(std::string_view name, platform::CallArgs args = {}) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return {};
    platform::CallResult r = entry->op(args);
    // A failed result is only recorded; its text is still decoded, so the test's own checks also
    // report what came back.
    EXPECT_TRUE(r.ok) << name << ": " << r.value;
    json::Value v;
    EXPECT_FALSE(json::decode(r.value, v)) << r.value;
    return v;
  }
  // Builds a sign-in answer. For example, loginReply("a", "r") yields
  // {"access_token":"a","refresh_token":"r","user":{"id":"42"}}. The texts are spliced in
  // unescaped, so they must not contain quotes; the user object can be replaced, as with a numeric
  // id.
  std::string loginReply(std::string_view access, std::string_view refresh, std::string_view user = R"({"id":"42"})") {
    return std::string(R"({"access_token":")") + std::string(access) + R"(","refresh_token":")" + std::string(refresh) +
           R"(","user":)" + std::string(user) + "}";
  }
};

// Returns the string member, or "<absent>" when the key is missing or not a string. This keeps a
// missing member apart from an empty one, and tables use "<absent>" as an expected value.
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  auto s = m ? m->as_string() : std::nullopt;
  return s ? std::string(*s) : std::string("<absent>");
}

// Returns -1 when status_code is missing or not an integer, so an envelope without a status
// matches no expected HTTP status.
std::int64_t status(const json::Value& envelope) {
  const json::Value* s = envelope.get("status_code");
  if (s == nullptr) return -1;
  if (auto n = s->as_int64()) return *n;
  return -1;
}

// Every member named like a session token, anywhere in the result, is empty.
void expectNoSessionToken(const json::Value& v, const std::string& where) {
  // Walks the whole value: objects check their token-named members and recurse into every member,
  // arrays recurse into their items, and scalars end the walk. The path in `where` grows to forms
  // like "result.response[]" for failure messages.
  if (v.is_object()) {
    for (const json::Member& member : v.members()) {
      const std::string_view k = member.key();
      const json::Value& m = member.value;
      if (k == "access_token" || k == "refresh_token") {
        auto s = m.as_string();
        // A null or empty string passes, and a member that was removed is never reached, so both
        // scrubbing styles pass. A number such as 7 fails.
        EXPECT_TRUE(m.is_null() || (s && s->empty())) << where << ": " << k;
      }
      expectNoSessionToken(m, where + "." + std::string(k));
    }
  } else if (v.is_array()) {
    for (const auto& m : v.items()) expectNoSessionToken(m, where + "[]");
  }
}

// Table-driven: each case queues one service answer, optionally makes store writes fail, calls the
// operation, then checks the status and that tokens are emptied or removed.
TEST(SignInResults, SessionTokensNeverReachTheFrontEnd) {
  enum class Keys { emptied, removed };
  struct Case {
    const char* name;
    const char* op;
    const char* args;  // JSON arguments after the operation's own
    int status;
    const char* body;
    bool failStore;
    std::int64_t wantStatus;
    Keys keys;
    // Shows that scrubbing removes only the tokens and leaves neighbouring members such as
    // tfa_token in place.
    const char* keepKey;  // a member that must survive with its value
  };
  const std::string access = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.YQ";
  // The bodies "LOGIN" and "TOKENS" are built in the loop from each fixture's fresh refresh token.
  // Store-refused cases turn a 200 answer into 500, and a refresh_token of 7 still yields 200 with
  // emptied keys.
  const Case cases[] = {
      {"password sign-in 200", "LoginWithEmail", "", 200, "LOGIN", false, 200, Keys::emptied, nullptr},
      {"password sign-in 200, store refused", "LoginWithEmail", "", 200, "LOGIN", true, 500, Keys::emptied, nullptr},
      {"password sign-in 201 with stray tokens", "LoginWithEmail", "", 201,
       R"({"mfa_required":true,"tfa_token":"tfa-1","tfa_session":"s-1","access_token":"x","refresh_token":"y"})",
       false, 201, Keys::emptied, "tfa_token"},
      {"password sign-in 202 with stray tokens", "LoginWithEmail", "", 202,
       R"({"signup_token":"st","access_token":"x","refresh_token":"y"})", false, 202, Keys::emptied, "signup_token"},
      {"second factor 200", "CompleteTFA", "", 200, "TOKENS", false, 200, Keys::emptied, nullptr},
      {"second factor 200, store refused", "CompleteTFA", "", 200, "TOKENS", true, 500, Keys::emptied, nullptr},
      {"second factor 200 undecodable", "CompleteTFA", "", 200, R"({"access_token":"x","refresh_token":7})", false,
       200, Keys::emptied, nullptr},
      {"login.verify 200", "MFARequest", "login.verify", 200, "LOGIN", false, 200, Keys::removed, nullptr},
      {"login.send 200 with stray tokens", "MFARequest", "login.send", 200,
       R"({"sent":true,"tfa_session":"s-2","access_token":"x","refresh_token":"y"})", false, 200, Keys::removed,
       "tfa_session"},
      {"settings 200 with stray tokens", "MFARequest", "settings", 200,
       R"({"methods":["email"],"access_token":"x","refresh_token":"y"})", false, 200, Keys::removed, nullptr},
      {"verify 422", "MFARequest", "verify", 422, R"({"message":"bad code","access_token":"x"})", false, 422,
       Keys::removed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps queued answers, store failures and counted events from
    // carrying over.
    AuthOps f;
    const std::string refresh = f.token("refresh", 24h);
    std::string body = c.body;
    if (body == "LOGIN") body = f.loginReply(access, refresh);
    if (body == "TOKENS") body = R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + "\"}";
    f.server.enqueue(jsonAnswer(c.status, body));
    // Writes to the credential store are set to fail with "keyring locked", which drives the 500
    // cases.
    if (c.failStore) f.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
    json::Value r;
    const std::string op = c.op;
    // Arguments are JSON texts: email and password strings; the second-factor token, code and a
    // boolean; or the action name quoted from c.args followed by an object.
    if (op == "LoginWithEmail") r = f.call(op, {R"("ada@example.com")", R"("pw")"});
    if (op == "CompleteTFA") r = f.call(op, {R"("tfa-1")", R"("123456")", "true"});
    if (op == "MFARequest") r = f.call(op, {std::string("\"") + c.args + "\"", R"({"tfa_token":"tfa-1"})"});
    EXPECT_EQ(status(r), c.wantStatus);
    expectNoSessionToken(r, "result");
    const json::Value* payload = r.get("response");
    ASSERT_NE(payload, nullptr);
    // Member presence is checked only on object payloads; any other payload is covered just by the
    // recursive token scan above.
    if (payload->is_object()) {
      if (c.keys == Keys::emptied) {
        EXPECT_EQ(text(*payload, "access_token"), "");
        EXPECT_EQ(text(*payload, "refresh_token"), "");
      } else {
        EXPECT_FALSE(payload->contains("access_token"));
        EXPECT_FALSE(payload->contains("refresh_token"));
      }
      if (c.keepKey != nullptr) {
        EXPECT_NE(text(*payload, c.keepKey), "") << c.keepKey;
      }
    }
  }
}

// What a refused credential store leaves: each sign-in path answers with its
// own status, code and error text for the failed save, nothing reaches the
// store, no socket is started and no expiry or sign-out event goes out. The
// password and second-factor paths leave no session in memory; the
// multi-factor step keeps the new one for the run, so the user stays signed in.
TEST(SignInResults, PersistenceFailureTextsAndWhatStaysSignedIn) {
  struct Case {
    const char* name;
    const char* op;
    std::int64_t wantStatus;
    const char* wantCode;
    const char* wantError;
    bool signedInForTheRun;
  };
  // Only the password path carries a code, and the multi-factor step answers 503 with differently
  // worded text; "<absent>" means the envelope has no such member.
  const Case cases[] = {
      {"password sign-in", "LoginWithEmail", 500, "AUTH_SESSION_UNAVAILABLE",
       "could not securely store the authenticated session", false},
      {"second factor", "CompleteTFA", 500, "<absent>", "could not securely store the authenticated session", false},
      {"multi-factor sign-in step", "login.verify", 503, "<absent>", "Could not store authenticated session", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthOps f;
    const std::string access = f.token("u42");
    const std::string refresh = f.token("refresh", 24h);
    // The second-factor path gets a bare token pair. The others get a full reply whose user id is
    // "42", which the signed-in case later reads back.
    f.server.enqueue(jsonAnswer(200, std::string(c.op) == "CompleteTFA"
                                         ? R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + "\"}"
                                         : f.loginReply(access, refresh)));
    f.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
    // Captures log lines from this point on, so the check for reconnect requests covers only this
    // call.
    text::LogCapture log;
    const std::string op = c.op;
    json::Value r;
    if (op == "LoginWithEmail") r = f.call(op, {R"("ada@example.com")", R"("pw")"});
    if (op == "CompleteTFA") r = f.call(op, {R"("tfa-1")", R"("123456")", "false"});
    if (op == "login.verify") r = f.call("MFARequest", {R"("login.verify")", R"({"tfa_token":"tfa-1","code":"1"})"});
    EXPECT_EQ(status(r), c.wantStatus);
    EXPECT_EQ(text(r, "code"), c.wantCode);
    EXPECT_EQ(text(r, "error"), c.wantError);
    expectNoSessionToken(r, "result");
    auto snap = f.app->session().authSnapshot();
    // The session is kept in memory. Profile reads answer 42 with no new request, which shows the
    // user comes from the sign-in answer rather than a profile fetch.
    if (c.signedInForTheRun) {
      EXPECT_EQ(snap.accessToken, access);
      EXPECT_EQ(snap.refreshToken, refresh);
      EXPECT_EQ(f.app->session().GetAccessToken(), access);
      const std::size_t before = f.server.request_count();
      EXPECT_EQ(text(f.call("GetLoggedInUserData"), "id"), "42");
      EXPECT_EQ(f.call("IsLoggedIn").as_string().value_or(""), "42");
      EXPECT_EQ(f.server.request_count(), before) << "the user is the one the sign-in brought";
    } else {
      // An ID of 0 together with empty tokens is the signed-out state.
      EXPECT_TRUE(snap.accessToken.empty() && snap.refreshToken.empty() && snap.user.ID == 0);
      EXPECT_EQ(f.app->session().GetAccessToken(), "");
    }
    EXPECT_EQ(f.store->size(), 0u);
    EXPECT_FALSE(log.contains("reconnect request")) << "no socket is started for an unstored session";
    // No realtime socket object exists, in addition to no reconnect line in the log.
    EXPECT_EQ(f.app->onlineRealtime().getOnlineWS(), nullptr);
    EXPECT_EQ(f.count("auth_session_expired"), 0);
    EXPECT_EQ(f.count("auth_logged_out"), 0);
  }
}

// Two-step sign-in. The first answer (201) hands the front end tfa_token and keeps tfa_session in
// the session with no tokens; the second call completes it.
TEST(SignIn, PasswordThenSecondStepThroughTheMultiFactorOperations) {
  AuthOps f;
  const std::string access = f.token("u42");
  const std::string refresh = f.token("refresh", 24h);
  f.server.enqueue(jsonAnswer(201, R"({"mfa_required":true,"tfa_token":"tfa-1","tfa_session":"s-1"})"));
  text::LogCapture log;
  // The trailing space in the password checks that it is sent exactly as given, as the body
  // comparison below shows.
  json::Value first = f.call("LoginWithEmail", {R"("ada@example.com")", R"("pw ")"});
  EXPECT_EQ(status(first), 201);
  EXPECT_EQ(text(*first.get("response"), "tfa_token"), "tfa-1");
  auto pending = f.app->session().authSnapshot();
  EXPECT_EQ(pending.tfaSession, "s-1");
  EXPECT_TRUE(pending.accessToken.empty() && pending.refreshToken.empty());
  EXPECT_EQ(f.server.requests().at(0).body, R"({"email":"ada@example.com","password":"pw "})");

  // This answer's user has a numeric id, unlike the default string id, and the snapshot still
  // reads 42.
  f.server.enqueue(jsonAnswer(200, f.loginReply(access, refresh, R"({"id":42,"email":"ada@example.com"})")));
  json::Value second =
      f.call("MFARequest", {R"("login.verify")", R"({"tfa_token":"tfa-1","tfa_session":"s-1","code":"246810"})"});
  EXPECT_EQ(status(second), 200);
  // The verify request goes to tfa_check, carrying the second-factor token as the bearer and the
  // session from the arguments as X-TFA-Session.
  const auto verify = f.server.requests().at(1);
  EXPECT_EQ(verify.path, "/v1/auth/tfa_check");
  EXPECT_EQ(verify.header("Authorization").value_or(""), "Bearer tfa-1");
  EXPECT_EQ(verify.header("X-TFA-Session").value_or(""), "s-1");
  auto snap = f.app->session().authSnapshot();
  EXPECT_EQ(snap.accessToken, access);
  EXPECT_EQ(snap.refreshToken, refresh);
  EXPECT_EQ(snap.user.ID, 42);
  // Only the refresh token is written to the store; the access token stays in memory.
  EXPECT_EQ(f.stored("authenticatedSession").value_or(""), R"({"refresh_token":")" + refresh + "\"}");
  EXPECT_TRUE(log.contains("reconnect request source=mfa_success"));
  // There was no earlier session, so nothing was replaced.
  EXPECT_EQ(f.count("auth_session_replaced"), 0);

  // The signed-in user comes from the session, with no request.
  const auto before = f.server.request_count();
  json::Value user = f.call("GetLoggedInUserData");
  EXPECT_EQ(text(user, "id"), "42");
  EXPECT_EQ(f.server.request_count(), before);
  EXPECT_EQ(f.call("IsLoggedIn").as_string().value_or(""), "42");
}

// Signing in over an existing session emits one replacement event, and the socket reconnect is
// requested exactly once, not once per state change.
TEST(SignIn, PasswordSignInReplacingASessionStartsTheSocketOnce) {
  AuthOps f;
  // A falsy err in the result is success; the old session must exist before the sign-in replaces
  // it.
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("old"), f.token("old-refresh", 24h)).err);
  f.server.enqueue(jsonAnswer(200, f.loginReply(f.token("u42"), f.token("refresh", 24h))));
  text::LogCapture log;
  json::Value r = f.call("LoginWithEmail", {R"("ada@example.com")", R"("pw")"});
  EXPECT_EQ(status(r), 200);
  EXPECT_EQ(text(*r.get("response")->get("user"), "id"), "42");
  EXPECT_EQ(f.count("auth_session_replaced"), 1);
  int starts = 0;
  // Each matching line adds one (the bool converts to 0 or 1).
  for (const auto& l : log.lines()) starts += l.find("reconnect request source=login_success") != std::string::npos;
  EXPECT_EQ(starts, 1);
}

// The user signs out while the sign-in is still on the network: the answer
// that arrives afterwards does not sign them in again.
TEST(SignIn, SignInRacingAManualSignOutEndsSignedOut) {
  AuthOps f;
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("old"), f.token("old-refresh", 24h)).err);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  const std::string reply = f.loginReply(f.token("u42"), f.token("refresh", 24h));
  // The logout request answers 204 at once. Every other request blocks until release is set or 10s
  // pass, holding the sign-in answer back.
  f.server.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/v1/auth/logout") {
      ScriptedResponse done;
      done.status = 204;
      return done;
    }
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return jsonAnswer(200, reply);
  });
  json::Value login;
  // The sign-in runs on its own thread. Waiting for the first request ensures the sign-out happens
  // while that request is in flight.
  std::thread signIn([&] { login = f.call("LoginWithEmail", {R"("ada@example.com")", R"("pw")"}); });
  ASSERT_TRUE(f.server.wait_for_requests(1));
  EXPECT_TRUE(f.call("Logout").as_bool().value_or(false));
  {
    // release is set under the mutex before notifying, so the handler's wait predicate sees it.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  signIn.join();

  // Any status but 200; the exact lost-race answer is checked in a later test.
  EXPECT_NE(status(login), 200);
  expectNoSessionToken(login, "login");
  auto snap = f.app->session().authSnapshot();
  EXPECT_TRUE(snap.accessToken.empty() && snap.refreshToken.empty() && snap.user.ID == 0);
  EXPECT_EQ(f.store->size(), 0u);
  EXPECT_EQ(f.count("auth_logged_out"), 1);
  // Exactly one logout reaches the service, from the manual sign-out.
  EXPECT_EQ(f.requestsTo("/v1/auth/logout"), 1u);
}

TEST(SignedInUser, ProfileReads) {
  AuthOps f;
  // Signed out: no request at all.
  EXPECT_EQ(text(f.call("GetLoggedInUserData"), "id"), "0");
  // The default "x" tells an absent string from the empty string that means nobody is signed in.
  EXPECT_EQ(f.call("IsLoggedIn").as_string().value_or("x"), "");
  EXPECT_EQ(f.server.request_count(), 0u);

  // A restored session fetches the record once and keeps it.
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u7"), f.token("refresh", 24h)).err);
  // This answer is queued for the first profile read only; the second read below is served from
  // the kept record, which the single request to profile/me confirms.
  f.server.enqueue(jsonAnswer(200, R"({"id":"7","email":"g@example.com"})"));
  EXPECT_EQ(text(f.call("GetLoggedInUserData"), "id"), "7");
  EXPECT_EQ(text(f.call("GetLoggedInUserData"), "email"), "g@example.com");
  EXPECT_EQ(f.requestsTo("/v1/profile/me"), 1u);

  // Refused even after the transport's refresh: signed out as expired.
  f.server.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/v1/auth/refresh") return jsonAnswer(200, R"({"access_token":"fresh"})");
    return jsonAnswer(401, "{}");
  });
  EXPECT_EQ(text(f.call("RefreshLoggedInUserData"), "id"), "0");
  EXPECT_TRUE(f.app->session().authSnapshot().refreshToken.empty());
  EXPECT_EQ(f.count("auth_session_expired"), 1);
}

TEST(SignedInUser, ReadFinishingAfterSignOutReturnsNobody) {
  AuthOps f;
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u7"), f.token("refresh", 24h)).err);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Every request blocks until released, so the profile read stays in flight while the local state
  // is cleared.
  f.server.set_handler([&](const RecordedRequest&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return jsonAnswer(200, R"({"id":"7"})");
  });
  json::Value user;
  std::thread read([&] { user = f.call("GetLoggedInUserData"); });
  ASSERT_TRUE(f.server.wait_for_requests(1));
  // Clears local state directly, giving the reason and event name, while the read is still waiting
  // for its answer.
  f.app->session().clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  read.join();
  // The server answered id 7, but the read returns nobody and the session keeps no user.
  EXPECT_EQ(text(user, "id"), "0");
  EXPECT_EQ(f.app->session().authSnapshot().user.ID, 0);
}

TEST(SignOut, ClearsAtOnceThenTellsTheService) {
  AuthOps f;
  const std::string access = f.token("u7");
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(access, f.token("refresh", 24h)).err);
  // A 204 answer for the logout call.
  ScriptedResponse done;
  done.status = 204;
  f.server.enqueue(done);
  EXPECT_TRUE(f.call("Logout").as_bool().value_or(false));
  ASSERT_EQ(f.requestsTo("/v1/auth/logout"), 1u);
  // The logout request still carries the access token that was in use before the local state was
  // cleared.
  EXPECT_EQ(f.server.requests().back().header("Authorization").value_or(""), "Bearer " + access);
  EXPECT_EQ(f.store->size(), 0u);
  EXPECT_EQ(f.count("auth_logged_out"), 1);
  // Signed out already: the event still comes, no request is made.
  EXPECT_TRUE(f.call("Logout").as_bool().value_or(false));
  EXPECT_EQ(f.requestsTo("/v1/auth/logout"), 1u);
  EXPECT_EQ(f.count("auth_logged_out"), 2);
}

// A step-up token replaces the session only with the same user_id and sid and a boolean
// is_employee or is_admin of true. A changed acl_revision gives the reason
// employee_permissions_reconciled; otherwise the reason is admin_step_up.
TEST(AdminStepUp, OnlyTheSameEmployeeSessionMayReplaceTheToken) {
  struct Case {
    const char* name;
    const char* newClaims;  // claims of the step-up token, "" for none
    std::int64_t wantStatus;
    const char* wantError;
    const char* wantReason;  // of "auth_session_refreshed"; "" for none
  };
  const Case cases[] = {
      {"same session, same revision", R"("user_id":"9","sid":"s1","is_employee":true,"acl_revision":"3")", 200, "",
       "admin_step_up"},
      {"same session, new revision", R"("user_id":"9","sid":"s1","is_admin":true,"acl_revision":"4")", 200, "",
       "employee_permissions_reconciled"},
      {"another session", R"("user_id":"9","sid":"s2","is_employee":true)", 503, "Invalid verification session", ""},
      {"another user", R"("user_id":"8","sid":"s1","is_employee":true)", 503, "Invalid verification session", ""},
      {"not privileged", R"("user_id":"9","sid":"s1","is_employee":"true")", 503, "Invalid verification session", ""},
      {"no token", "", 503, "Verification did not return an updated session", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthOps f;
    // The signed-in token's claims: user 9, session s1, employee, revision 3.
    const std::string current =
        jwt(json::Value::raw(R"({"exp":4102444800,"user_id":"9","sid":"s1","is_employee":true,"acl_revision":"3"})"));
    ASSERT_FALSE(f.app->session().setAuthenticatedSession(current, f.token("refresh", 24h)).err);
    // Events are read here and again after the call; the second read is expected to hold only what
    // the step-up produced.
    f.events();
    const std::string next =
        *c.newClaims ? jwt(json::Value::raw(std::string(R"({"exp":4102444800,)") + c.newClaims + "}")) : "";
    f.server.enqueue(jsonAnswer(200, next.empty() ? R"({"ok":true})" : R"({"access_token":")" + next + "\"}"));
    json::Value r = f.call("MFARequest", {R"("admin-step-up/verify")", R"({"code":"1"})"});
    EXPECT_EQ(status(r), c.wantStatus);
    EXPECT_EQ(text(r, "error"), c.wantError);
    expectNoSessionToken(r, "result");
    // On any rejection the current token is kept unchanged.
    EXPECT_EQ(f.app->session().authSnapshot().accessToken, c.wantStatus == 200 ? next : current);
    auto ev = f.events();
    if (*c.wantReason) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].name, "auth_session_refreshed");
      EXPECT_EQ(ev[0].payload.value_or(""), std::string(R"({"reason":")") + c.wantReason + "\"}");
    } else {
      EXPECT_TRUE(ev.empty());
    }
  }
}

// A sign-in that loses to a sign-out while its request is on the network is
// not a credential-store failure: it says the session changed, the user
// stays signed out, and the store keeps nothing. A real store failure keeps
// its own answer.
TEST(SignInResults, LostRaceAnswersItsOwnTextNotAStoreFailure) {
  // For race cases a sign-out thread waits until the request reaches the handler, clears the
  // session, and only then lets the answer through. The other cases answer at once with store
  // writes failing.
  struct Case {
    const char* name;
    const char* op;
    bool race;  // a sign-out while the answer is held back
    std::int64_t wantStatus;
    const char* wantError;
    const char* wantCode;
  };
  const std::string changed = "Your session changed while you were signing in. Please sign in again.";
  const Case cases[] = {
      {"password sign-in, signed out meanwhile", "LoginWithEmail", true, 409, changed.c_str(), "<absent>"},
      {"second factor, signed out meanwhile", "CompleteTFA", true, 409, changed.c_str(), "<absent>"},
      {"login.verify, signed out meanwhile", "MFARequest", true, 409, changed.c_str(), "<absent>"},
      {"password sign-in, store refused", "LoginWithEmail", false, 500,
       "could not securely store the authenticated session", "AUTH_SESSION_UNAVAILABLE"},
      {"second factor, store refused", "CompleteTFA", false, 500, "could not securely store the authenticated session",
       "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text::LogCapture log;
    AuthOps f;
    const std::string access = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.YQ";
    const std::string refresh = f.token("refresh", 24h);
    const std::string op = c.op;
    const std::string body = op == "CompleteTFA"
                                 ? R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"("})"
                                 : f.loginReply(access, refresh);
    std::mutex mu;
    std::condition_variable cv;
    // Non-race cases start with answer set, so the handler never waits.
    bool arrived = false, answer = !c.race;
    f.server.set_handler([&](const RecordedRequest&) {
      std::unique_lock lock(mu);
      arrived = true;
      cv.notify_all();
      cv.wait_for(lock, 15s, [&] { return answer; });
      return jsonAnswer(200, body);
    });
    if (!c.race) f.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
    std::thread signOut;
    if (c.race) {
      signOut = std::thread([&] {
        std::unique_lock lock(mu);
        // If the request never arrives within 15s the thread ends without signing out.
        if (!cv.wait_for(lock, 15s, [&] { return arrived; })) return;
        // The mutex is released during the clear so the handler's lock is not held across it, then
        // retaken to set answer.
        lock.unlock();
        f.app->session().clearLocalAuthStateForGeneration("test_sign_out", "");
        lock.lock();
        answer = true;
        cv.notify_all();
      });
    }
    json::Value r;
    if (op == "LoginWithEmail") r = f.call(op, {R"("ada@example.com")", R"("pw")"});
    if (op == "CompleteTFA") r = f.call(op, {R"("tfa-1")", R"("123456")", "true"});
    if (op == "MFARequest") r = f.call(op, {R"("login.verify")", R"({"tfa_token":"tfa-1","code":"1"})"});
    // Joined only after the call returns, since the answer waits on this thread.
    if (signOut.joinable()) signOut.join();
    EXPECT_EQ(status(r), c.wantStatus);
    EXPECT_EQ(text(r, "error"), c.wantError);
    EXPECT_EQ(text(r, "code"), c.wantCode);
    expectNoSessionToken(r, "result");
    EXPECT_EQ(f.app->session().authSnapshot().accessToken, "");
    // "persistence failed" is logged only for the real store failure, never for a lost race.
    EXPECT_EQ(log.contains("persistence failed"), !c.race) << ::testing::PrintToString(log.lines());
  }
}

}  // namespace
}  // namespace tv::app
