/*
 * Tests how the session keeps its credentials in a credential store: installing and replacing
 * sessions, clears tied to a generation, loading and legacy migration at start-up, the write at
 * quit, and races between sign-in, sign-out and competing installs. Each test builds a SessionApp,
 * an App on a headless desktop with an in-memory store and a fake clock, drives App::session() and
 * compares three views: authSnapshot() for memory, stored() for the store and the desktop's
 * delivered events, plus captured log lines. Each install and each clear moves the session to a
 * new generation, and a clear given an older generation leaves the session alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app {
namespace {

using platform::HeadlessDesktop;
using platform::MemoryCredentialStore;

// The service name under which every entry is read and written; the keys used are
// authenticatedSession and the legacy secretRefreshToken and secretAccessToken.
constexpr std::string_view kSvc = "TromvaleMeetings";

// An App on a running headless desktop with an in-memory credential store.
struct SessionApp {
  // Handed to the App through its options, so tests can move the time the session judges tokens
  // by.
  FakeClock clock;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::unique_ptr<App> app;
  HeadlessDesktop desktop;
  SessionApp() {
    App::Options o;
    o.clock = &clock;
    o.credentials = store;
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
  }
  // Stops the desktop before the members are torn down.
  ~SessionApp() { desktop.stop(); }
  // Syncs first so events the session has queued are delivered before the list is read; the race
  // test reads from an offset, taking the list to keep earlier events.
  std::vector<HeadlessDesktop::Event> events() {
    EXPECT_TRUE(desktop.sync());
    return desktop.delivered();
  }
  int count(std::string_view name) {
    auto ev = events();
    return static_cast<int>(std::count_if(ev.begin(), ev.end(), [&](const auto& e) { return e.name == name; }));
  }
  std::optional<std::string> stored(std::string_view key) { return store->peek(kSvc, key); }
};

// Counts matching lines rather than testing for presence, so a step logged twice shows up as 2 and
// a check for 1 proves it ran once.
int countLines(const text::LogCapture& log, std::string_view needle) {
  auto lines = log.lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

TEST(SessionStore, SecondInstallReplacesTheFirstOnce) {
  SessionApp s;
  text::LogCapture log;
  const auto g0 = s.app->session().currentAuthGeneration();
  auth::User u;
  u.ID = 42;
  // The first install has nothing to replace, so it raises no replaced event and stops no
  // transports; the tokens carry surrounding whitespace.
  auto first = s.app->session().setAuthenticatedSession(" a1 ", " r1\n", &u);
  EXPECT_FALSE(first.err);
  EXPECT_EQ(s.app->session().signedInUserID(), 42);
  EXPECT_EQ(s.count("auth_session_replaced"), 0);
  EXPECT_EQ(countLines(log, "session transports stopped"), 0);
  auto second = s.app->session().setAuthenticatedSession("a2", "r2");
  EXPECT_FALSE(second.err);
  // Each install moves the generation on by one, so two installs after g0 give g0 + 2.
  EXPECT_EQ(second.generation, g0 + 2);
  EXPECT_EQ(s.app->session().currentAuthGeneration(), g0 + 2);
  auto ev = s.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "auth_session_replaced");
  EXPECT_EQ(ev[0].payload.value_or(""), R"({"reason":"authenticated_session_replaced"})");
  EXPECT_EQ(countLines(log, "session transports stopped reason=authenticated_session_replaced"), 1);
  EXPECT_EQ(countLines(log, "user session caches reset reason=authenticated_session_replaced"), 1);
  auto snap = s.app->session().authSnapshot();
  EXPECT_EQ(snap.accessToken, "a2");
  EXPECT_EQ(snap.refreshToken, "r2");
  // Without a record the first user's record is not carried over: the
  // replacement emptied it.
  EXPECT_EQ(snap.user.ID, 0);
  EXPECT_EQ(s.app->session().signedInUserID(), 0);
  EXPECT_EQ(s.stored("authenticatedSession").value_or(""), R"({"refresh_token":"r2"})");
  // A third session with a user, then a sign-out: the ID follows each.
  u.ID = 43;
  ASSERT_FALSE(s.app->session().setAuthenticatedSession("a3", "r3", &u).err);
  EXPECT_EQ(s.app->session().signedInUserID(), 43);
  // Passing no generation clears whatever session is current; the user ID drops back to 0.
  s.app->session().clearLocalAuthStateForGeneration("sign_out", "", std::nullopt);
  EXPECT_EQ(s.app->session().signedInUserID(), 0);
}

TEST(SessionStore, ClearWithAnOlderGenerationChangesNothing) {
  SessionApp s;
  auto install = s.app->session().setAuthenticatedSession("a1", "r1");
  ASSERT_FALSE(install.err);
  text::LogCapture log;
  // The generation passed is one behind the current one, so the clear is ignored: no log line, no
  // event, and the store keeps the entry.
  s.app->session().clearLocalAuthStateForGeneration("profile_unauthorized", "auth_session_expired", install.generation - 1);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(s.events().size(), 0u);
  EXPECT_EQ(s.app->session().currentAuthGeneration(), install.generation);
  EXPECT_EQ(s.app->session().authSnapshot().refreshToken, "r1");
  EXPECT_TRUE(s.stored("authenticatedSession").has_value());
  EXPECT_EQ(s.store->calls(MemoryCredentialStore::Op::remove), 2);  // only the install's legacy deletes
}

// Every clear moves the generation on, stops transports, resets caches, logs had_session and
// empties the store; only the event depends on the case. For example, manual_logout raises
// auth_logged_out even when already signed out, while a second refresh_token_expired stays silent,
// and a blank or empty event name raises nothing.
TEST(SessionStore, ClearEventsByReasonAndPriorState) {
  struct Case {
    const char* name;
    bool signedIn;
    const char* reason;
    const char* event;
    bool wantEvent;
  };
  const Case cases[] = {
      {"sign-out while signed in", true, "manual_logout", "auth_logged_out", true},
      {"sign-out while signed out still tells the front end", false, "manual_logout", "auth_logged_out", true},
      {"expiry while signed in", true, "refresh_token_expired", "auth_session_expired", true},
      {"repeated expiry is silent", false, "refresh_token_expired", "auth_session_expired", false},
      {"a blank event name emits nothing", true, "login_session_persistence_failed", "  ", false},
      {"no event", true, "login_session_persistence_failed", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionApp s;
    // The legacy access entry is written before the install and the legacy refresh entry after it,
    // so a legacy entry is still present at the clear and the empty store proves the clear removes
    // it.
    s.store->write(kSvc, "secretAccessToken", "old-access");
    if (c.signedIn) {
      ASSERT_FALSE(s.app->session().setAuthenticatedSession("a", "r").err);
    }
    s.store->write(kSvc, "secretRefreshToken", "legacy");
    const auto before = s.app->session().currentAuthGeneration();
    text::LogCapture log;
    s.app->session().clearLocalAuthStateForGeneration(c.reason, c.event);
    EXPECT_EQ(s.app->session().currentAuthGeneration(), before + 1);
    EXPECT_EQ(countLines(log, std::string("session transports stopped reason=") + c.reason), 1);
    EXPECT_EQ(countLines(log, std::string("user session caches reset reason=") + c.reason), 1);
    EXPECT_TRUE(log.contains(std::string("[online-ws] clearLocalAuthState reason=") + c.reason +
                             " had_session=" + (c.signedIn ? "true" : "false") + " current_conn=nil"));
    EXPECT_EQ(s.store->size(), 0u);
    auto snap = s.app->session().authSnapshot();
    EXPECT_TRUE(snap.accessToken.empty() && snap.refreshToken.empty() && snap.tfaSession.empty());
    auto ev = s.events();
    if (c.wantEvent) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].name, c.event);
      EXPECT_EQ(ev[0].payload.value_or(""), std::string(R"({"reason":")") + c.reason + "\"}");
    } else {
      EXPECT_TRUE(ev.empty());
    }
  }
}

TEST(SessionStore, PersistenceFailureKeepsTheSessionInMemoryAndReportsIt) {
  SessionApp s;
  s.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
  // With every write failing, the install returns an error that is not the superseded error, yet
  // the session stays in memory until the caller clears it.
  auto r = s.app->session().setAuthenticatedSession("a", "r");
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.is(sessionSupersededError()));
  EXPECT_EQ(r.err.message().rfind("store authenticated session: ", 0), 0u) << r.err.message();
  EXPECT_EQ(s.app->session().authSnapshot().refreshToken, "r");
  // The caller clears with the generation it was given.
  s.app->session().clearLocalAuthStateForGeneration("login_session_persistence_failed", "", r.generation);
  EXPECT_TRUE(s.app->session().authSnapshot().refreshToken.empty());
  EXPECT_TRUE(s.events().empty());
}

// Each case writes a session entry, a legacy refresh entry, or both, plus a legacy access entry,
// then loads once. For example, "legacy only" reads " old\n" as "old", writes it as a new session
// entry and deletes the legacy one; an entry with an empty refresh token stops loading and leaves
// the legacy entry in place.
TEST(SessionStore, LoadingAtStartUp) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    std::optional<std::string> legacy;
    std::string wantToken;
    std::optional<std::string> wantSession;  // the entry afterwards
    bool wantLegacyGone;
    bool wantInvalidLine;
  };
  const Case cases[] = {
      {"session entry", R"({"refresh_token":" r1 "})", std::nullopt, "r1", R"({"refresh_token":" r1 "})", true,
       false},
      {"session entry wins over legacy", R"({"refresh_token":"r1"})", "old", "r1", R"({"refresh_token":"r1"})",
       false, false},
      {"empty session entry ends loading", R"({"refresh_token":""})", "old", "", R"({"refresh_token":""})", false,
       false},
      {"legacy only is migrated then deleted", std::nullopt, " old\n", "old", R"({"refresh_token":"old"})", true,
       false},
      {"unreadable session falls back to legacy", "not json", "old", "old", R"({"refresh_token":"old"})", true,
       true},
      {"trailing data is unreadable", R"({"refresh_token":"r1"} {})", std::nullopt, "", R"({"refresh_token":"r1"} {})",
       true, true},
      {"nothing stored", std::nullopt, std::nullopt, "", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionApp s;
    if (c.session) s.store->write(kSvc, "authenticatedSession", *c.session);
    if (c.legacy) s.store->write(kSvc, "secretRefreshToken", *c.legacy);
    s.store->write(kSvc, "secretAccessToken", "a");
    text::LogCapture log;
    s.app->session().loadSecretTokens();
    auto snap = s.app->session().authSnapshot();
    EXPECT_EQ(snap.refreshToken, c.wantToken);
    // The access token is never restored at start-up, whatever the store holds.
    EXPECT_TRUE(snap.accessToken.empty());
    // A loaded entry is left in the store as it was written, whitespace and trailing data
    // included.
    EXPECT_EQ(s.stored("authenticatedSession"), c.wantSession);
    EXPECT_EQ(!s.stored("secretRefreshToken").has_value(), c.wantLegacyGone);
    EXPECT_EQ(log.contains("load authenticated session failed: invalid keyring payload"), c.wantInvalidLine);
    // Migrating from the legacy refresh entry also removes the legacy access entry.
    if (c.legacy && !c.session) {
      EXPECT_FALSE(s.stored("secretAccessToken").has_value());
    }
  }
}

// The migration write fails, so the legacy token is still used in memory and the legacy entry
// stays in the store.
TEST(SessionStore, FailedMigrationKeepsTheLegacyEntry) {
  SessionApp s;
  s.store->write(kSvc, "secretRefreshToken", "old");
  s.store->fail(MemoryCredentialStore::Op::write, Error("keyring locked"));
  text::LogCapture log;
  s.app->session().loadSecretTokens();
  EXPECT_EQ(s.app->session().authSnapshot().refreshToken, "old");
  EXPECT_TRUE(log.contains("migrate authenticated session failed: store authenticated session: keyring locked"));
  EXPECT_EQ(s.stored("secretRefreshToken").value_or(""), "old");
}

TEST(SessionStore, BlankRefreshTokenDeletesTheEntry) {
  SessionApp s;
  ASSERT_FALSE(s.app->session().setAuthenticatedSession("a", "r").err);
  ASSERT_TRUE(s.stored("authenticatedSession"));
  // A whitespace-only refresh token removes the stored entry and is not reported as an error.
  EXPECT_FALSE(SessionTestAccess::saveWithRefreshToken(s.app->session(), "   "));
  EXPECT_FALSE(s.stored("authenticatedSession"));
}

// Quitting writes the session only when it differs from what the store
// holds: an unchanged session, or one that could not be read at start-up (a
// locked keyring), is left alone, while a change the store missed is saved.
TEST(SessionStore, QuitLeavesTheStoreAloneUnlessTheSessionChanged) {
  using Op = MemoryCredentialStore::Op;
  struct Case {
    const char* name;
    std::optional<std::string> entry;  // stored before the start
    bool readFails;
    // Runs between loading and quitting, to change memory or the store the way the app might.
    std::function<void(Session&, MemoryCredentialStore&)> meanwhile;
    bool wantStoreTouched;
    std::optional<std::string> wantEntry;
  };
  // For example, when the read fails once at start-up nothing is loaded and quitting leaves the
  // stored r1 alone; in "a failed save is made good" the save's one failed write is repeated at
  // quit and r3 ends up stored.
  const Case cases[] = {
      {"stored session unchanged", R"({"refresh_token":"r1"})", false, nullptr, false, R"({"refresh_token":"r1"})"},
      {"nothing stored, signed out", std::nullopt, false, nullptr, false, std::nullopt},
      {"keyring unreadable at start", R"({"refresh_token":"r1"})", true, nullptr, false, R"({"refresh_token":"r1"})"},
      {"unreadable entry replaced", "not json", false, nullptr, true, std::nullopt},
      {"changed in memory", R"({"refresh_token":"r1"})", false,
       [](Session& s, MemoryCredentialStore&) { SessionTestAccess::setTokens(s, "a2", "r2"); }, true,
       R"({"refresh_token":"r2"})"},
      {"a failed save is made good", std::nullopt, false,
       [](Session& s, MemoryCredentialStore& store) {
         store.fail_once(Op::write, Error("keyring locked"));
         // The one-time write failure makes this save return an error, so the store misses r3
         // until quit.
         EXPECT_TRUE(SessionTestAccess::saveWithRefreshToken(s, "r3"));
       },
       true, R"({"refresh_token":"r3"})"},
      {"signed out and stored", R"({"refresh_token":"r1"})", false,
       [](Session& s, MemoryCredentialStore&) { s.clearLocalAuthStateForGeneration("test_sign_out", ""); }, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionApp s;
    if (c.entry) s.store->write(kSvc, "authenticatedSession", *c.entry);
    if (c.readFails) s.store->fail_once(Op::read, Error("keyring locked"));
    s.app->session().loadSecretTokens();
    if (c.meanwhile) c.meanwhile(s.app->session(), *s.store);
    // Writes and removes are counted before and after shutdown; any difference means quitting
    // touched the store, and reads do not count.
    const int before = s.store->calls(Op::write) + s.store->calls(Op::remove);
    s.app->shutdown();
    const int after = s.store->calls(Op::write) + s.store->calls(Op::remove);
    EXPECT_EQ(after != before, c.wantStoreTouched);
    EXPECT_EQ(s.stored("authenticatedSession"), c.wantEntry);
  }
}

// A sign-in racing a sign-out: whichever order the two take, the result is
// one of the two outcomes a user could expect, never a mix. When the sign-in
// began before the sign-out (it tore the previous user down, which the
// "auth_session_replaced" event shows), the user ends signed out with
// nothing stored.
TEST(SessionStoreConcurrency, SignInRacingSignOutNeverUndoesTheSignOut) {
  // Takes the log output of all rounds without checking it.
  text::LogCapture quiet;
  SessionApp s;
  constexpr int kRounds = 300;
  std::size_t seen = 0;
  int signedOutAfterReplace = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Each round begins from a signed-in previous session, so a sign-in that gets there first has
    // a user to replace.
    ASSERT_FALSE(s.app->session().setAuthenticatedSession("a-prev", "r-prev").err);
    ASSERT_TRUE(s.desktop.sync());
    // Marks the events already delivered, so only this round's events are examined.
    seen = s.desktop.delivered().size();
    Session::SessionInstall install;
    std::atomic<bool> go{false};
    // Both threads spin on go so that the sign-in and the sign-out start as close together as
    // possible.
    std::thread signIn([&] {
      while (!go.load()) {
      }
      install = s.app->session().setAuthenticatedSession("a-new", "r-new");
      // A failed install is cleared with its own generation, as a real caller would.
      if (install.err) {
        s.app->session().clearLocalAuthStateForGeneration("login_session_persistence_failed", "", install.generation);
      }
    });
    std::thread signOut([&] {
      while (!go.load()) {
      }
      s.app->session().clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
    });
    go = true;
    signIn.join();
    signOut.join();
    ASSERT_TRUE(s.desktop.sync());
    auto ev = s.desktop.delivered();
    std::vector<std::string> names;
    for (std::size_t k = seen; k < ev.size(); ++k) names.push_back(ev[k].name);
    // A replaced event shows the sign-in tore the previous session down before the sign-out
    // cleared; in that order the user must end signed out with nothing stored.
    const bool replaced = std::count(names.begin(), names.end(), "auth_session_replaced") == 1;
    ASSERT_EQ(std::count(names.begin(), names.end(), "auth_logged_out"), 1);
    auto snap = s.app->session().authSnapshot();
    auto entry = s.stored("authenticatedSession");
    if (replaced) {
      ASSERT_TRUE(snap.refreshToken.empty()) << "round " << i;
      ASSERT_FALSE(entry.has_value()) << "round " << i;
      ++signedOutAfterReplace;
    }
    // Memory and store always agree.
    if (snap.refreshToken.empty()) {
      ASSERT_FALSE(entry.has_value()) << "round " << i;
    } else {
      ASSERT_EQ(snap.refreshToken, "r-new");
      ASSERT_EQ(entry.value_or(""), R"({"refresh_token":"r-new"})") << "round " << i;
    }
    // The only error an install may report here is that a later change superseded it.
    if (install.err) {
      ASSERT_TRUE(install.err.is(sessionSupersededError()));
    }
  }
  // At least one of the 300 rounds must have taken the replace-then-sign-out order, so the check
  // that applies to it actually ran.
  EXPECT_GT(signedOutAfterReplace, 0);
}

// A superseded install's clean-up never signs out the session that
// superseded it.
TEST(SessionStoreConcurrency, SupersededInstallCleanUpLeavesTheNewerSession) {
  text::LogCapture quiet;
  SessionApp s;
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(s.app->session().setAuthenticatedSession("a-prev", "r-prev").err);
    std::atomic<bool> go{false};
    Session::SessionInstall a, b;
    // Each thread installs its own session; if the install fails, it clears only with its own
    // generation.
    auto run = [&](Session::SessionInstall& out, const char* access, const char* refresh) {
      while (!go.load()) {
      }
      out = s.app->session().setAuthenticatedSession(access, refresh);
      if (out.err) s.app->session().clearLocalAuthStateForGeneration("login_session_persistence_failed", "", out.generation);
    };
    std::thread t1(run, std::ref(a), "a1", "r1");
    std::thread t2(run, std::ref(b), "a2", "r2");
    go = true;
    t1.join();
    t2.join();
    // At least one install wins, and the stored entry is the winner's.
    ASSERT_TRUE(!a.err || !b.err) << "round " << i;
    auto snap = s.app->session().authSnapshot();
    ASSERT_FALSE(snap.refreshToken.empty()) << "round " << i;
    ASSERT_EQ(s.stored("authenticatedSession").value_or(""),
              std::string(R"({"refresh_token":")") + snap.refreshToken + "\"}");
  }
}

}  // namespace
}  // namespace tv::app
