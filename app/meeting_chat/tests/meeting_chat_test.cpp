// The meeting chat from the page's side against a loopback room service: the
// socket's address, headers and first frame, frames into the history before
// their events, sends with their defaults, the operations' refusals, and
// reconnecting after the server closed.
#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/meeting_chat/tests/meeting_chat_fixture.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

std::string authFrame(std::string_view token) {
  return std::string(R"({"token":"Bearer )") + std::string(token) + R"(","type":"auth"})" + "\n";
}

TEST(MeetingChat, ConnectsAuthenticatesKeepsFramesBeforeTheirEventsAndSends) {
  text::LogCapture log;
  ChatRig rig;
  const std::string token = validJWT("u7");
  rig.signIn(token);
  // Each event's frame must already be in the history when the event leaves.
  std::mutex seenMu;
  std::vector<std::string> historyAtEvent;
  rig.desktop.on_event([&](const RecordingDesktop::Event& e) {
    if (e.name != "meeting_chat_message") return;
    std::string h = rig.history("m-1");
    std::lock_guard lock(seenMu);
    historyAtEvent.push_back(std::move(h));
  });

  EXPECT_EQ(rig.connect("m-1"), "");
  const int s = rig.authenticated(1);
  const tv::testing::WsUpgradeRecord up = rig.server.requests().at(0);
  EXPECT_TRUE(up.target.starts_with("/room/m-1/chat/ws?")) << up.target;
  EXPECT_NE(up.target.find("id_contract=2"), std::string::npos) << up.target;
  EXPECT_EQ(up.header("Authorization"), "Bearer " + token);
  ASSERT_FALSE(rig.server.frames(s).empty());
  EXPECT_EQ(rig.server.frames(s)[0].data, authFrame(token));
  EXPECT_EQ(rig.slotMeeting(), "m-1");

  rig.server.send_text(R"({"kind":"chat","text":"one"})", s);
  rig.server.send_text("two <&>", s);
  ASSERT_TRUE(rig.desktop.wait_for_line("meeting_chat_message {\"meeting_id\":\"m-1\",\"payload\":\"two"));
  EXPECT_EQ(rig.desktop.lines(),
            (std::vector<std::string>{
                R"(meeting_chat_message {"meeting_id":"m-1","payload":"{\"kind\":\"chat\",\"text\":\"one\"}"})",
                R"(meeting_chat_message {"meeting_id":"m-1","payload":"two \u003c\u0026\u003e"})"}));
  // The hook runs after the event is recorded.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(seenMu);
    return historyAtEvent.size() == 2;
  }));
  {
    std::lock_guard lock(seenMu);
    EXPECT_EQ(historyAtEvent, (std::vector<std::string>{R"(["{\"kind\":\"chat\",\"text\":\"one\"}"])",
                                                       R"(["{\"kind\":\"chat\",\"text\":\"one\"}","two \u003c\u0026\u003e"])"}));
  }

  // A message with only its content goes out with its type and UUID filled.
  EXPECT_EQ(rig.send("m-1", R"({"content":"hello","content_type":"text"})"), "");
  ASSERT_TRUE(rig.server.wait_frames([](const auto& f) { return f.size() >= 2; }, 15s, s));
  json::Value sent;
  ASSERT_FALSE(json::decode(rig.server.frames(s)[1].data, sent, json::Trailing::kIgnore));
  EXPECT_EQ(sent.get("type")->as_string().value_or(""), "message");
  EXPECT_EQ(sent.get("content")->as_string().value_or(""), "hello");
  const std::string uuid(sent.get("uuid")->as_string().value_or(""));
  EXPECT_FALSE(uuid.empty());
  EXPECT_EQ(uuid.find_first_not_of("0123456789"), std::string::npos) << uuid;
  EXPECT_EQ(sent.get("created_at"), nullptr);
  EXPECT_EQ(sent.get("media"), nullptr);

  EXPECT_TRUE(log.contains("meeting chat url: wss://127.0.0.1:" + std::to_string(rig.server.port()) +
                           "/room/m-1/chat/ws?"));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(MeetingChat, OperationsRunOnTheirLanes) {
  ChatRig rig;
  const struct {
    const char* operation;
    std::string_view lane;
  } rows[] = {{"ConnectToMeetingChat", "room"},
              {"SendMeetingChatMessage", "meeting-chat"},
              {"DisconnectMeetingChat", platform::kLocalLane},
              {"GetMeetingChatHistory", platform::kLocalLane}};
  for (const auto& row : rows) {
    const auto* entry = rig.desktop.bindings().find_name("App." + std::string(row.operation));
    ASSERT_NE(entry, nullptr) << row.operation;
    EXPECT_EQ(entry->lane, row.lane) << row.operation;
  }
}

TEST(MeetingChat, RefusedConnectsChangeNothingAndDialNothing) {
  ChatRig rig;
  struct Case {
    const char* meeting;
    bool signedIn;
    const char* answer;
  };
  const Case cases[] = {
      {"", true, "meetingID is required"},
      {".", true, R"(path segment "." not allowed)"},
      {"..", true, R"(path segment ".." not allowed)"},
      {"m-1", false, "access token unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meeting);
    if (c.signedIn) rig.signIn(validJWT("u7"));
    else rig.signOut();
    EXPECT_EQ(rig.connect(c.meeting), c.answer);
    EXPECT_EQ(rig.currentMeeting(), "");
    std::lock_guard lock(rig.chat().meetingChatMu);
    EXPECT_EQ(rig.chat().meetingChatTask, 0u);
    EXPECT_FALSE(rig.chat().meetingChatCancel);
  }
  EXPECT_EQ(rig.server.accepted(), 0u);
}

TEST(MeetingChat, SendsHistoriesAndDisconnectsOnlyForTheCurrentMeeting) {
  ChatRig rig;
  rig.signIn(validJWT("u7"));
  ASSERT_EQ(rig.connect("a"), "");
  const int s = rig.authenticated(1);
  rig.server.send_text("hi", s);
  ASSERT_TRUE(rig.desktop.wait_for_line("meeting_chat_message"));

  struct SendCase {
    const char* meeting;
    const char* answer;
  };
  for (const SendCase& c : {SendCase{"", "meetingID is required"}, SendCase{"b", "meeting chat not connected"}}) {
    EXPECT_EQ(rig.send(c.meeting, R"({"content":"x"})"), c.answer) << c.meeting;
  }
  for (const char* none : {"", "b", "A"}) EXPECT_EQ(rig.history(none), "[]") << none;
  // A message the page formed wrongly refuses the call; nothing is written.
  EXPECT_FALSE(rig.call("SendMeetingChatMessage", {quoted("a"), R"({"content":7})"}).ok);

  // Another meeting's disconnect leaves the chat open and its history kept.
  rig.disconnect("b");
  EXPECT_EQ(rig.currentMeeting(), "a");
  EXPECT_EQ(rig.history("a"), R"(["hi"])");
  EXPECT_EQ(rig.send("a", R"({"content":"still here","uuid":"u-1"})"), "");
  ASSERT_TRUE(rig.server.wait_frames([](const auto& f) { return f.size() >= 2; }, 15s, s));
  EXPECT_EQ(rig.server.frames(s)[1].data, "{\"type\":\"message\",\"content\":\"still here\",\"uuid\":\"u-1\"}\n");
  EXPECT_EQ(rig.server.live(), 1u);

  // An empty ID disconnects the current meeting: socket closed, history gone.
  rig.disconnect("");
  EXPECT_TRUE(rig.server.wait_ended(15s, s));
  EXPECT_EQ(rig.currentMeeting(), "");
  EXPECT_EQ(rig.slotMeeting(), "");
  EXPECT_EQ(rig.history("a"), "[]");
  EXPECT_EQ(rig.send("a", R"({"content":"x"})"), "meeting chat not connected");
}

// A peer flooding the meeting with large frames (files as data URLs) or many
// small ones: the history keeps the latest frames within its bounds, oldest
// dropped first, with a few log lines rather than one a frame.
TEST(MeetingChat, AFloodKeepsTheLatestFramesWithinTheHistorysBounds) {
  struct Case {
    const char* name;
    std::size_t frameSize;
    int count;
    MeetingChatHistoryLimits limits;
    std::size_t kept;
  } const cases[] = {
      {"64 KiB frames against the byte bound", std::size_t{64} << 10, 40, {1000, std::size_t{512} << 10}, 8},
      {"small frames against the frame bound", 64, 300, {50, std::size_t{8} << 20}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text::LogCapture log;
    ChatRig rig({}, {.history = c.limits});
    rig.signIn(validJWT("u7"));
    ASSERT_EQ(rig.connect("m"), "");
    const int s = rig.authenticated(1);
    auto frame = [&](int i) {
      std::string f = "frame-" + std::to_string(i) + ":";
      f.resize(c.frameSize, 'x');
      return f;
    };
    for (int i = 0; i < c.count; ++i) rig.server.send_text(frame(i), s);
    const std::string last = frame(c.count - 1);
    std::vector<std::string> history;
    ASSERT_TRUE(eventually([&] {
      history.clear();
      for (const std::string& f : rig.chat().GetMeetingChatHistory("m")) history.push_back(f.substr(0, 16));
      return !history.empty() && history.back() == last.substr(0, 16);
    }));
    ASSERT_EQ(history.size(), c.kept);
    for (std::size_t k = 0; k < c.kept; ++k) {
      EXPECT_EQ(history[k], frame(c.count - static_cast<int>(c.kept) + static_cast<int>(k)).substr(0, 16)) << k;
    }
    std::size_t dropLines = 0;
    for (const std::string& line : log.lines()) {
      if (line.starts_with("meeting chat history full: oldest frames dropped meeting=m ")) ++dropLines;
    }
    EXPECT_GE(dropLines, 1u);
    EXPECT_LE(dropLines, 10u);
  }
}

// The page may open another meeting without disconnecting the last one: the
// last one's frames go then; a reconnect to the open meeting keeps its own.
TEST(MeetingChat, HistoriesOfMeetingsLeftWithoutADisconnectGoWhenAnotherConnects) {
  ChatRig rig;
  rig.signIn(validJWT("u7"));
  ASSERT_EQ(rig.connect("a"), "");
  rig.server.send_text("in a", rig.authenticated(1));
  ASSERT_TRUE(eventually([&] { return rig.history("a") == R"(["in a"])"; }));
  ASSERT_EQ(rig.connect("a"), "");
  EXPECT_EQ(rig.history("a"), R"(["in a"])");
  rig.authenticated(2);
  ASSERT_EQ(rig.connect("b"), "");
  EXPECT_EQ(rig.history("a"), "[]");
  rig.server.send_text("in b", rig.authenticated(3));
  EXPECT_TRUE(eventually([&] { return rig.history("b") == R"(["in b"])"; }));
}

TEST(MeetingChat, DialsAgainAfterThePauseOnlyAndKeepsTheMeetingsFrames) {
  text::LogCapture log;
  ChatRig rig;
  rig.signIn(validJWT("u7"));
  ASSERT_EQ(rig.connect("a"), "");
  const int first = rig.authenticated(1);
  rig.server.send_text("one", first);
  ASSERT_TRUE(rig.desktop.wait_for_line("meeting_chat_message"));

  rig.server.send_close(1000, "bye", first);
  ASSERT_TRUE(log.wait_for("meeting chat read error:", 15s));
  // The task pauses on the clock: nothing is dialled until the pause is over.
  rig.clock.wait_for_sleepers(1);
  EXPECT_EQ(rig.server.requests().size(), 1u);
  rig.clock.advance(std::chrono::seconds(2));
  const int second = rig.authenticated(2);
  EXPECT_EQ(rig.server.frames(second)[0].kind, WsFrameKind::text);
  EXPECT_TRUE(rig.server.frames(second)[0].data.starts_with(R"({"token":"Bearer )"));

  rig.server.send_text("two", second);
  ASSERT_TRUE(eventually([&] { return rig.history("a") == R"(["one","two"])"; }));
  EXPECT_EQ(rig.send("a", R"({"content":"x"})"), "");
  EXPECT_TRUE(rig.server.wait_frames([](const auto& f) { return f.size() >= 2; }, 15s, second));
}

TEST(MeetingChat, AFailedDialIsLoggedAndTriedAgainAfterThePause) {
  text::LogCapture log;
  WssServer::Options so;
  so.refuse_status = 503;
  ChatRig rig(so);
  rig.signIn(validJWT("u7"));
  // The room service being down is no failure of the connect itself.
  EXPECT_EQ(rig.connect("a"), "");
  ASSERT_TRUE(log.wait_for("meeting chat dial error:", 15s));
  rig.clock.wait_for_sleepers(1);
  EXPECT_EQ(rig.server.requests().size(), 1u);
  rig.clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(rig.server.wait_requests(2, 15s));
}

}  // namespace
}  // namespace tv::app
