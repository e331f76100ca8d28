// The employee event stream against the loopback account service's event
// stream, on a fake clock whose every sleep is recorded: what events and
// refused streams do to the token, the front-end events, the back-off
// between attempts, and how a sign-out, a revoked session, a stop and a
// start end or replace the stream task.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_bindings.h"
#include "app/employee/employee_access.h"
#include "app/employee/tests/employee_access_test_access.h"
#include "app/tests/loopback_clients.h"
#include "app/tests/session_test_support.h"
#include "app/tests/test_app_options.h"
#include "tests/support/test_clients.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using testsupport::jsonAnswer;
using testsupport::jwt;
using tv::testing::EventFeed;
using tv::testing::event_stream;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// The fake clock, with every sleep's length written down as it begins.
class SleepLog final : public Clock {
 public:
  FakeClock fake;

  Duration boot_time() const override { return fake.boot_time(); }
  Duration monotonic() const override { return fake.monotonic(); }
  WallTime wall() const override { return fake.wall(); }
  bool sleep(Duration d, const Context& ctx) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      cv_.notify_all();
    }
    return fake.sleep(d, ctx);
  }
  std::unique_ptr<Timer> after(Duration d, std::function<void()> fn) override { return fake.after(d, std::move(fn)); }

  // Waits until `n` sleeps began and the last one is waiting, then lets it end.
  std::vector<Duration> passSleep(std::size_t n) {
    std::vector<Duration> seen;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return sleeps_.size() >= n; });
      seen = sleeps_;
    }
    fake.wait_for_sleepers(1);
    fake.advance(kEmployeeEventsMaxBackoff);
    return seen;
  }
  void waitForSleeps(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sleeps_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Duration> sleeps_;
};

std::string employeeToken(std::string_view revision, std::string_view sid = "s1") {
  return jwt(json::Value::record({{"exp", std::int64_t{4102444800}},
                                  {"user_id", "9"},
                                  {"sid", std::string(sid)},
                                  {"is_employee", true},
                                  {"acl_revision", std::string(revision)}}));
}

std::string event(std::string_view type, std::string_view id, std::string_view revision) {
  return "event: " + std::string(type) + "\nid: " + std::string(id) + "\ndata: {\"revision\":\"" +
         std::string(revision) + "\"}\n\n";
}

// A stream that hands over `bytes` and ends.
ScriptedResponse streamOf(std::string bytes) {
  auto feed = std::make_shared<EventFeed>();
  feed->push(std::move(bytes));
  feed->finish();
  return event_stream(feed);
}

// A signed-in App whose account service is the loopback server: the event
// stream's answers are taken from a queue (then the stream stays silent),
// the refresh's from another.
struct EmployeeStream {
  SleepLog clock;
  HttpsServer server;
  platform::HeadlessDesktop desktop;
  std::unique_ptr<App> app;
  std::mutex mu;
  std::deque<ScriptedResponse> streams;    // mu
  std::deque<ScriptedResponse> refreshes;  // mu
  std::size_t seenEvents = 0;

  EmployeeStream() {
    server.set_handler([this](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      std::deque<ScriptedResponse>& queue = r.path == "/v1/auth/refresh" ? refreshes : streams;
      ScriptedResponse next;
      if (queue.empty()) {
        next.hang = true;
      } else {
        next = std::move(queue.front());
        queue.pop_front();
      }
      return next;
    });
    App::Options o = memoryStoreOptions(&clock);
    testing::useLoopbackClients(o, server.ca_file());
    o.authServiceURL = server.url("");
    // Sign-ins ask for the realtime socket: it is refused at once here.
    o.online.realtimeURL = "wss://127.0.0.1:1/online/ws";
    o.online.chatBaseURL = "https://127.0.0.1:1";
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
  }
  ~EmployeeStream() {
    app.reset();
    desktop.stop();
  }

  EmployeeAccess& employee() { return app->employeeAccess(); }
  void stream(ScriptedResponse r) {
    std::lock_guard lock(mu);
    streams.push_back(std::move(r));
  }
  void refreshTo(const std::string& token) {
    std::lock_guard lock(mu);
    refreshes.push_back(jsonAnswer(200, R"({"access_token":")" + token + R"(","refresh_token":")" + refreshToken() + "\"}"));
  }
  std::string refreshToken() { return testsupport::tokenFor(clock, "refresh", 24h); }
  std::uint64_t signIn(const std::string& access) {
    Session::SessionInstall in = app->session().setAuthenticatedSession(access, refreshToken());
    EXPECT_FALSE(in.err);
    events();
    return in.generation;
  }
  // The events since the last call, as "name payload".
  std::vector<std::string> events() {
    EXPECT_TRUE(desktop.sync());
    std::vector<std::string> out;
    const auto all = desktop.delivered();
    for (std::size_t i = seenEvents; i < all.size(); ++i) out.push_back(all[i].name + " " + all[i].payload.value_or(""));
    seenEvents = all.size();
    return out;
  }
  std::vector<RecordedRequest> requestsTo(std::string_view path) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  RecordedRequest streamRequest(std::size_t n) {
    EXPECT_TRUE(server.wait_for_requests(1));
    for (;;) {
      // Counted before the list is read: a request that lands in between is
      // either in the list or ends the wait at once, never waited for twice.
      const std::size_t all = server.request_count();
      std::vector<RecordedRequest> got = requestsTo("/v1/emp/events");
      if (got.size() >= n) return got[n - 1];
      if (!server.wait_for_requests(all + 1)) {
        ADD_FAILURE() << "stream request " << n << " never came";
        return {};
      }
    }
  }
};

