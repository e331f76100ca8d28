// The notification cable's texts: an id or a token placed in them stays a
// JSON text, a decimal id stays a number, and the frames' log lines show
// shapes, never contents.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "app/notifications/cable_protocol.h"
#include "internal/json/value.h"

namespace tv::app::cable {
namespace {

// An id goes in as a bare number only when it is a JSON number as written. "042", " 42", "true"
// and the empty id are quoted. Injected quotes and braces are escaped and stay inside the string.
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
  // Prints the id on failure, so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(markOneData(c.id), c.data) << c.id;
}

// Members appear in a fixed order. subscribeCommand embeds the identifier as an escaped JSON
// string, and each command ends in a newline.
TEST(CableProtocol, TextsAndCommandsAreTheWireForms) {
  EXPECT_EQ(notificationIdentifier("t.k-n_1"), R"({"channel":"NotificationSocketChannel","token":"t.k-n_1"})");
  EXPECT_EQ(transactionIdentifier("t"), R"({"channel":"TransactionChannel","token":"t"})");
  // A token cannot add members of its own.
  EXPECT_EQ(notificationIdentifier(R"(x","channel":"Other)"),
            R"({"channel":"NotificationSocketChannel","token":"x\",\"channel\":\"Other"})");
  EXPECT_EQ(getNotificationsData(), R"({"action":"get_notifications"})");
  // Marking all sends id false in place of a number.
  EXPECT_EQ(markAllData(), R"({"action":"mark_as_interacted","id":false})");
  EXPECT_EQ(credentialsData("t"), R"({"action":"get_pub_credentials","token":"t"})");
  EXPECT_EQ(subscriptionStatusData("t"), R"({"action":"subscription_status","token":"t"})");
  EXPECT_EQ(subscribeCommand(R"({"channel":"C"})"), "{\"command\":\"subscribe\",\"identifier\":\"{\\\"channel\\\":\\\"C\\\"}\"}\n");
  EXPECT_EQ(messageCommand("I", "D"), "{\"command\":\"message\",\"data\":\"D\",\"identifier\":\"I\"}\n");
}

// decodeFrame returns an error, which is falsy on success. Arrays, strings, cut-off text, two
// objects in a row and empty input are refused.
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

// The frame line lists sorted key names and flags, and never values. The timestamp 1700000000 does
// not appear.
TEST(CableProtocol, LogLinesShowShapes) {
  json::Value frame;
  ASSERT_FALSE(decodeFrame(R"({"type":"ping","message":1700000000})", frame));
  EXPECT_EQ(frameParsedLine(frame),
            "[notif-cable] frame parsed type=ping has_identifier=false has_message=true keys=[message type]");
  // rows counts the array under "messages" or "message", and is 0 when neither is an array. A
  // message that is no object logs only its type name, so "secret" is never printed.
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

// A peer that sends a frame of tens of thousands of keys, or of one long
// key, gets a log line of a short prefix of its keys and their count.
TEST(CableProtocol, LogLinesOfFramesWithManyOrLongKeysStayShort) {
  // Builds an object of keys named stem plus a five-digit index. For i = 7 and stem "k", the key
  // is "k00007".
  auto objectOf = [](std::size_t keys, const std::string& stem) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 5 - name.size(), '0');
      text += (i ? ",\"" : "\"") + stem + name + "\":0";
    }
    return text + "}";
  };
  const std::string longKey(100000, 'k');
  // Two-byte characters, so that the cut falls inside one unless it keeps
  // to their first bytes.
  std::string wide;
  // 300 two-byte characters make 600 bytes, so the cut has to land on a character boundary.
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  // 28 keys of 6 characters plus separators fit the prefix, so the full list is shown with no
  // count. The 29th key is cut to "k000", followed by "..." and key_count=29.
  struct Case {
    const char* name;
    std::string frame;
    std::string_view head;  // what the line starts with after its fixed words
    std::string_view tail;
  } const cases[] = {
      {"60,000 keys", objectOf(60000, "k"), "[k00000 k00001 k00002 ", "...] key_count=60000"},
      {"one long key", R"({")" + longKey + R"(":1})", "[kkkkkkkkkk", "...] key_count=1"},
      {"a long key among short ones", R"({"a":1,")" + longKey + R"(":2,"z":3})", "[a kkkk", "...] key_count=3"},
      {"wide characters", R"({"x)" + wide + R"(":1})", "[x\xC3\xA9\xC3\xA9", "\xC3\xA9...] key_count=1"},
      {"keys that fill the prefix", objectOf(28, "k"), "[k00000 ", " k00027]"},
      {"one key more", objectOf(29, "k"), "[k00000 ", " k00027 k000...] key_count=29"},
  };
  // The frame has no "type" member, so type shows as <nil>.
  const std::string parsed = "[notif-cable] frame parsed type=<nil> has_identifier=false has_message=false keys=";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value frame;
    ASSERT_FALSE(decodeFrame(c.frame, frame));
    const std::string line = frameParsedLine(frame);
    ASSERT_TRUE(line.starts_with(parsed)) << line.substr(0, 200);
    const std::string keys = line.substr(parsed.size());
    // Whatever the input size, the key list stays under 240 bytes.
    EXPECT_LT(keys.size(), 240u) << keys.substr(0, 300);
    EXPECT_TRUE(keys.starts_with(c.head)) << keys;
    EXPECT_TRUE(keys.ends_with(c.tail)) << keys;

    // The same keys as a notification's payload.
    json::Value delivery;
    // The same object, used as a delivery's message, must give an identical key list after rows=0.
    ASSERT_FALSE(decodeFrame(R"({"identifier":"x","message":)" + c.frame + "}", delivery));
    const std::string payload = deliveryLine(delivery);
    const std::string rows = "[notif-cable] emitting new_notifications rows=0 payload_keys=";
    ASSERT_TRUE(payload.starts_with(rows)) << payload.substr(0, 200);
    EXPECT_EQ(payload.substr(rows.size()), keys);
  }
}

}  // namespace
}  // namespace tv::app::cable
