/*
 * Tests how the app handles deep links: it checks and stores acquisition tokens that expire after
 * 30 days, and it turns meeting, sign-in and other links into front-end events. It also covers
 * second-instance launches, which are queued until single-instance startup completes, and the
 * outside-provider sign-in exchange against a loopback HTTPS server. Each test builds an App on a
 * fake clock and a headless desktop. It then reads back the delivered events, the window's
 * recorded calls, captured log lines and the credential store. Several tests also check that link
 * contents and tokens never reach the log. LaunchLinksProbe exposes LaunchLinks' private locks and
 * queue, so a test can block a drain partway through and inspect the state afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/window/app_window.h"
#include "app/http/desktop_http.h"
#include "app/tests/test_app_options.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/url/url.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

}  // namespace

// The area's locks and queue, for the tests that need them.
struct LaunchLinksProbe {
  // Reading these private members compiles only because LaunchLinks grants this struct access.
  static std::mutex& acquisitionLock(LaunchLinks& l) { return l.acquisitionMu_; }
  static std::mutex& launchLock(LaunchLinks& l) { return l.launchMu_; }
  // ready and pending read state that the drain writes, with no locking of their own, so callers
  // take launchLock first, as the drain test does before using them.
  static bool ready(LaunchLinks& l) { return l.launchReady_; }
  static const std::vector<InstanceLaunch>& pending(LaunchLinks& l) { return l.launchPending_; }
};

namespace {

using namespace std::chrono_literals;
using platform::HeadlessDesktop;
using tv::testing::ScriptedResponse;

// An App with an in-memory store and one headless window on a started desktop. clock is declared
// first, so it is destroyed last, after the app that was given a pointer to it.
struct AppOnDesktop {
  FakeClock clock;
  std::unique_ptr<App> app;
  HeadlessDesktop desktop;
  platform::Window* window = nullptr;
  AppOnDesktop() {
    app = App::NewApp(memoryStoreOptions(&clock));
    Error err;
    platform::WindowOptions wo;
    window = desktop.create_window(wo, &err);
    app->setDesktop(&desktop);
    // A failed start is reported but does not stop construction, so the test body still runs.
    EXPECT_TRUE(desktop.start());
  }
  // The app shuts down while the desktop is still running and attached; the desktop is detached
  // only after it has stopped.
  ~AppOnDesktop() {
    app->shutdown();
    desktop.stop();
    app->setDesktop(nullptr);
  }
  // The cast holds because the window came from the HeadlessDesktop; the result lists recorded
  // call names such as "show".
  std::vector<std::string> window_calls() { return static_cast<platform::HeadlessWindow*>(window)->calls(); }
  // Syncs first so queued events are delivered, then renders every event delivered so far as "name
  // payload", with "-" for no payload. The list is cumulative, which is why later checks compare
  // running totals such as 4 then 6.
  std::vector<std::string> events() {
    EXPECT_TRUE(desktop.sync());
    std::vector<std::string> out;
    for (const auto& e : desktop.delivered()) out.push_back(e.name + " " + e.payload.value_or("-"));
    return out;
  }
};

// handleAcquisitionDeepLink returns whether the link is an acquisition link, even when it refuses
// the token, so the isLink and stored columns differ. The cases show these rules: the scheme is
// matched in any case; the host must be exactly lower-case and have no port; a token of 4096
// characters is kept and one of 4097 is not; "short" is refused; tokens containing %2F or + are
// refused; and a link with no token still counts but stores nothing.
TEST(AcquisitionLinks, CheckAndStore) {
  // Mixes letters, digits, '.', '_' and '-', all of which the store accepts.
  const std::string good = "abcDEF123._-xyz0";  // 16 characters
  struct Case {
    std::string link;
    bool isLink;
    std::string stored;  // token kept afterwards ("" = none)
  };
  const std::vector<Case> cases = {
      {"tromvale://acquisition?token=" + good, true, good},
      {"TROMVALE://acquisition?token=" + good, true, good},
      {"tromvale://Acquisition?token=" + good, false, ""},
      {"tromvale://acquisition:1?token=" + good, false, ""},
      {"tromvale://meet/abc?token=" + good, false, ""},
      {"https://acquisition?token=" + good, false, ""},
      {"tromvale://acquisition?token=short", true, ""},
      {"tromvale://acquisition?token=" + std::string(4096, 'a'), true, std::string(4096, 'a')},
      {"tromvale://acquisition?token=" + std::string(4097, 'a'), true, ""},
      {"tromvale://acquisition?token=abcdefghijklmnop%2F", true, ""},
      {"tromvale://acquisition?token=abcdefghijklmnop+", true, ""},
      {"tromvale://acquisition", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.substr(0, 60));
    // A fresh clock and app per case, so a token kept by one case cannot show up in the next.
    FakeClock clock;
    auto app = App::NewApp(memoryStoreOptions(&clock));
    EXPECT_EQ(LaunchLinks::isAcquisitionDeepLink(c.link), c.isLink);
    EXPECT_EQ(app->launchLinks().handleAcquisitionDeepLink(c.link), c.isLink);
    EXPECT_EQ(app->launchLinks().acquisitionToken(), c.stored);
  }
}

// Both links are handled at the same fake time, so the second token's 30 days start there. At 30
// days minus 1s it is still reported; advancing one more second reaches exactly 30 days and it
// reads as "".
TEST(AcquisitionLinks, ReplacedAndExpiringAfterThirtyDays) {
  FakeClock clock;
  auto app = App::NewApp(memoryStoreOptions(&clock));
  app->launchLinks().handleAcquisitionDeepLink("tromvale://acquisition?token=first-token-00001");
  app->launchLinks().handleAcquisitionDeepLink("tromvale://acquisition?token=second-token-0002");
  EXPECT_EQ(app->launchLinks().acquisitionToken(), "second-token-0002");
  app->launchLinks().handleAcquisitionDeepLink("tromvale://acquisition?token=bad");  // an invalid one keeps the last
  EXPECT_EQ(app->launchLinks().acquisitionToken(), "second-token-0002");
  // 24 * 30 hours is 2,592,000s; this advances to 2,591,999s.
  clock.advance(std::chrono::hours(24 * 30) - 1s);
  EXPECT_EQ(app->launchLinks().acquisitionToken(), "second-token-0002");
  // Reported only before the expiry: at exactly 30 days it is gone.
  clock.advance(1s);
  EXPECT_EQ(app->launchLinks().acquisitionToken(), "");
}

// handleDeepLinkArgs skips non-link arguments such as "--flag". A meet link with a room gives a
// generic deeplink event followed by a meeting-deeplink event, while "meet/" with no room gives
// only the generic one. An unknown sign-in provider gives oauth:error. The mixed-case sign-in
// host, the upper-case scheme and the acquisition link give no event here, although the
// acquisition token is still stored.
TEST(DeepLinkArgs, EventsPerLinkKind) {
  AppOnDesktop a;
  a.app->handleDeepLinkArgs({
      "--flag",
      "tromvale://meet/abc?meeting_id=9",
      "tromvale://meet/",
      "tromvale://oauthredirect/unknown",
      "tromvale://OAuthRedirect/google?token=t",
      "TROMVALE://meet/zzz",
      "tromvale://acquisition?token=abcdefghijklmnop",
      "tromvale://other/x",
  });
  // Meeting payload keys come out sorted, and fields missing from the link are empty strings.
  EXPECT_EQ(a.events(),
            (std::vector<std::string>{
                R"(tromvale:deeplink {"url":"tromvale://meet/abc?meeting_id=9"})",
                R"(tromvale:meeting-deeplink {"meeting_id":"9","room_uuid":"abc","token":"","url":"tromvale://meet/abc?meeting_id=9","ws_url":""})",
                R"(tromvale:deeplink {"url":"tromvale://meet/"})",
                R"(oauth:error {"error":"Sign in failed. Please try again."})",
                R"(tromvale:deeplink {"url":"tromvale://other/x"})",
            }));
  EXPECT_EQ(a.app->launchLinks().acquisitionToken(), "abcdefghijklmnop");
}

// Capacity is 32: two link launches plus 30 empty ones fill it, and the 33rd is dropped with a log
// line. After startup completes, the two queued links each give a deeplink and a meeting-deeplink
// event, 4 in all. "dropped" never appears.
TEST(SecondLaunch, QueuedUntilStartupThenReplayedInOrder) {
  AppOnDesktop a;
  text::LogCapture log;
  // Hidden first, so the visibility check after the replay proves the replay showed the window.
  a.window->hide();
  a.app->handleSecondInstanceLaunch({"tromvale://meet/one"}, "/");
  a.app->handleSecondInstanceLaunch({"tromvale://meet/two"}, "/");
  // Empty launches carry no links but still take a queue slot each.
  for (int i = 0; i < 30; ++i) a.app->handleSecondInstanceLaunch({}, "/");
  a.app->handleSecondInstanceLaunch({"tromvale://meet/dropped"}, "/");  // the 33rd
  EXPECT_TRUE(log.contains("single_instance activation_queue=full"));
  ASSERT_TRUE(a.desktop.sync());
  EXPECT_TRUE(a.events().empty());

  // Replays the queue in arrival order and marks the links ready.
  a.app->completeSingleInstanceStartup();
  auto events = a.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], R"(tromvale:deeplink {"url":"tromvale://meet/one"})");
  // Events 1 and 3 are the meeting-deeplink events that follow each generic one.
  EXPECT_EQ(events[2], R"(tromvale:deeplink {"url":"tromvale://meet/two"})");
  EXPECT_TRUE(a.window->is_visible());

  // Once ready, a launch is handled at once.
  a.app->handleSecondInstanceLaunch({"tromvale://meet/three"}, "/");
  // Cumulative: the 4 replayed events plus 2 for "three".
  EXPECT_EQ(a.events().size(), 6u);
}


// ---------------------------------------------------------------------------
// Second launches

// A launch that arrives while the queue is being handed out waits for the
// next round and runs exactly once, after the launches queued before it.
TEST(SecondLaunch, LaunchDuringTheDrainRunsOnceInTheNextRound) {
  // The first launch is queued before startup, so it is handed out by the drain that the thread
  // below starts.
  AppOnDesktop a;
  a.app->handleSecondInstanceLaunch({"tromvale://acquisition?token=abcdefghijklmnop", "tromvale://meet/one"}, "/");
  std::thread drain;
  {
    // The first launch's acquisition link needs this lock: the drain stops
    // inside that launch until the lock is released.
    std::unique_lock hold(LaunchLinksProbe::acquisitionLock(a.app->launchLinks()));
    // The drain runs on its own thread because it blocks on the held lock; running it here would
    // deadlock.
    drain = std::thread([&] { a.app->completeSingleInstanceStartup(); });
    // The window was shown for the first launch: the drain is inside it.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(a.desktop.sync());
      auto calls = a.window_calls();
      if (std::find(calls.begin(), calls.end(), "show") != calls.end()) break;
      std::this_thread::yield();
    }
    // The acquisition lock is still held, so the drain cannot have finished yet. This launch
    // therefore arrives mid-drain and must be queued, not handled at once or lost.
    a.app->handleSecondInstanceLaunch({"tromvale://meet/during"}, "/");
  }
  // Joined only after the scope released the lock, so the drain can finish the first launch and
  // then the one queued during it.
  drain.join();
  EXPECT_EQ(a.events(), (std::vector<std::string>{
                            R"(tromvale:deeplink {"url":"tromvale://meet/one"})",
                            R"(tromvale:meeting-deeplink {"meeting_id":"","room_uuid":"one","token":"","url":"tromvale://meet/one","ws_url":""})",
                            R"(tromvale:deeplink {"url":"tromvale://meet/during"})",
                            R"(tromvale:meeting-deeplink {"meeting_id":"","room_uuid":"during","token":"","url":"tromvale://meet/during","ws_url":""})",
                        }));
  // Ready now: the next launch is handled at once, the queue stays empty.
  a.app->handleSecondInstanceLaunch({"tromvale://meet/after"}, "/");
  EXPECT_EQ(a.events().size(), 6u);
  LaunchLinks& links = a.app->launchLinks();
  // Holds the launch lock while reading ready and pending, which the drain writes under it.
  std::lock_guard lock(LaunchLinksProbe::launchLock(links));
  EXPECT_TRUE(LaunchLinksProbe::ready(links));
  EXPECT_TRUE(LaunchLinksProbe::pending(links).empty());
}

// ---------------------------------------------------------------------------
// Links

TEST(DeepLinks, ProviderTable) {
  // The cases show these rules. Empty, "/" and "//" default to google. Names match in any case,
  // with one trailing slash allowed. "twitter" is an alias for x. Unknown names, extra segments, a
  // leading blank and near misses such as "/twitterx" or "/xx" give "".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "google"},          {"/", "google"},    {"//", "google"},     {"/google", "google"},
      {"/Google/", "google"},  {"/apple", "apple"}, {"/APPLE", "apple"},  {"/x", "x"},
      {"/X/", "x"},            {"/twitter", "x"},   {"/Twitter", "x"},    {"/facebook", ""},
      {"/google/extra", ""},   {"/ google", ""},    {"/twitterx", ""},    {"/xx", ""},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(oauthProviderForPath(path), want);
  }
}

// The first token in the query wins. The fragment is read only when the query token is missing or
// empty. A fragment that fails to parse, or a null URL, gives "".
TEST(DeepLinks, TokenTable) {
  struct Case {
    std::string link;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"tromvale://oauthredirect/google?token=q1", "q1"},
      {"tromvale://oauthredirect/google?token=q1&token=q2", "q1"},
      {"tromvale://oauthredirect/google?token=q1#token=f1", "q1"},
      {"tromvale://oauthredirect/google?token=#token=f1", "f1"},
      {"tromvale://oauthredirect/twitter#token=f1", "f1"},
      // The fragment is read decoded, then as a query: "+" and "%2B" both
      // end as a blank there, "%252B" as "+".
      {"tromvale://oauthredirect/twitter#state=s&token=f%2B1", "f 1"},
      {"tromvale://oauthredirect/twitter#token=f%252B1", "f+1"},
      {"tromvale://oauthredirect/twitter#token=a%25zz", ""},      // a fragment that does not parse
      {"tromvale://oauthredirect/twitter#token=ok&x=%25zz", ""},  // one bad pair spoils the fragment
      {"tromvale://oauthredirect/twitter#state=s", ""},
      {"tromvale://oauthredirect/twitter?token=", ""},
      {"tromvale://oauthredirect/twitter", ""},
      {"tromvale://oauthredirect/google?token=a+b", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // url::parse returns the URL and an error; the assertion requires every link in this table to
    // parse.
    auto [u, err] = url::parse(c.link);
    ASSERT_FALSE(err);
    EXPECT_EQ(oauthTokenFromDeepLink(&u), c.want);
  }
  EXPECT_EQ(oauthTokenFromDeepLink(nullptr), "");
}

// What handleDeepLink emits for each kind of link that needs no network.
TEST(DeepLinks, EventsOfOneLink) {
  struct Case {
    std::string link;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tromvale://meet/abc?meeting_id=m1",
       {R"(tromvale:meeting-deeplink {"meeting_id":"m1","room_uuid":"abc","token":"","url":"tromvale://meet/abc?meeting_id=m1","ws_url":""})"}},
      {"tromvale://meet/abc?meeting_id=m1&meeting_id=m2&token=t&ws_url=wss%3A%2F%2Fh%2Fws",
       {R"(tromvale:meeting-deeplink {"meeting_id":"m1","room_uuid":"abc","token":"t","url":"tromvale://meet/abc?meeting_id=m1\u0026meeting_id=m2\u0026token=t\u0026ws_url=wss%3A%2F%2Fh%2Fws","ws_url":"wss://h/ws"})"}},
      {"tromvale://meet/a%20b/c", {R"(tromvale:meeting-deeplink {"meeting_id":"","room_uuid":"a b/c","token":"","url":"tromvale://meet/a%20b/c","ws_url":""})"}},
      {"TROMVALE://meet/up", {R"(tromvale:meeting-deeplink {"meeting_id":"","room_uuid":"up","token":"","url":"TROMVALE://meet/up","ws_url":""})"}},
      {"tromvale://meet/", {}},
      {"tromvale://meet", {}},
      {"tromvale://Meet/abc", {}},  // the host is compared exactly
      {" tromvale://meet/abc", {}},  // not trimmed: does not parse
      {"tromvale://meet/abc%zz", {}},
      {"https://meet/abc", {}},
      {"tromvale://elsewhere/abc", {}},
      // Acquisition links stop the handling, whatever else they carry.
      {"tromvale://acquisition/meet/abc?token=abcdefghijklmnop", {}},
      {"tromvale://acquisition?token=short&error=x", {}},
      // Outside-provider links that need no exchange.
      {"tromvale://oauthredirect/facebook?token=t&error=access_denied", {R"(oauth:error {"error":"access_denied"})"}},
      {"tromvale://oauthredirect/facebook?error=", {R"(oauth:error {"error":"Sign in failed. Please try again."})"}},
      {"tromvale://oauthredirect/facebook", {R"(oauth:error {"error":"Sign in failed. Please try again."})"}},
      {"tromvale://oauthredirect/google", {R"(oauth:error {"error":"Sign in did not return a token. Please try again."})"}},
      {"tromvale://oauthredirect/x?token=#state=1",
       {R"(oauth:error {"error":"Sign in did not return a token. Please try again."})"}},
      {"tromvale://OAuthRedirect/google?error=e", {}},  // classified as sign-in, but not handled here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    AppOnDesktop a;
    a.app->handleDeepLink(c.link);
    EXPECT_EQ(a.events(), c.want);
  }
}

// The cases show these rules. Surrounding spaces and newlines are trimmed, and scheme and host are
// matched in any case. A port or an escape that fails to parse rules the link out.
TEST(DeepLinks, Classification) {
  struct Case {
    std::string link;
    bool oauth;
  };
  const std::vector<Case> cases = {
      {"tromvale://oauthredirect/google", true},  {"TROMVALE://OAUTHREDIRECT", true},
      {"  tromvale://oauthredirect\n", true},     {"tromvale://oauthredirect:1/google", false},
      {"tromvale://meet/abc", false},             {"https://oauthredirect/google", false},
      {"tromvale://oauthredirect%zz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    FakeClock clock;
    auto app = App::NewApp(memoryStoreOptions(&clock));
    EXPECT_EQ(app->isOAuthDeepLink(c.link), c.oauth);
  }
}

// No deep link reaches the log, whatever the path it takes.
TEST(DeepLinks, NeverLogged) {
  AppOnDesktop a;
  text::LogCapture log;
  const std::string secret = "S3CR3T-meeting-token";
  a.app->handleDeepLinkArgs({"tromvale://meet/room?token=" + secret, "tromvale://oauthredirect/bad?error=" + secret,
                             "tromvale://acquisition?token=" + secret, "tromvale://other/" + secret});
  a.app->handleSecondInstanceLaunch({"tromvale://meet/x?token=" + secret}, "/");
  a.app->completeSingleInstanceStartup();
  // Flushes delivery before scanning, so lines logged while events are handed out are included.
  a.events();
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// The outside-provider token exchange against a loopback account service

struct ExchangeFixture {
  FakeClock clock;
  tv::testing::HttpsServer server;
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<text::LogCapture> log = std::make_unique<text::LogCapture>();
  std::unique_ptr<App> app;
  HeadlessDesktop desktop;

  ExchangeFixture() {
    net::TransportOptions o;
    // Trusts the test server's own CA. proxy_from_environment is off, so loopback requests are not
    // routed through a proxy from the environment.
    o.extra_ca_file = server.ca_file();
    o.proxy_from_environment = false;
    App::Options ao;
    ao.clock = &clock;
    ao.credentials = store;
    ao.authServiceURL = base();
    ao.apiClient = newDesktopHTTPClient(nullptr, kSharedAPITimeout, kSharedAPIHeaderTimeout, o);
    // A socket request after the sign-in is refused at once on loopback.
    ao.online.realtimeURL = "wss://127.0.0.1:1/online/ws";
    ao.online.chatBaseURL = "https://127.0.0.1:1";
    app = App::NewApp(std::move(ao));
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
  }
  ~ExchangeFixture() {
    app->shutdown();
    desktop.stop();
    app->setDesktop(nullptr);
  }
  // Strips every trailing slash, so the base URL ends without one.
  std::string base() const {
    std::string u = server.url("");
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
  }
  // Waits (bounded) until an event of one of `names` was delivered, and
  // returns the first such event.
  std::optional<HeadlessDesktop::Event> waitForEvent(std::initializer_list<std::string_view> names) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_TRUE(desktop.sync());
      for (const auto& e : desktop.delivered()) {
        for (std::string_view n : names) {
          if (e.name == n) return e;
        }
      }
      std::this_thread::yield();
    }
    return std::nullopt;
  }
};

// An unsigned token for `subject` that expires `in` from the clock's now.
std::string tokenFor(Clock& clock, std::string_view subject, std::chrono::seconds in) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch() + in).count();
  std::string claims;
  // json::encode's result is false on success, as the expectation requires.
  EXPECT_FALSE(json::encode(json::Value::record({{"sub", subject}, {"exp", static_cast<std::int64_t>(exp)}}), claims));
  return encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
         encoding::base64_raw_url_encode(claims) + ".c2ln";
}

ScriptedResponse jsonAnswer(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

TEST(OAuthExchange, Outcomes) {
  const std::string code = "provider-code-7f3a";
  FakeClock tokenClock;
  // Subject "7" matches the reply's user id 7. Access expires in 1h and refresh in 30 days,
  // measured from tokenClock.
  const std::string access = tokenFor(tokenClock, "7", std::chrono::hours(1));
  const std::string refresh = tokenFor(tokenClock, "7", std::chrono::hours(24 * 30));
  const std::string ok = R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
                         R"(","user":{"id":7,"email":"u@example.test"}})";
  enum class Fault { none, storeRefusesWrites };
  struct Case {
    std::string name;
    std::string link;
    // Each case passes an answer; a nullopt answer would be replaced by dropped when it is
    // enqueued.
    std::optional<ScriptedResponse> answer;  // nullopt: the connection drops without an answer
    Fault fault;
    std::string wantPath;  // of the exchange request
    std::string wantEvent;
    std::string wantError;        // oauth:error's text
    bool wantSession;             // a session is stored and a socket requested
    std::vector<std::string> wantLog;  // lines that must appear
  };
  const std::string exchangeFailed = "We could not complete the sign in. Please try again.";
  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  const std::vector<Case> cases = {
      {"no path, code in the query: google", "tromvale://oauthredirect?token=" + code, jsonAnswer(200, ok),
       Fault::none, "/oauth/google/auth_token", "oauth:redirect", "", true,
       {"[online-ws] reconnect request source=oauth_redirect"}},
      {"twitter, code only in the fragment: x", "tromvale://oauthredirect/Twitter/#token=" + code,
       jsonAnswer(201, ok), Fault::none, "/oauth/x/auth_token", "oauth:redirect", "", true, {}},
      {"apple", "tromvale://oauthredirect/apple?token=" + code, jsonAnswer(200, ok), Fault::none,
       "/oauth/apple/auth_token", "oauth:redirect", "", true, {}},
      {"refused", "tromvale://oauthredirect/google?token=" + code, jsonAnswer(401, R"({"error":"bad code"})"),
       Fault::none, "/oauth/google/auth_token", "oauth:error", exchangeFailed, false,
       {"OAuth token exchange failed: ", "authentication failed: status 401"}},
      {"a reply that is not JSON, echoing the code", "tromvale://oauthredirect/google?token=" + code,
       jsonAnswer(200, "<html>" + code + "</html>"), Fault::none, "/oauth/google/auth_token", "oauth:error",
       exchangeFailed, false, {"OAuth token exchange failed: "}},
      {"no answer", "tromvale://oauthredirect/google?token=" + code, dropped, Fault::none,
       "/oauth/google/auth_token", "oauth:error", exchangeFailed, false, {"OAuth token exchange failed: "}},
      {"second factor needed", "tromvale://oauthredirect/google?token=" + code,
       jsonAnswer(200, R"({"mfa_required":true,"available_methods":["totp"],"tfa_token":"T-tok","tfa_session":"S-1","access_token":"A-early","refresh_token":"R-early"})"),
       Fault::none, "/oauth/google/auth_token", "oauth:mfa", "", false, {}},
      {"the session cannot be stored", "tromvale://oauthredirect/google?token=" + code, jsonAnswer(200, ok),
       Fault::storeRefusesWrites, "/oauth/google/auth_token", "oauth:error", exchangeFailed, false,
       {"OAuth session persistence failed: store authenticated session: keyring locked",
        "clearLocalAuthState reason=oauth_session_persistence_failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeFixture f;
    // Enqueued before the link is handled, because the exchange starts on its own task right away.
    f.server.enqueue(c.answer ? *c.answer : dropped);
    if (c.fault == Fault::storeRefusesWrites) {
      // Every store write now fails with "keyring locked", and that text shows up in the expected
      // log line.
      f.store->fail(platform::MemoryCredentialStore::Op::write, Error("keyring locked"));
    }
    f.app->handleDeepLink(c.link);
    auto event = f.waitForEvent({"oauth:redirect", "oauth:error", "oauth:mfa"});
    ASSERT_TRUE(event.has_value()) << "no outcome event";
    EXPECT_EQ(event->name, c.wantEvent);
    // The socket is requested before the front end hears of the sign-in.
    const bool socketRequested = f.log->contains("[online-ws] reconnect request source=oauth_redirect");
    EXPECT_EQ(socketRequested, c.wantSession);

    auto reqs = f.server.requests();
    // Exactly one request: a failure is not retried. The body carries only the code.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, c.wantPath);
    EXPECT_EQ(reqs[0].body, R"({"code":")" + code + R"("})");

    if (c.wantEvent == "oauth:redirect") {
      EXPECT_FALSE(event->payload.has_value());
    }
    if (c.wantEvent == "oauth:error") {
      EXPECT_EQ(event->payload, R"({"error":")" + c.wantError + R"("})");
    }
    if (c.wantEvent == "oauth:mfa") {
      ASSERT_TRUE(event->payload.has_value());
      json::Value p;
      ASSERT_FALSE(json::decode(*event->payload, p));
      // value_or("?") tells a missing key apart from one present but blank; the tokens must be
      // present and empty.
      EXPECT_EQ(p["access_token"].as_string().value_or("?"), "");
      EXPECT_EQ(p["refresh_token"].as_string().value_or("?"), "");
      EXPECT_EQ(p["tfa_token"].as_string().value_or(""), "T-tok");
      EXPECT_EQ(p["mfa_required"].as_bool(), true);
      EXPECT_EQ(event->payload->find("-early"), std::string::npos);
    }
    // Read after the outcome event. Tokens are kept only on success, and the store is non-empty
    // only when the session was written.
    const Session::AuthSnapshot s = f.app->session().authSnapshot();
    EXPECT_EQ(s.accessToken, c.wantSession ? access : "");
    EXPECT_EQ(s.refreshToken, c.wantSession ? refresh : "");
    EXPECT_EQ(f.store->size() != 0, c.wantSession);
    if (c.wantSession) {
      EXPECT_EQ(s.user.ID, 7);
    }
    for (const auto& want : c.wantLog) EXPECT_TRUE(f.log->contains(want)) << want;
    // Neither the code nor a token of the reply reaches the log.
    for (const auto& line : f.log->lines()) {
      EXPECT_EQ(line.find(code), std::string::npos) << line;
      EXPECT_EQ(line.find(access), std::string::npos) << line;
      EXPECT_EQ(line.find(refresh), std::string::npos) << line;
    }
    // Exactly one outcome.
    int outcomes = 0;
    // Counts events already synced by waitForEvent. Any outcome beyond the first fails the check.
    for (const auto& e : f.desktop.delivered()) {
      outcomes += e.name == "oauth:redirect" || e.name == "oauth:error" || e.name == "oauth:mfa";
    }
    EXPECT_EQ(outcomes, 1);
  }
}

// The exchange runs on a task of its own: the thread that delivered the link
// goes on at once, and shutdown waits for the exchange to end.
TEST(OAuthExchange, RunsOffTheDeliveringThreadAndEndsWithShutdown) {
  ExchangeFixture f;
  ScriptedResponse hang;
  hang.hang = true;
  f.server.enqueue(hang);
  f.app->handleDeepLink("tromvale://oauthredirect/google?token=slow-code");
  // Returned while the service has not answered; the request is in flight.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (f.server.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(f.server.requests().size(), 1u);
  f.app->shutdown();  // cancels and joins the exchange
  // The cancelled exchange ends with oauth:error. The fixture's destructor calls shutdown again
  // afterwards.
  auto event = f.waitForEvent({"oauth:redirect", "oauth:error", "oauth:mfa"});
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "oauth:error");
  EXPECT_EQ(f.app->session().authSnapshot().accessToken, "");
}

}  // namespace
}  // namespace tv::app
