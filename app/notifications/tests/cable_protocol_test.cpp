// The notification cable's texts: an id or a token placed in them stays a
// JSON text, a decimal id stays a number, and the frames' log lines show
// shapes, never contents.
#include <gtest/gtest.h>

#include <string>

#include "app/notifications/cable_protocol.h"
#include "internal/json/value.h"

namespace tv::app::cable {
namespace {

TEST(CableProtocol, MarkOneKeepsNumbersAndQuotesEverythingElse) {
  struct Case {
    std::string_view id;
    std::string_view data;
  } const cases[] = {
      {"42", R"({"action":"mark_as_interacted","id":42})"},
      {"-1.5e3", R"({"action":"mark_as_interacted","id":-1.5e3})"},
      {"abc", R"({"action":"mark_as_interacted","id":"abc"})"},
      {"", R"({"action":"mark_as_interacted","id":""})"},
      {" 42", R"({"action":"mark_as_interacted","id":" 42"})"},
      {"042", R"({"action":"mark_as_interacted","id":"042"})"},
      {"true", R"({"action":"mark_as_interacted","id":"true"})"},
      {R"(1,"action":"get_pub_credentials")",
       R"({"action":"mark_as_interacted","id":"1,\"action\":\"get_pub_credentials\""})"},
      {R"(1}],"x":{")", R"({"action":"mark_as_interacted","id":"1}],\"x\":{\""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(markOneData(c.id), c.data) << c.id;
}

TEST(CableProtocol, TextsAndCommandsAreTheWireForms) {
  EXPECT_EQ(notificationIdentifier("t.k-n_1"), R"({"channel":"NotificationSocketChannel","token":"t.k-n_1"})");
  EXPECT_EQ(transactionIdentifier("t"), R"({"channel":"TransactionChannel","token":"t"})");
  // A token cannot add members of its own.
  EXPECT_EQ(notificationIdentifier(R"(x","channel":"Other)"),
            R"({"channel":"NotificationSocketChannel","token":"x\",\"channel\":\"Other"})");
  EXPECT_EQ(getNotificationsData(), R"({"action":"get_notifications"})");
  EXPECT_EQ(markAllData(), R"({"action":"mark_as_interacted","id":false})");
  EXPECT_EQ(credentialsData("t"), R"({"action":"get_pub_credentials","token":"t"})");
  EXPECT_EQ(subscriptionStatusData("t"), R"({"action":"subscription_status","token":"t"})");
  EXPECT_EQ(subscribeCommand(R"({"channel":"C"})"), "{\"command\":\"subscribe\",\"identifier\":\"{\\\"channel\\\":\\\"C\\\"}\"}\n");
  EXPECT_EQ(messageCommand("I", "D"), "{\"command\":\"message\",\"data\":\"D\",\"identifier\":\"I\"}\n");
}

TEST(CableProtocol, OnlyOneJSONObjectIsAFrame) {
  struct Case {
    std::string_view text;
    bool ok;
  } const cases[] = {
      {R"({"type":"ping","message":1})", true},
      {"[1,2]", false},
      {R"("text")", false},
      {"{", false},
      {R"({"a":1} {"b":2})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    json::Value frame;
    EXPECT_EQ(!decodeFrame(c.text, frame), c.ok) << c.text;
  }
}

TEST(CableProtocol, LogLinesShowShapes) {
  json::Value frame;
  ASSERT_FALSE(decodeFrame(R"({"type":"ping","message":1700000000})", frame));
  EXPECT_EQ(frameParsedLine(frame),
            "[notif-cable] frame parsed type=ping has_identifier=false has_message=true keys=[message type]");
  struct Case {
    std::string_view frame;
    std::string_view line;
  } const cases[] = {
      {R"({"identifier":"x","message":{"message":[1,2,3],"z":0}})",
       "[notif-cable] emitting new_notifications rows=3 payload_keys=[message z]"},
      {R"({"identifier":"x","message":{"message":{},"messages":[1,2]}})",
       "[notif-cable] emitting new_notifications rows=2 payload_keys=[message messages]"},
      {R"({"identifier":"x","message":{}})", "[notif-cable] emitting new_notifications rows=0 payload_keys=[]"},
      {R"({"identifier":"x","message":[1]})", "[notif-cable] emitting new_notifications payload_type=[]interface {}"},
      {R"({"identifier":"x","message":"secret"})", "[notif-cable] emitting new_notifications payload_type=string"},
      {R"({"identifier":"x","message":7})", "[notif-cable] emitting new_notifications payload_type=json.Number"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(decodeFrame(c.frame, frame)) << c.frame;
    EXPECT_EQ(deliveryLine(frame), c.line) << c.frame;
  }
}

}  // namespace
}  // namespace tv::app::cable
