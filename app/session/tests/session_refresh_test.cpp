// The access-token source and the 401 hook against a loopback account
// service: one refresh at a time, what each refresh outcome does to the
// session, and that a refusal of an earlier session's token never touches a
// newer session.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/session_test_support.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

std::string refreshReply(std::string_view access, std::string_view refresh = "") {
  std::string out;
  EXPECT_FALSE(json::encode(json::Value::record({{"access_token", access}, {"refresh_token", refresh}}), out));
  return out;
}

// Starts with an access token that expired five seconds ago and a refresh token good for a day, so
// each of the twenty GetAccessToken calls must go through the refresh path; the test then checks
// they all get the one refreshed token.
TEST(AccessToken, TwentyConcurrentCallersShareOneRefresh) {
  SessionFixture f;
  const std::string fresh = f.token("u1");
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -5s), f.token("refresh", 24h)).err);
  // The refresh answers only once every caller is waiting, so none can slip
  // in after it and take the fast path.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Only the refresh endpoint answers usefully, and it holds its reply until release is set; the
  // ten-second bound lets a broken run end instead of hanging.
  f.server.set_handler([&](const RecordedRequest& r) {
    if (r.path != "/v1/auth/refresh") return jsonAnswer(404, "{}");
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return jsonAnswer(200, refreshReply(fresh));
  });

  constexpr int kCallers = 20;
  std::vector<std::string> got(kCallers);
  // Raised just before each thread calls GetAccessToken, so the main thread can tell when every
  // caller has been launched.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      started.fetch_add(1);
      got[i] = f.app->session().GetAccessToken();
    });
  }
  // Waiting for the first refresh request proves some caller is already inside the refresh before
  // the others are counted and the reply is let go.
  ASSERT_TRUE(f.server.wait_for_requests(1));
  while (started.load() < kCallers) std::this_thread::yield();
  {
    // Set under the handler's mutex so its wait predicate sees the change and cannot miss the
    // notify that follows.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();

  // Twenty callers, one refresh request: the rest waited for that refresh and took its result, and
  // none of them counted as an expired session.
  EXPECT_EQ(f.requestsTo("/v1/auth/refresh"), 1u);
  for (const std::string& g : got) EXPECT_EQ(g, fresh);
  EXPECT_EQ(f.app->session().authSnapshot().accessToken, fresh);
  EXPECT_EQ(f.count("auth_session_expired"), 0);
}

