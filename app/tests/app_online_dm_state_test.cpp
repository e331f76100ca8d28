#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_online_dm.h"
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
  chat::ResetSessionState();
  FakeClock clock;
  auto app = App::NewApp(memoryStoreOptions(&clock));
  HeadlessDesktop desktop;
  app->setDesktop(&desktop);
  ASSERT_TRUE(desktop.start());

  app->handleOTOWsMsgs(Context::background(), envelope(R"({"type":"online_status","user_id":"7","status":2})"));
  app->handleOTOWsMsgs(Context::background(), envelope(R"({"type":"chat_message","from":7,"to":"9"})"));
  ASSERT_TRUE(desktop.sync());
  const auto events = desktop.delivered();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (HeadlessDesktop::Event{"online_status_update", R"({"status":2,"userId":7})"}));
  EXPECT_EQ(events[1].name, "chat_message");
  EXPECT_NE(events[1].payload.value_or("").find(R"("from":7,)"), std::string::npos) << *events[1].payload;
  EXPECT_NE(events[1].payload.value_or("").find(R"("peer_id":7,)"), std::string::npos) << *events[1].payload;
  EXPECT_EQ(events[2], (HeadlessDesktop::Event{"chat_message_notification", "7"}));
  EXPECT_EQ(chat::OnlineContactIDs(), std::vector<std::int64_t>{7});
  desktop.stop();
  chat::ResetSessionState();
}

// Before the framework exists the events are lost, but the state follows.
TEST(AppDMState, WithoutFrameworkOnlyTheStateChanges) {
  chat::ResetSessionState();
  auto app = App::NewApp(memoryStoreOptions());
  app->handleOTOWsMsgs(Context::background(), envelope(R"({"type":"online_contacts","users":[3,4]})"));
  EXPECT_EQ(chat::OnlineContactIDs(), (std::vector<std::int64_t>{3, 4}));
  chat::ResetSessionState();
  EXPECT_TRUE(chat::OnlineContactIDs().empty());
}

}  // namespace
}  // namespace tv::app
