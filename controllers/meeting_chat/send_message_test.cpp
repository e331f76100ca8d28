// The meeting chat's wire forms: the chat message as the socket receives it
// from what the page handed over, and the socket's address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "controllers/meeting_chat/send_message.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::meeting_chat {
namespace {

std::string written(const SendMessage& m) { return json::to_json(json::to_value(m)).value_or("<unwritable>"); }

SendMessage read(std::string_view page) {
  json::Value v;
  EXPECT_FALSE(json::decode(page, v));
  SendMessage m;
  EXPECT_FALSE(json::from_value(v, m));
  return m;
}

TEST(MeetingChatMessage, DefaultsAreFilledAndEmptyOptionalMembersLeftOut) {
  const WallTime now = WallTime{} + std::chrono::nanoseconds(1'700'000'000'123'456'789LL);
  struct Case {
    const char* page;
    const char* sent;
  };
  const Case cases[] = {
      // Only the content: the type and the UUID are filled, the rest left out.
      {R"({"content":"hi"})", R"({"type":"message","content":"hi","uuid":"1700000000123456789"})"},
      {R"({"type":"","content":"","content_type":"","uuid":"","created_at":"","media":[]})",
       R"({"type":"message","content":"","uuid":"1700000000123456789"})"},
      // Everything given goes out as it came, in the socket's member order.
      {R"({"media":[{"name":"a.png","type":"image/png","url":"data:image/png;base64,AA=="}],)"
       R"("created_at":"2024-05-01T10:00:00.000Z","uuid":"6f1c","content_type":"file","content":"a.png","type":"file"})",
       R"({"type":"file","content":"a.png","content_type":"file","uuid":"6f1c","created_at":"2024-05-01T10:00:00.000Z",)"
       R"("media":[{"url":"data:image/png;base64,AA==","type":"image/png","name":"a.png"}]})"},
      // A media entry without a name leaves the name out, never its URL or type.
      {R"({"content":"x","uuid":"u","media":[{"url":"","type":""}]})",
       R"({"type":"message","content":"x","uuid":"u","media":[{"url":"","type":""}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    SendMessage m = read(c.page);
    fill_defaults(m, now);
    EXPECT_EQ(written(m), c.sent);
  }
}

TEST(MeetingChatMessage, AMessageThatIsNoObjectOrHasAWrongMemberIsRefused) {
  for (const char* page : {R"("hi")", "[]", "7", R"({"content":5})", R"({"media":{"url":"x"}})"}) {
    SCOPED_TRACE(page);
    json::Value v;
    ASSERT_FALSE(json::decode(page, v));
    SendMessage m;
    EXPECT_TRUE(json::from_value(v, m));
  }
}

TEST(MeetingChatSocket, AddressIsTheRoomServiceOverWSSWithTheMeetingAsOneSegment) {
  struct Case {
    const char* base;
    const char* meeting;
    const char* prefix;  // before the identity parameters
  };
  const Case cases[] = {
      {"https://rtc.example", "m-1", "wss://rtc.example/room/m-1/chat/ws?"},
      {"https://rtc.example///", "m-1", "wss://rtc.example/room/m-1/chat/ws?"},
      {"https://127.0.0.1:8443/", "42", "wss://127.0.0.1:8443/room/42/chat/ws?"},
      // Text that would leave its segment stays inside it.
      {"https://rtc.example", "a/../b", "wss://rtc.example/room/a%2F..%2Fb/chat/ws?"},
      {"https://rtc.example", "x?y#z", "wss://rtc.example/room/x%3Fy%23z/chat/ws?"},
      {"https://rtc.example", "...", "wss://rtc.example/room/.../chat/ws?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meeting);
    SocketURLResult r = socket_url(c.base, c.meeting);
    ASSERT_FALSE(r.err);
    EXPECT_TRUE(r.url.starts_with(c.prefix)) << r.url;
    EXPECT_NE(r.url.find("id_contract=2"), std::string::npos) << r.url;
  }
  for (const char* refused : {"", ".", ".."}) {
    SCOPED_TRACE(refused);
    SocketURLResult r = socket_url("https://rtc.example", refused);
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.url, "");
  }
}

}  // namespace
}  // namespace tv::meeting_chat