// Each case builds one starting session, scripts at most one refresh reply and makes one
// GetAccessToken call, then checks the returned token, whether the session was cleared, the clear
// reason logged and the expiry event. For example, "refused with 401 signs out" returns "", logs
// "clearLocalAuthState reason=refresh_status_401" and emits one auth_session_expired, while a 503
// reply returns "" but keeps the old refresh token in memory and in the store.
TEST(AccessToken, RefreshOutcomes) {
  // signedIn: expired access, refresh valid for a day; expiredRefresh: both expired;
  // opaqueRefresh: a refresh string that is not a token f.token made; accessOnly: no refresh
  // token; userOnly: only a user record; signedOut: nothing installed.
  enum class Start { signedIn, expiredRefresh, opaqueRefresh, accessOnly, userOnly, signedOut };
  struct Case {
    const char* name;
    Start start;
    int status;                // refresh reply status (0: no reply expected)
    bool replyHasAccess;       // 200 with a new access token
    bool replyRotatesRefresh;  // 200 with a new refresh token
    // Makes credential store writes fail, which only matters when a 200 reply rotates the refresh
    // token and it has to be saved.
    bool failPersist;
    bool wantToken;
    bool wantSignedOut;
    const char* wantReason;  // the clear's reason, when signed out
    bool wantExpiredEvent;
  };
  const Case cases[] = {
      {"refresh answered 200", Start::signedIn, 200, true, false, false, true, false, "", false},
      {"rotated refresh token is persisted", Start::signedIn, 200, true, true, false, true, false, "", false},
      {"rotated refresh token cannot be stored", Start::signedIn, 200, true, true, true, false, true,
       "refresh_session_persistence_failed", true},
      {"reply without access token keeps the session", Start::signedIn, 200, false, false, false, false, false, "",
       false},
      {"refused with 401 signs out", Start::signedIn, 401, false, false, false, false, true, "refresh_status_401",
       true},
      {"refused with 400 signs out", Start::signedIn, 400, false, false, false, false, true, "refresh_status_400",
       true},
      {"server trouble keeps the session", Start::signedIn, 503, false, false, false, false, false, "", false},
      {"expired refresh token", Start::expiredRefresh, 0, false, false, false, false, true, "refresh_token_expired",
       true},
      {"opaque refresh token counts as expired", Start::opaqueRefresh, 0, false, false, false, false, true,
       "refresh_token_expired", true},
      {"no refresh token", Start::accessOnly, 0, false, false, false, false, true,
       "access_token_expired_no_refresh", true},
      {"only a user record left", Start::userOnly, 0, false, false, false, false, true,
       "access_token_expired_no_refresh", true},
      {"signed out", Start::signedOut, 0, false, false, false, false, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps the server queue, store contents, clock and delivered events
    // of one case out of the next.
    SessionFixture f;
    const std::string fresh = f.token("u1");
    // The rotated token is given a different lifetime from the old one so the two strings differ
    // and the snapshot can tell which one was kept.
    const std::string rotated = f.token("refresh-2", 48h);
    const std::string oldRefresh = f.token("refresh", 24h);
    switch (c.start) {
      case Start::signedIn:
        // The access token expired a second ago, so GetAccessToken cannot take it as it is and has
        // to try the refresh.
        ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -1s), oldRefresh).err);
        break;
      case Start::expiredRefresh:
        ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -1s), f.token("refresh", -1s)).err);
        break;
      case Start::opaqueRefresh:
        ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -1s), "opaque-refresh").err);
        break;
      case Start::accessOnly:
        ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -1s), "").err);
        break;
      case Start::userOnly: {
        auth::User u;
        u.ID = 7;
        // A user record with ID 7 but no tokens; the table expects this to be treated like a
        // session with no refresh token.
        ASSERT_FALSE(f.app->session().setAuthenticatedSession("", "", &u).err);
        break;
      }
      case Start::signedOut:
        break;
    }
    // Only cases that expect a request get a scripted reply; a 200 carries the fresh access token
    // and the rotated refresh token when the case asks for them, and any other status carries a
    // plain details body.
    if (c.status != 0) {
      f.server.enqueue(jsonAnswer(c.status, c.status == 200 ? refreshReply(c.replyHasAccess ? fresh : "",
                                                                           c.replyRotatesRefresh ? rotated : "")
                                                            : R"({"details":"nope"})"));
    }
    // Set after the install so the starting session was stored normally and only the refresh's own
    // write fails.
    if (c.failPersist) f.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
    // Started after setup, so the captured lines come from the single GetAccessToken call below.
    text::LogCapture log;

    const std::string got = f.app->session().GetAccessToken();

    // The expired, opaque, missing-refresh and signed-out starts are settled without any network
    // request.
    EXPECT_EQ(f.requestsTo("/v1/auth/refresh"), c.status != 0 ? 1u : 0u);
    EXPECT_EQ(got, c.wantToken ? fresh : "");
    auto snap = f.app->session().authSnapshot();
    if (c.wantSignedOut) {
      // Signed out means every in-memory piece is empty and the stored session entry has been
      // removed.
      EXPECT_TRUE(snap.accessToken.empty() && snap.refreshToken.empty() && snap.user.ID == 0);
      EXPECT_FALSE(f.stored("authenticatedSession").has_value());
    } else {
      // A kept session holds the rotated token only when the reply carried one; the stored entry
      // is JSON holding only the refresh token, so the access token is never written.
      EXPECT_EQ(snap.refreshToken, c.replyRotatesRefresh ? rotated : oldRefresh);
      EXPECT_EQ(f.stored("authenticatedSession").value_or(""),
                std::string(R"({"refresh_token":")") + snap.refreshToken + "\"}");
    }
    // Cases with an empty reason, such as the one that starts signed out, skip the log check.
    if (*c.wantReason != '\0') {
      EXPECT_TRUE(log.contains(std::string("clearLocalAuthState reason=") + c.wantReason)) << c.wantReason;
    }
    auto ev = f.events();
    const auto expired = std::count_if(ev.begin(), ev.end(), [](const auto& e) { return e.name == "auth_session_expired"; });
    EXPECT_EQ(expired, c.wantExpiredEvent ? 1 : 0);
    // Refreshes of the access-token source are not reported to the front end.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const auto& e) { return e.name == "auth_session_refreshed"; }), 0);
    // Nothing of a token ever reaches the log.
    for (const std::string& line : log.lines()) {
      // Each log line is searched for the full token strings, so neither the new access token nor
      // the old refresh token may appear anywhere in the output.
      EXPECT_EQ(line.find(fresh), std::string::npos) << line;
      EXPECT_EQ(line.find(oldRefresh), std::string::npos) << line;
    }
    if (c.wantSignedOut) {
      // Once signed out, the next call stays quiet.
      EXPECT_EQ(f.app->session().GetAccessToken(), "");
      EXPECT_EQ(f.count("auth_session_expired"), c.wantExpiredEvent ? 1 : 0);
    }
  }
}

