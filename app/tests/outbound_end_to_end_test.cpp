// A signed-in user over the loopback realtime server: joins channels, loads
// history (the server's answer comes back with the request's identifier),
// sends and pins channel messages and direct messages; signing out then
// stops the socket and leaves nothing of that user behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/channel_chat_payloads.h"
#include "app/tests/outbound_fixture.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

// Reads a bound call's result as a JSON string: a failed call is reported with its value, and a
// non-string result becomes "<not text>", so each expected "" below means the operation returned
// an empty string.
std::string textOf(const platform::CallResult& r) {
  EXPECT_TRUE(r.ok) << r.value;
  return std::string(parseJSON(r.value).as_string().value_or("<not text>"));
}

TEST(OutboundEndToEnd, ChatThenSignOut) {
  OutboundApp t;
  t.signIn();
  EXPECT_EQ(textOf(t.call("ConnectChannelChat")), "");
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("7"), quoted("42")})), "");
  EXPECT_EQ(textOf(t.call("FetchChannelHistoryWS", {quoted("7"), quoted("42"), "30", quoted(""), quoted("req-9")})), "");
  // waitSent counts text frames past the authentication frame, so 2 means the join and the history
  // request are both on the wire before the server answers.
  ASSERT_TRUE(t.waitSent(2));

  // The service answers the history request.
  t.server.send_text(
      R"({"type":"CHANNEL_HISTORY","guild_id":"7","channel_id_str":"42","data":{"messages":[{"id":"m1","content":"hi"}],"next_before":"c1"}})");
  // Events are read through the desktop's delivered list, so this polls until the server's reply
  // has been turned into a page event.
  ASSERT_TRUE(OutboundApp::waitFor([&] { return !t.eventsNamed("channel_chat_history").empty(); }));
  json::Value history = parseJSON(t.eventsNamed("channel_chat_history").at(0).payload.value_or("null"));
  // The server's reply carries no request_id, so "req-9" here can only come from the identifier
  // passed to FetchChannelHistoryWS.
  EXPECT_EQ(history["request_id"].as_string().value_or(""), "req-9");
  EXPECT_EQ(history["messages"].size(), 1u);

  EXPECT_EQ(textOf(t.call("SendChannelChatOp",
                          {R"({"type":"SEND_CHANNEL_MESSAGE","v":1,"guild_id":"7","channel_id_str":"42",)"
                           R"("content":"hello","content_type":"text","client_msg_id":"c-1"})"})),
            "");
  EXPECT_EQ(textOf(t.call("PinChannelMessageWS", {quoted("7"), quoted("42"), quoted("m1"), quoted("important")})), "");
  EXPECT_EQ(textOf(t.call("SendOnlineWsMsg",
                          {R"({"type":"chat_message","target_id":"9","content":"dm","content_type":"text","uuid":"u-1"})"})),
            "");
  EXPECT_EQ(textOf(t.call("SendDMPinWsMsg", {quoted("9"), quoted("u-1")})), "");
  ASSERT_TRUE(t.waitSent(6));
  std::vector<std::string> types;
  for (const auto& f : t.sent()) types.push_back(typeOf(f));
  // The frames arrive in call order on the one socket; ConnectChannelChat adds no frame of its own
  // to this list.
  EXPECT_EQ(types, (std::vector<std::string>{"JOIN_CHANNEL", "FETCH_CHANNEL_HISTORY", "SEND_CHANNEL_MESSAGE",
                                             "PIN_CHANNEL_MESSAGE", "chat_message", "pin_dm_message"}));

  // Only lines written from here on are captured, so the check on "hello" covers the teardown.
  text::LogCapture log;
  t.app->session().clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
  EXPECT_TRUE(t.server.wait_ended());
  EXPECT_EQ(t.app->onlineRealtime().getOnlineWS(), nullptr);
  EXPECT_TRUE(t.app->channelChat().joinedChannels().empty());
  // Equal to a default cursor: no pin paging state for channel 42 of guild 7 outlives the session.
  EXPECT_EQ(t.app->channelChat().getChannelPinCursor("7", "42"), channelPinCursor{});
  EXPECT_FALSE(log.contains("hello")) << "message contents never reach the log";
  // Signed out, nothing connects again.
  t.app->onlineRealtime().startOnlineWSConnect("after_sign_out");
  EXPECT_EQ(t.app->onlineRealtime().getOnlineWS(), nullptr);
  // The server still holds only the single request made at sign-in, so the start after sign-out
  // dialed nothing.
  EXPECT_EQ(t.server.requests().size(), 1u);
}

}  // namespace
}  // namespace tv::app
