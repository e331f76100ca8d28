// Direct-message operations through the bound-call table, against the
// loopback realtime server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/direct_messages/direct_messages.h"
#include "app/tests/outbound_fixture.h"
#include "controllers/chat/oto.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

TEST(SendOnlineWSRaw, SendsTheObjectUnchanged) {
  OutboundApp t;
  t.signIn();
  const std::string obj =
      R"({"type":" guild_notification_settings ","guild_id":"12","n":18446744073709551615,"f":1.50,"nested":{"b":[1,"x"]}})";
  auto r = t.call("SendOnlineWSRaw", {obj});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, R"("")");
  ASSERT_TRUE(t.waitSent(1));
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], parseJSON(obj)) << "numbers keep their text, the type its blanks";
}

TEST(SendOnlineWSRaw, RefusesWithoutType) {
  OutboundApp t;
  t.signIn();
  struct Case {
    const char* name;
    std::string arg;
    bool callOk;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"no type", R"({"guild_id":"1"})", true, R"("type is required")"},
      {"blank type", R"({"type":" \t"})", true, R"("type is required")"},
      {"null type", R"({"type":null})", true, R"("type is required")"},
      {"null object", "null", true, R"("type is required")"},
      {"not an object", R"("x")", false, ""},
      {"a list", R"([{"type":"x"}])", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.call("SendOnlineWSRaw", {c.arg});
    EXPECT_EQ(r.ok, c.callOk) << r.value;
    if (c.callOk) {
      EXPECT_EQ(r.value, c.result);
    }
  }
  EXPECT_TRUE(t.sent().empty()) << "a refusal writes nothing";
}