// A ten-minute token is returned straight away; moving the fixture's clock eleven minutes on makes
// the same token count as expired, so the next call refreshes and returns "next".
TEST(AccessToken, ValidTokenNeedsNoRefresh) {
  SessionFixture f;
  const std::string access = f.token("u1", 10min);
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(access, f.token("refresh", 24h)).err);
  EXPECT_EQ(f.app->session().GetAccessToken(), access);
  // The claim is read against the App's clock: past the expiry it refreshes.
  f.server.enqueue(jsonAnswer(200, refreshReply("next")));
  f.clock.advance(11min);
  EXPECT_EQ(f.app->session().GetAccessToken(), "next");
  EXPECT_EQ(f.requestsTo("/v1/auth/refresh"), 1u);
}

// The refresh reply is held while a manual sign-out clears the session; when the reply then
// arrives with new tokens, the caller gets "", nothing is stored and only the logout event is
// raised.
TEST(AccessToken, SignOutDuringRefreshDropsItsResult) {
  SessionFixture f;
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -1s), f.token("refresh", 24h)).err);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  f.server.set_handler([&](const RecordedRequest&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return jsonAnswer(200, refreshReply(f.token("u1"), f.token("refresh-2", 48h)));
  });
  std::string got = "unset";
  std::thread caller([&] { got = f.app->session().GetAccessToken(); });
  // Makes sure the clear happens while the refresh request is already at the server, not before it
  // starts.
  ASSERT_TRUE(f.server.wait_for_requests(1));
  f.app->session().clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  caller.join();
  EXPECT_EQ(got, "");
  auto snap = f.app->session().authSnapshot();
  EXPECT_TRUE(snap.accessToken.empty() && snap.refreshToken.empty());
  // An empty store shows the reply's rotated refresh token was dropped rather than written after
  // the sign-out.
  EXPECT_EQ(f.store->size(), 0u);
  EXPECT_EQ(f.count("auth_logged_out"), 1);
  EXPECT_EQ(f.count("auth_session_expired"), 0);
}

