#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/direct_messages/direct_messages.h"
#include "app/direct_messages/envelope.h"
#include "app/tests/test_app_options.h"
#include "controllers/chat/oto.h"
#include "platform/headless/headless_desktop.h"

namespace tv::app {
namespace {

using platform::HeadlessDesktop;

chat::ReceivedWSMessage envelope(std::string_view frame) {
  ParsedWSMessage p = parseReceivedWSMessage(frame);
  EXPECT_FALSE(p.err) << frame;
  return p.msg;
}

// The direct-message dispatcher's events reach the framework as they are:
// account IDs stay numbers (emitEvent would have written "7").
TEST(AppDMState, EventsGoStraightToTheFramework) {
  FakeClock clock;
  auto app = App::NewApp(memoryStoreOptions(&clock));
  HeadlessDesktop desktop;
  app->setDesktop(&desktop);
  ASSERT_TRUE(desktop.start());

  app->directMessages().handleOTOWsMsgs(Context::background(), envelope(R"({"type":"online_status","user_id":"7","status":2})"));
  app->directMessages().handleOTOWsMsgs(Context::background(), envelope(R"({"type":"chat_message","from":7,"to":"9"})"));
  ASSERT_TRUE(desktop.sync());
  const auto events = desktop.delivered();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (HeadlessDesktop::Event{"online_status_update", R"({"status":2,"userId":7})"}));
  EXPECT_EQ(events[1].name, "chat_message");
  EXPECT_NE(events[1].payload.value_or("").find(R"("from":7,)"), std::string::npos) << *events[1].payload;
  EXPECT_NE(events[1].payload.value_or("").find(R"("peer_id":7,)"), std::string::npos) << *events[1].payload;
  EXPECT_EQ(events[2], (HeadlessDesktop::Event{"chat_message_notification", "7"}));
  EXPECT_EQ(app->directMessages().onlineContactIDs(), std::vector<std::int64_t>{7});
  desktop.stop();
}

// Before the framework exists the events are lost, but the state follows.
TEST(AppDMState, WithoutFrameworkOnlyTheStateChanges) {
  auto app = App::NewApp(memoryStoreOptions());
  app->directMessages().handleOTOWsMsgs(Context::background(), envelope(R"({"type":"online_contacts","users":[3,4]})"));
  EXPECT_EQ(app->directMessages().onlineContactIDs(), (std::vector<std::int64_t>{3, 4}));
  app->directMessages().resetSession();
  EXPECT_TRUE(app->directMessages().onlineContactIDs().empty());
}

// The state belongs to its App: another App in the same process (a test's,
// or one made after a sign-out) starts empty and is not reset by the first.
TEST(AppDMState, EachAppHasItsOwnState) {
  auto first = App::NewApp(memoryStoreOptions());
  auto second = App::NewApp(memoryStoreOptions());
  first->directMessages().handleOTOWsMsgs(Context::background(), envelope(R"({"type":"online_contacts","users":[3]})"));
  second->directMessages().handleOTOWsMsgs(Context::background(), envelope(R"({"type":"online_contacts","users":[8]})"));
  first->directMessages().resetSession();
  EXPECT_TRUE(first->directMessages().onlineContactIDs().empty());
  EXPECT_EQ(second->directMessages().onlineContactIDs(), std::vector<std::int64_t>{8});
}

}  // namespace
}  // namespace tv::app