TEST(SendOnlineWSRaw, NoConnectionAfterTheWait) {
  OutboundOptions o;
  o.server.refuse_status = 503;
  o.connectionWait = 300ms;
  OutboundApp t(o);
  t.signInOnly();
  text::LogCapture log;
  auto r = t.call("SendOnlineWSRaw", {R"({"type":"x"})"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, quoted("online websocket unavailable (reconnecting)"));
  EXPECT_EQ(countLines(log, "reconnect request source=raw_send_no_socket"), 1);
  EXPECT_EQ(countLines(log, "SendOnlineWSRaw websocket unavailable -> reconnect type=x"), 1);
  EXPECT_EQ(countLines(log, "SendOnlineWSRaw dropped: websocket unavailable after reconnect type=x"), 1);
}

TEST(SendOnlineWSRaw, FailedWriteIsRetriedOnANewConnection) {
  OutboundApp t;
  t.signIn();
  ASSERT_TRUE(t.server.wait_upgrades(1));
  // The connection dies under the sender: its write fails, the sender has a
  // new connection made and writes there once.
  t.app->onlineRealtime().getOnlineWS()->Close();
  auto r = t.call("SendOnlineWSRaw", {R"({"type":"probe","k":1})"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, R"("")");
  ASSERT_TRUE(t.server.wait_upgrades(2));
  ASSERT_TRUE(t.waitSent(1, 1));
  auto second = t.sentOfType("probe", 1);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_TRUE(t.sentOfType("probe", 0).empty());
}


std::string textOf(const platform::CallResult& r) {
  EXPECT_TRUE(r.ok) << r.value;
  return std::string(parseJSON(r.value).as_string().value_or("<not text>"));
}

TEST(DirectMessageOps, RefusalsWriteNothing) {
  OutboundApp t;
  t.signIn();
  struct Case {
    const char* name;
    const char* op;
    std::vector<std::string> args;
    bool callOk;
    std::string want;  // the result text, or a part of the rejection
  };
  const std::vector<Case> cases = {
      {"poll with one option", "SendOnlineWsMsg",
       {R"({"type":" CHAT_MESSAGE ","target_id":"42","content_type":" Poll ","poll":{"question":"Q","options":["a"]}})"},
       true, "invalid poll payload"},
      {"poll without question", "SendOnlineWsMsg",
       {R"({"type":"chat_message","target_id":42,"content_type":"poll","poll":{"options":["a","b"]}})"}, true,
       "invalid poll payload"},
      {"poll without keys", "SendOnlineWsMsg",
       {R"({"type":"chat_message","target_id":42,"content_type":"poll","poll":{}})"}, true,
       "poll payload required when content_type=poll"},
      {"vote with option 0", "SendOnlineWsMsg", {R"({"type":"chat_poll_vote","message_id":"m","option_id":0})"}, true,
       "message_id and option_id are required for chat_poll_vote/chat_poll_unvote"},
      {"unvote with a blank message", "SendOnlineWsMsg", {R"({"type":"chat_poll_unvote","message_id":" ","option_id":2})"},
       true, "message_id and option_id are required for chat_poll_vote/chat_poll_unvote"},
      {"target_id not an ID fails the call", "SendOnlineWsMsg", {R"({"type":"chat_message","target_id":"abc"})"}, false,
       ""},
      {"target_id twins disagree", "SendOnlineWsMsg",
       {R"({"type":"chat_message","target_id":12,"target_id_str":"13"})"}, false, ""},
      {"user_id negative", "SendOnlineWsMsg", {R"({"type":"chat_message","user_id":-4})"}, false, ""},
      {"pin with a leading zero", "SendDMPinWsMsg", {quoted("042"), quoted("m1")}, true, "invalid target user ID"},
      {"pin with a blank in the peer", "SendDMPinWsMsg", {quoted("4 2"), quoted("m1")}, true, "invalid target user ID"},
      {"pin of peer 0", "SendDMPinWsMsg", {quoted("0"), quoted("m1")}, true, "invalid target user ID"},
      {"pin without message", "SendDMPinWsMsg", {quoted("42"), quoted("  ")}, true,
       "target_id and message_id are required"},
      {"unpin with a sign", "SendDMUnpinWsMsg", {quoted("+42"), quoted("m1")}, true, "invalid target user ID"},
      {"pins of an empty peer", "FetchDMPinsWsMsg", {quoted(""), "10", quoted(""), quoted("")}, true,
       "invalid target user ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.call(c.op, c.args);
    ASSERT_EQ(r.ok, c.callOk) << r.value;
    if (c.callOk) {
      EXPECT_EQ(textOf(r), c.want);
    }
  }
  // Read receipts refuse with the account-ID error.
  EXPECT_NE(textOf(t.call("SendChatReadWsMsg", {quoted("x")})), "");
  EXPECT_TRUE(t.sent().empty());
}

TEST(DirectMessageOps, TypedOperationOnTheWire) {
  OutboundApp t;
  t.signIn();
  EXPECT_EQ(textOf(t.call("SendOnlineWsMsg",
                          {R"({"type":"chat_message","target_id_str":"42","content":"hi","content_type":"text",)"
                           R"("uuid":"u1","user":{"id":7,"first_name":"A"},"user_id":"7","poll":{"question":"Q","options":["a","b"]}})"})),
            "");
  ASSERT_TRUE(t.waitSent(1));
  json::Value f = t.sent().back();
  EXPECT_EQ(f["target_id"].as_string().value_or(""), "42");
  EXPECT_EQ(f["user_id"].as_string().value_or(""), "7");
  EXPECT_EQ(f["user"]["id"].as_string().value_or(""), "7");
  EXPECT_EQ(f["content"].as_string().value_or(""), "hi");
  EXPECT_TRUE(f.contains("before"));
  EXPECT_TRUE(f.contains("reply_to_id"));
  EXPECT_TRUE(f["file"].is_object());
  EXPECT_FALSE(f.contains("request_id"));
  EXPECT_FALSE(f.contains("uuids"));
  EXPECT_TRUE(f.contains("poll")) << "a poll on a text message goes out unchecked";
}

TEST(DirectMessageOps, MarkReadAndPins) {
  OutboundApp t;
  t.signIn();
  EXPECT_EQ(textOf(t.call("SendChatMarkReadWsMsg", {quoted("42"), R"([" ","",  "\t"])"})), "");
  EXPECT_EQ(textOf(t.call("SendChatMarkReadWsMsg", {quoted("42"), "null"})), "");
  EXPECT_TRUE(t.sent().empty()) << "only blank UUIDs: nothing sent";
  EXPECT_EQ(textOf(t.call("SendChatMarkReadWsMsg", {quoted("42"), R"([" u1 ",""," u2"])"})), "");
  ASSERT_TRUE(t.waitSent(1));
  json::Value mark = t.sent().back();
  EXPECT_EQ(typeOf(mark), "chat_mark_read");
  EXPECT_EQ(mark["uuids"], json::Value::array({"u1", "u2"}));

  struct Case {
    const char* limit;
    const char* pinnedAt;
    const char* messageID;
    std::int64_t wantLimit;
    bool wantCursor;
  };
  const Case cases[] = {{"0", "", "", 50, false},       {"-5", "", "", 50, false}, {"101", "", "", 50, false},
                        {"100", "", "", 100, false},    {"1", " t ", "", 1, false}, {"20", " t ", " m ", 20, true}};
  std::size_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(textOf(t.call("FetchDMPinsWsMsg", {quoted("42"), std::string(c.limit), quoted(c.pinnedAt), quoted(c.messageID)})), "");
    ASSERT_TRUE(t.waitSent(++n));
    json::Value f = t.sent().back();
    EXPECT_EQ(f["target_id"].as_int64().value_or(0), 42) << "object operations carry the peer as a number";
    EXPECT_EQ(f["limit"].as_int64().value_or(0), c.wantLimit);
    EXPECT_EQ(f.contains("before_pinned_at"), c.wantCursor);
    EXPECT_EQ(f.contains("before_message_id"), c.wantCursor);
    if (c.wantCursor) {
      EXPECT_EQ(f["before_message_id"].as_string().value_or(""), "m");
    }
  }
  EXPECT_EQ(textOf(t.call("SendDMPinWsMsg", {quoted("42"), quoted(" m1 ")})), "");
  ASSERT_TRUE(t.waitSent(++n));
  EXPECT_EQ(t.sent().back(), parseJSON(R"({"type":"pin_dm_message","target_id":42,"message_id":"m1"})"));
}

TEST(DirectMessageOps, ReadReceiptOpensTheConversationEvenWithoutSocket) {
  OutboundOptions o;
  o.server.refuse_status = 503;
  o.connectionWait = 200ms;
  OutboundApp t(o);
  t.signInOnly();
  t.app->directMessages().setOpenConversation(0);
  text::LogCapture log;
  EXPECT_EQ(textOf(t.call("SendChatReadWsMsg", {quoted("42")})), "online websocket unavailable (reconnecting)");
  EXPECT_EQ(countLines(log, "reconnect request source=dm_send_no_socket"), 1);
  // The open conversation raises no notification event for its messages.
  chat::ReceivedWSMessage msg;
  msg.Type = "chat_message";
  msg.From = 42;
  msg.To = 7;
  t.app->directMessages().handleOTOWsMsgs(Context(), msg);
  EXPECT_EQ(t.eventsNamed("chat_message").size(), 1u);
  EXPECT_TRUE(t.eventsNamed("chat_message_notification").empty());
}


TEST(DirectMessageOps, OnlineContactsAscending) {
  OutboundApp t;
  chat::ReceivedWSMessage snapshot;
  snapshot.Type = "online_contacts";
  snapshot.Users = std::vector<std::string>{"10", "3", "0"};
  t.app->directMessages().handleOTOWsMsgs(Context(), snapshot);
  text::LogCapture log;
  auto r = t.call("GetOnlineContacts");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, R"(["3","10"])");
  EXPECT_TRUE(log.contains("onlineContacts [3 10]"));
  t.app->directMessages().resetSession();
  EXPECT_EQ(t.call("GetOnlineContacts").value, "[]");
}

}  // namespace
}  // namespace tv::app