// The 401 hook, called as the transport calls it.
TEST(UnauthorizedHook, Outcomes) {
  // current is the token in force, replacedThisGeneration is this session's first token that a
  // refresh already replaced, earlierSession belongs to the previous install, unknown was never
  // handed out, and empty is whitespace only.
  enum class Rejected { current, replacedThisGeneration, earlierSession, unknown, empty };
  struct Case {
    const char* name;
    Rejected rejected;
    bool currentStillValid;  // the stored access token is valid (another refresh replaced it)
    bool refreshValid;
    int status;  // refresh reply status, 0: no request expected
    bool failPersist;
    const char* wantErr;  // empty: a token comes back
    bool wantNewToken;    // the refresh's token (otherwise the current one)
    bool wantSignedOut;
    const char* wantReason;
    bool wantRefreshedEvent;
  };
  // For example, "token already replaced" passes the first token while the current one is still
  // valid: the hook returns the current token with no request and the table still expects one
  // auth_session_refreshed event. An earlier session's token gets the "session changed" error even
  // when the current token has expired and a refresh would succeed.
  const Case cases[] = {
      {"current token refused: refresh", Rejected::current, false, true, 200, false, "", true, false, "", true},
      {"token already replaced: the current one, no request", Rejected::replacedThisGeneration, true, true, 0, false,
       "", false, false, "", true},
      {"earlier session's token: nothing happens", Rejected::earlierSession, true, true, 0, false,
       "signed-in session changed during refresh", false, false, "", false},
      {"earlier session's token while the new one is expired", Rejected::earlierSession, false, true, 0, false,
       "signed-in session changed during refresh", false, false, "", false},
      {"a token nobody handed out", Rejected::unknown, false, true, 0, false,
       "signed-in session changed during refresh", false, false, "", false},
      {"empty token", Rejected::empty, false, true, 0, false, "rejected access token is empty", false, false, "",
       false},
      {"no valid refresh token", Rejected::current, false, false, 0, false, "refresh token is unavailable or expired",
       false, true, "api_unauthorized_no_valid_refresh", false},
      {"refresh refused", Rejected::current, false, true, 403, false, "authentication failed: status 403", false,
       true, "api_unauthorized_refresh_status_403", false},
      {"refresh server trouble keeps the session", Rejected::current, false, true, 502, false,
       "authentication failed: status 502", false, false, "", false},
      {"rotated refresh token cannot be stored", Rejected::current, false, true, 200, true,
       "persist refreshed session: store authenticated session: keyring locked", false, true,
       "api_unauthorized_refresh_persistence_failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    const std::string earlier = f.token("u0", 1h);
    const std::string first = f.token("u1", -1s);
    const std::string current = f.token("u1-current", 1h);
    // Two hours go by in most cases, so a 90-minute refresh token has expired by then while a
    // one-day token has not; that difference drives the "no valid refresh token" case.
    const std::string refresh = f.token("refresh", c.refreshValid ? 24h : 90min);
    // An earlier session, then this one whose first token a refresh replaced.
    ASSERT_FALSE(f.app->session().setAuthenticatedSession(earlier, f.token("refresh-0", 24h)).err);
    // The second install makes the earlier token belong to an older generation than the session
    // under test.
    ASSERT_FALSE(f.app->session().setAuthenticatedSession(first, refresh).err);
    f.server.enqueue(jsonAnswer(200, refreshReply(current)));
    // This first refresh replaces the expired token, so first becomes a replaced token of the
    // current generation and current the one in force.
    ASSERT_EQ(f.app->session().GetAccessToken(), current);
    // Two hours on, the current token (and a short refresh token) expired.
    if (!c.currentStillValid) f.clock.advance(2h);
    const std::string fresh = f.token("u1-fresh", 1h);
    // The setup already made one refresh request; only the difference after the hook call is
    // compared.
    const auto beforeRequests = f.requestsTo("/v1/auth/refresh");
    // Captured to show that a hook call which keeps the session leaves the generation unchanged.
    const auto generation = f.app->session().currentAuthGeneration();
    if (c.status != 0) {
      // In the persistence case the 200 reply rotates the refresh token to "rotated", so the hook
      // has to write to the store, and that write fails.
      f.server.enqueue(jsonAnswer(c.status, c.status == 200 ? refreshReply(fresh, c.failPersist ? "rotated" : "")
                                                            : R"({"details":"no"})"));
    }
    if (c.failPersist) f.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
    std::string rejected;
    switch (c.rejected) {
      case Rejected::current: rejected = current; break;
      case Rejected::replacedThisGeneration: rejected = first; break;
      case Rejected::earlierSession: rejected = earlier; break;
      case Rejected::unknown: rejected = "someone-elses"; break;
      case Rejected::empty: rejected = "  "; break;
    }
    f.events();
    text::LogCapture log;

    // Called directly with a background context, the way the transport calls it after a 401.
    RefreshResult r = f.app->session().refreshAccessTokenAfterUnauthorized(Context::background(), rejected);

    EXPECT_EQ(f.requestsTo("/v1/auth/refresh") - beforeRequests, c.status != 0 ? 1u : 0u);
    // The exact error text is part of the contract: an empty message means a token came back.
    EXPECT_EQ(r.err.message(), c.wantErr);
    if (*c.wantErr == '\0') {
      EXPECT_EQ(r.token, c.wantNewToken ? fresh : current);
    } else {
      EXPECT_EQ(r.token, "");
    }
    auto snap = f.app->session().authSnapshot();
    if (c.wantSignedOut) {
      EXPECT_TRUE(snap.accessToken.empty() && snap.refreshToken.empty());
      EXPECT_TRUE(log.contains(std::string("clearLocalAuthState reason=") + c.wantReason));
      EXPECT_EQ(f.count("auth_session_expired"), 1);
    } else {
      // A kept session still has the same generation and refresh token; only the access token may
      // have moved to the fresh one.
      EXPECT_EQ(f.app->session().currentAuthGeneration(), generation);
      EXPECT_EQ(snap.refreshToken, refresh);
      EXPECT_EQ(snap.accessToken, c.wantNewToken ? fresh : current);
      EXPECT_FALSE(log.contains("clearLocalAuthState"));
      EXPECT_EQ(f.count("auth_session_expired"), 0);
    }
    EXPECT_EQ(f.count("auth_session_refreshed"), c.wantRefreshedEvent ? 1 : 0);
    // The "status=ok" line is logged exactly when the hook got a new token from the server.
    EXPECT_EQ(log.contains("access_token_refresh trigger=api_401 status=ok"), c.wantNewToken);
  }
}

// The shared API client as NewApp wires it: ten GETs refused with 401 at
// once cause one refresh, and each is replayed once with the new token,
// carrying the identity headers and the trusted-device cookie both times.
TEST(RefreshAndReplay, ConcurrentUnauthorizedGetsShareOneRefreshAndReplayOnce) {
  SessionFixture f;
  const std::string stale = f.token("u1", 1h);
  const std::string fresh = f.token("u1-fresh", 2h);
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(stale, f.token("refresh", 24h)).err);
  std::atomic<int> refusals{0};
  std::mutex mu;
  std::condition_variable cv;
  f.server.set_handler([&](const RecordedRequest& r) {
    // The device endpoint sets the trusted_device cookie that every later profile request, first
    // try and replay, must carry.
    if (r.path == "/v1/device") {
      return jsonAnswer(200, "{}", {{"Set-Cookie", "trusted_device=device-1; Path=/; Secure; HttpOnly"}});
    }
    if (r.path == "/v1/auth/refresh") return jsonAnswer(200, refreshReply(fresh));
    const std::string auth = r.header("Authorization").value_or("");
    if (auth == "Bearer " + fresh) return jsonAnswer(200, R"({"id":"42"})");
    // Every first attempt is refused only once all ten arrived, so the
    // refreshes really overlap.
    std::unique_lock lock(mu);
    refusals.fetch_add(1);
    cv.notify_all();
    // Each first attempt waits until all ten have arrived before it is refused, so the ten 401s
    // reach the client together and their refresh attempts overlap.
    cv.wait_for(lock, 10s, [&] { return refusals.load() >= 10; });
    return jsonAnswer(401, R"({"details":"expired"})");
  });
  {
    net::Request device;
    device.method = "GET";
    device.url = f.base() + "/v1/device";
    // Sent through the same shared client first, so its cookie jar holds the device cookie before
    // the profile requests start.
    net::HttpResult r = f.api->send(Context::background(), device);
    ASSERT_FALSE(r.err) << r.err.message();
    r.response.close();
  }

  constexpr int kCallers = 10;
  std::vector<int> statuses(kCallers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      net::Request req;
      req.method = "GET";
      req.url = f.base() + "/v1/profile/me";
      // Every thread sends the stale token itself; only the replay can carry the fresh one.
      req.headers.set("Authorization", "Bearer " + stale);
      net::HttpResult r = f.api->send(Context::background(), req);
      // A transport error leaves this thread's status at 0, which fails the check that every
      // status is 200.
      if (r.err) return;
      statuses[i] = r.response.status;
      r.response.close();
    });
  }
  for (auto& t : threads) t.join();

  for (int s : statuses) EXPECT_EQ(s, 200);
  // Ten refusals, one refresh: the other nine waited and used its result.
  EXPECT_EQ(f.requestsTo("/v1/auth/refresh"), 1u);
  int firsts = 0, replays = 0;
  // Every profile request, first try or replay, is checked for the identity version header and the
  // device cookie.
  for (const RecordedRequest& r : f.server.requests()) {
    if (r.path != "/v1/profile/me") continue;
    const std::string auth = r.header("Authorization").value_or("");
    if (auth == "Bearer " + stale) ++firsts;
    if (auth == "Bearer " + fresh) ++replays;
    EXPECT_EQ(r.header("X-Tromvale-Identity-Version").value_or(""), "2");
    EXPECT_EQ(r.header("Cookie").value_or(""), "trusted_device=device-1");
  }
  // Ten first tries with the stale token and ten replays with the fresh one, so no request was
  // replayed twice or left out.
  EXPECT_EQ(firsts, kCallers);
  EXPECT_EQ(replays, kCallers);
  EXPECT_EQ(f.app->session().authSnapshot().accessToken, fresh);
}