TEST(EmployeeEventStream, PermissionEventsReconcileOnlyAChangedRevision) {
  struct Case {
    const char* name;
    const char* revision;      // of the event; the token carries "3"
    bool refreshAnswers;       // the refresh succeeds (to revision 4)
    std::vector<std::string> events;
    const char* nextLastEventID;
  };
  const Case cases[] = {
      {"the token already carries the revision", "3", true, {}, "7"},
      {"a changed revision refreshes the token", "4", true,
       {R"(employee_permissions_changing {"reason":"reconcile"})",
        R"(auth_session_refreshed {"reason":"employee_permissions_reconciled"})"},
       "7"},
      {"a refresh that fails leaves the event to be sent again", "4", false,
       {R"(employee_permissions_changing {"reason":"reconcile"})",
        R"(employee_permissions_unavailable {"reason":"snapshot_refresh_failed"})"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmployeeStream f;
    const std::string first = employeeToken("3");
    const std::string second = employeeToken("4");
    f.signIn(first);
    if (c.refreshAnswers) {
      f.refreshTo(second);
    } else {
      std::lock_guard lock(f.mu);
      f.refreshes.push_back(jsonAnswer(500, "{}"));
    }
    f.stream(streamOf(event("permissions_changed", "7", c.revision)));
    f.employee().StartEmployeeEvents();

    RecordedRequest opened = f.streamRequest(1);
    EXPECT_EQ(opened.header("Authorization").value_or(""), "Bearer " + first);
    EXPECT_EQ(opened.header("Accept").value_or(""), "text/event-stream");
    EXPECT_FALSE(opened.header("Last-Event-ID"));
    // The stream ended after its event: the task waits before reopening it.
    f.clock.waitForSleeps(1);
    EXPECT_EQ(f.events(), c.events);
    const bool refreshed = c.events.size() == 2 && c.refreshAnswers;
    EXPECT_EQ(f.requestsTo("/v1/auth/refresh").size(), std::string_view(c.revision) == "3" ? 0u : 1u);
    EXPECT_EQ(f.app->session().authSnapshot().accessToken, refreshed ? second : first);

    f.clock.passSleep(1);
    RecordedRequest reopened = f.streamRequest(2);
    EXPECT_EQ(reopened.header("Last-Event-ID").value_or(""), c.nextLastEventID);
    EXPECT_EQ(reopened.header("Authorization").value_or(""), "Bearer " + (refreshed ? second : first));
  }
}

TEST(EmployeeEventStream, RefusedStreamsReconcileAndAnnounceOnlyA409) {
  struct Case {
    int status;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {409,
       {R"(employee_permissions_changing {"reason":"reconcile"})",
        R"(auth_session_refreshed {"reason":"employee_permissions_unchanged"})"}},
      {401, {R"(auth_session_refreshed {"reason":"employee_permissions_unchanged"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EmployeeStream f;
    f.signIn(employeeToken("3"));
    const std::string renewed = employeeToken("3", "s1") + "x";
    f.refreshTo(renewed);
    f.stream(tv::testing::reply(c.status, R"({"code":"EMPLOYEE_ACL_STALE"})"));
    f.employee().StartEmployeeEvents();
    f.clock.waitForSleeps(1);
    EXPECT_EQ(f.events(), c.events);
    EXPECT_EQ(f.requestsTo("/v1/auth/refresh").size(), 1u);
    f.clock.passSleep(1);
    EXPECT_EQ(f.streamRequest(2).header("Authorization").value_or(""), "Bearer " + renewed);
  }
}

TEST(EmployeeEventStream, BackOffDoublesToThirtySecondsAndAHandledEventResetsIt) {
  EmployeeStream f;
  f.signIn(employeeToken("3"));
  for (int i = 0; i < 7; ++i) f.stream(tv::testing::reply(i % 2 == 0 ? 500 : 200, "not a stream"));
  f.stream(streamOf(event("permissions_changed", "1", "3")));
  f.stream(tv::testing::reply(503));
  f.employee().StartEmployeeEvents();
  std::vector<Duration> seen;
  for (std::size_t n = 1; n <= 9; ++n) seen = f.clock.passSleep(n);
  const std::vector<Duration> want = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 1s, 2s};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(f.streamRequest(10).header("Last-Event-ID").value_or(""), "1");
}

TEST(EmployeeEventStream, ARevokedSessionSignsThatSessionOut) {
  EmployeeStream f;
  f.signIn(employeeToken("3"));
  f.stream(streamOf(event("session_revoked", "5", "3")));
  f.employee().StartEmployeeEvents();
  f.streamRequest(1);
  // The sign-out stops the stream: it ends without waiting to reopen.
  for (;;) {
    std::vector<std::string> got = f.events();
    if (!got.empty()) {
      EXPECT_EQ(got, std::vector<std::string>{R"(auth_session_expired {"reason":"employee_session_revoked"})"});
      break;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(f.app->session().authSnapshot().accessToken, "");
  EXPECT_FALSE(EmployeeAccessTestAccess::hasCancel(f.employee()));

  // The next session has a stream of its own, and stays signed in.
  const std::string next = employeeToken("8", "s2");
  f.signIn(next);
  f.employee().StartEmployeeEvents();
  EXPECT_EQ(f.streamRequest(2).header("Authorization").value_or(""), "Bearer " + next);
  EXPECT_EQ(f.app->session().authSnapshot().accessToken, next);
}

TEST(EmployeeEventStream, OnlyPrivilegedSessionsHaveAStream) {
  EmployeeStream f;
  f.employee().StartEmployeeEvents();  // signed out
  EXPECT_FALSE(EmployeeAccessTestAccess::hasCancel(f.employee()));
  EXPECT_TRUE(f.employee().ReconcileEmployeeAccess());

  f.signIn(jwt(json::Value::record({{"exp", std::int64_t{4102444800}}, {"user_id", "9"}, {"sid", "s1"}})));
  f.employee().StartEmployeeEvents();
  EXPECT_FALSE(EmployeeAccessTestAccess::hasCancel(f.employee()));
  EXPECT_TRUE(f.employee().ReconcileEmployeeAccess());
  EXPECT_EQ(f.server.request_count(), 0u);
  EXPECT_TRUE(f.events().empty());

  // A sign-out stops the stream of the session it ends.
  f.signIn(employeeToken("3"));
  f.employee().StartEmployeeEvents();
  f.streamRequest(1);
  f.app->session().clearLocalAuthStateForGeneration("test", "");
  EXPECT_FALSE(EmployeeAccessTestAccess::hasCancel(f.employee()));
}

TEST(EmployeeEventStream, ReconcileByNameRefreshesThePrivilegedToken) {
  EmployeeStream f;
  platform::Bindings bindings;
  f.employee().addOperations(bindings);
  ASSERT_FALSE(bindings.seal());
  for (const char* name : {"StartEmployeeEvents", "StopEmployeeEvents", "ReconcileEmployeeAccess"}) {
    EXPECT_NE(bindings.find_name(std::string("App.") + name), nullptr) << name;
  }
  const std::string first = employeeToken("3");
  const std::string second = employeeToken("5");
  f.signIn(first);
  f.refreshTo(second);
  platform::CallResult r = bindings.find_name("App.ReconcileEmployeeAccess")->op({});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "true");
  EXPECT_EQ(f.events(), std::vector<std::string>{R"(auth_session_refreshed {"reason":"employee_permissions_reconciled"})"});
  // The reconciliation started the stream, with the new token.
  EXPECT_EQ(f.streamRequest(1).header("Authorization").value_or(""), "Bearer " + second);

  {
    std::lock_guard lock(f.mu);
    f.refreshes.push_back(jsonAnswer(503, "{}"));
  }
  // The rejected token is the current one, so the refresh goes out again.
  r = bindings.find_name("App.ReconcileEmployeeAccess")->op({});
  EXPECT_EQ(r.value, "false");
  EXPECT_EQ(f.events(),
            std::vector<std::string>{R"(employee_permissions_unavailable {"reason":"snapshot_refresh_failed"})"});
}

// Stops and starts race each other and the tasks they end: whatever the
// order, a start after the last stop leaves a current stream, which no
// ending task clears.
TEST(EmployeeEventStreamRace, StopsAndStartsLeaveOneCurrentStream) {
  EmployeeStream f;
  f.signIn(employeeToken("3"));
  // A stopped task that ends while the next one runs.
  f.stream(tv::testing::reply(500));
  f.employee().StartEmployeeEvents();
  f.clock.waitForSleeps(1);
  f.clock.fake.wait_for_sleepers(1);
  f.employee().StopEmployeeEvents();
  while (f.clock.fake.sleepers() != 0) std::this_thread::yield();
  f.employee().StartEmployeeEvents();
  f.streamRequest(2);
  EXPECT_TRUE(EmployeeAccessTestAccess::hasCancel(f.employee()));

  std::atomic<bool> go{false};
  auto churn = [&](bool start) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      if (start) {
        f.employee().StartEmployeeEvents();
      } else {
        f.employee().StopEmployeeEvents();
      }
    }
  };
  std::thread starter(churn, true), stopper(churn, false);
  go = true;
  starter.join();
  stopper.join();
  f.employee().StopEmployeeEvents();
  f.employee().StartEmployeeEvents();
  const std::uint64_t run = EmployeeAccessTestAccess::runID(f.employee());
  // A start for the running stream's session changes nothing.
  f.employee().StartEmployeeEvents();
  EXPECT_EQ(EmployeeAccessTestAccess::runID(f.employee()), run);
  EXPECT_TRUE(EmployeeAccessTestAccess::hasCancel(f.employee()));
}

}  // namespace
}  // namespace tv::app
