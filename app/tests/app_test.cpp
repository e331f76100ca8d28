#include "app/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/employee/employee_access.h"
#include "app/employee/tests/employee_access_test_access.h"
#include "app/tests/test_app_options.h"
#include "app/voice/voice_state.h"
#include "internal/encoding/base64.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessDesktop;

// An App whose events reach a running headless desktop.
struct AppOnDesktop {
  FakeClock clock;
  std::unique_ptr<App> app;
  HeadlessDesktop desktop;
  AppOnDesktop() {
    app = App::NewApp(memoryStoreOptions(&clock));
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
  }
  ~AppOnDesktop() { desktop.stop(); }
  std::vector<HeadlessDesktop::Event> events() {
    EXPECT_TRUE(desktop.sync());
    return desktop.delivered();
  }
};

TEST(App, FreshDefaults) {
  auto app = App::NewApp(memoryStoreOptions());
  EXPECT_EQ(app->presence().preference(), 1);
  EXPECT_TRUE(app->presence().suppressesMessages());
  EXPECT_TRUE(app->presence().suppressesCallRinging());
  EXPECT_TRUE(app->session().GetAccessToken().empty());
  EXPECT_EQ(app->onlineRealtime().getOnlineWS(), nullptr);
  EXPECT_FALSE(app->onlineRealtime().isOnlineWSConnecting());
  EXPECT_FALSE(app->voiceState().GetActiveVoiceSession().Connected);
  EXPECT_FALSE(app->context().done());
  EXPECT_EQ(app->desktop(), nullptr);
}

TEST(App, ShutdownCancelsAndJoinsEveryTaskOnce) {
  FakeClock clock;
  auto app = App::NewApp(memoryStoreOptions(&clock));
  app->startup(Context());
  const Context ctx = app->context();
  // A task of a later area, waiting on the App's context.
  std::atomic<bool> sawCancel{false};
  ASSERT_TRUE(app->spawnTask("waiter", [&](const Context& c) {
    c.wait();
    sawCancel = true;
  }));
  clock.wait_for_sleepers(2);  // token wait and watchdog are asleep
  EXPECT_FALSE(ctx.done());

  app->shutdown();
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(clock.sleepers(), 0);
  EXPECT_FALSE(app->spawnTask("late", [](const Context&) {}));
  app->shutdown();  // a second call does nothing
}

TEST(App, FrameworkContextEndingEndsTheAppContext) {
  auto app = App::NewApp(memoryStoreOptions());
  auto [framework, cancel] = with_cancel(Context());
  FakeClock clock;
  app->startup(framework);
  cancel();
  EXPECT_TRUE(app->context().done());
  app->shutdown();
}

TEST(EmitEvent, DroppedBeforeTheDesktopExistsThenDelivered) {
  auto app = App::NewApp(memoryStoreOptions());
  app->emitEvent("oauth:redirect");  // no desktop yet: lost silently
  AppOnDesktop a;
  a.app->emitEvent("oauth:redirect");
  a.app->emitEvent("tromvale:deeplink", {json::Value::object({{"url", "tromvale://meet/x"}})});
  const auto events = a.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (HeadlessDesktop::Event{"oauth:redirect", std::nullopt}));
  EXPECT_EQ(events[1], (HeadlessDesktop::Event{"tromvale:deeplink", R"({"url":"tromvale://meet/x"})"}));
}

TEST(EmitEvent, AccountIDsReachThePageAsTextAndUnreadableOnesDropTheEvent) {
  AppOnDesktop a;
  text::LogCapture log;
  a.app->emitEvent("dm_chat_event", {json::Value::object({{"user_id", 12}, {"text", "hi"}})});
  a.app->emitEvent("chat_delete", {json::Value::object({{"user_id", 6}, {"user_id_str", "5"}})});
  a.app->emitEvent("presence", {json::Value::object({{"peer_id", std::uint64_t{9007199254740993}}})});
  const auto events = a.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (HeadlessDesktop::Event{"dm_chat_event", R"({"text":"hi","user_id":"12"})"}));
  EXPECT_EQ(events[1], (HeadlessDesktop::Event{"presence", R"({"peer_id":"9007199254740993"})"}));
  EXPECT_TRUE(log.contains("[identity] dropped invalid event name=chat_delete"));
}

std::string jwt(std::string_view claims) {
  return encoding::base64_raw_url_encode(R"({"alg":"HS256"})") + "." + encoding::base64_raw_url_encode(claims) +
         ".sig";
}

TEST(EmployeeAccess, SnapshotAndRefreshEvents) {
  AppOnDesktop a;
  EmployeeAccess& employee = a.app->employeeAccess();
  employee.employeeSnapshotChanged(true);
  employee.employeeSnapshotChanged(false);

  const std::string rev1 = jwt(R"({"user_id":5,"sid":"s","is_employee":true,"acl_revision":"1"})");
  const std::string rev1b = jwt(R"({"user_id":5,"sid":"s","is_employee":true,"acl_revision":"1","x":2})");
  const std::string rev2 = jwt(R"({"user_id":5,"sid":"s","is_employee":true,"acl_revision":"2"})");
  const Context marked = withEmployeeRefreshMark(Context());
  employee.emitTokenRefreshed(Context(), rev1, rev2);  // no mark: an ordinary refresh
  employee.emitTokenRefreshed(marked, rev1, rev1b);
  employee.emitTokenRefreshed(marked, rev1, rev2);
  employee.emitTokenRefreshed(marked, "opaque", "also-opaque");

  std::vector<std::string> got;
  for (const auto& e : a.events()) got.push_back(e.name + " " + e.payload.value_or("-"));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(employee_permissions_changing {"reason":"stale_snapshot"})",
                     R"(employee_permissions_unavailable {"reason":"stale_snapshot"})",
                     R"(auth_session_refreshed {"reason":"access_token_refreshed"})",
                     R"(auth_session_refreshed {"reason":"employee_permissions_unchanged"})",
                     R"(auth_session_refreshed {"reason":"employee_permissions_reconciled"})",
                     R"(auth_session_refreshed {"reason":"employee_permissions_unchanged"})",
                 }));
}

TEST(EmployeeAccess, StopCancelsTheStreamAndMarksItStale) {
  auto app = App::NewApp(memoryStoreOptions());
  EmployeeAccess& employee = app->employeeAccess();
  int cancels = 0;
  EmployeeAccessTestAccess::setCancel(employee, [&] { ++cancels; });
  employee.StopEmployeeEvents();
  employee.StopEmployeeEvents();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(EmployeeAccessTestAccess::hasCancel(employee));
  EXPECT_EQ(EmployeeAccessTestAccess::runID(employee), 2u);
}

}  // namespace
}  // namespace tv::app