// A request of the previous user that is refused after a new user signed in
// is neither replayed with the new user's token nor signs the new user out.
TEST(RefreshAndReplay, LateRefusalOfAnEarlierSessionLeavesTheNewOneAlone) {
  SessionFixture f;
  const std::string oldToken = f.token("old-user", 1h);
  const std::string newToken = f.token("new-user", 1h);
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(oldToken, f.token("old-refresh", 24h)).err);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // A refresh would return a token for "nobody", so any refresh request would show up in the
  // request count; other requests are held until release and then refused with 401.
  f.server.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/v1/auth/refresh") return jsonAnswer(200, refreshReply(f.token("nobody", 1h)));
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return jsonAnswer(401, "{}");
  });
  int status = 0;
  std::thread old([&] {
    net::Request req;
    req.method = "GET";
    req.url = f.base() + "/v1/profile/me";
    req.headers.set("Authorization", "Bearer " + oldToken);
    net::HttpResult r = f.api->send(Context::background(), req);
    if (!r.err) {
      status = r.response.status;
      r.response.close();
    }
  });
  // The old user's request is already held at the server when the new session is installed below.
  ASSERT_TRUE(f.server.wait_for_requests(1));
  const auto install = f.app->session().setAuthenticatedSession(newToken, f.token("new-refresh", 24h));
  ASSERT_FALSE(install.err);
  f.events();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  old.join();

  EXPECT_EQ(status, 401);
  // The single request is the old user's original one: the refusal caused neither a refresh call
  // nor a replay.
  EXPECT_EQ(f.server.request_count(), 1u);  // no refresh, no replay
  // The new session keeps its generation, token and stored entry, and no expiry or refresh event
  // was raised for it.
  EXPECT_EQ(f.app->session().currentAuthGeneration(), install.generation);
  EXPECT_EQ(f.app->session().authSnapshot().accessToken, newToken);
  EXPECT_TRUE(f.stored("authenticatedSession").has_value());
  EXPECT_EQ(f.count("auth_session_expired"), 0);
  EXPECT_EQ(f.count("auth_session_refreshed"), 0);
}

}  // namespace
}  // namespace tv::app
