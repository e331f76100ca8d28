// The channel chat operation sender against the loopback realtime server:
// repeat windows on a fake clock, the channel key fix-up, poll checks, leave
// intents and the retry after a failed send.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/tests/outbound_fixture.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

// Runs the bridge call and returns its result as text, where an empty string means the op was
// accepted; a result that is not a JSON string comes back as "<not text>", so the caller's
// comparison fails and shows it.
std::string send(OutboundApp& t, std::string_view op) {
  auto r = t.call("SendChannelChatOp", {std::string(op)});
  EXPECT_TRUE(r.ok) << r.value;
  json::Value v = parseJSON(r.value);
  return std::string(v.as_string().value_or("<not text>"));
}

// Sends `op` while no connection can come, on a fake clock that nobody else
// advances: moves the clock in steps of the sender's polling interval until
// its wait for a connection is over, so the whole call takes about the
// connection wait of fake time.
std::string sendWithoutConnection(OutboundApp& t, FakeClock& clock, std::string_view op) {
  // The call runs on its own thread so that this thread can move the fake clock; otherwise the
  // sender would wait forever for fake time that nobody advances.
  auto result = std::async(std::launch::async, [&] { return send(t, op); });
  while (result.wait_for(1ms) != std::future_status::ready) {
    // The clock moves only while some thread sleeps on it, so time cannot run ahead before the
    // sender has started its wait.
    if (clock.sleepers() > 0) clock.advance(t.app->onlineRealtime().timings().connectionPoll);
  }
  return result.get();
}

// Shared by the repeat, retry and concurrency tests, so the same request counts as a repeat in
// each of them.
constexpr std::string_view kPins =
    R"({"type":"FETCH_CHANNEL_PINS","v":1,"guild_id":"7","channel_id_str":"42","limit":50,"before_pinned_at":"","before_message_id":""})";

TEST(ChannelOpRepeats, PinsWithinOnePointFiveSecondsAreSuppressed) {
  FakeClock clock;
  OutboundOptions o;
  o.clock = &clock;
  OutboundApp t(o);
  t.signIn();
  struct Step {
    std::chrono::milliseconds advance;
    std::string op;
    bool written;
  };
  const std::string pins(kPins);
  const std::string otherLimit =
      R"({"type":"FETCH_CHANNEL_PINS","v":1,"guild_id":"7","channel_id_str":"42","limit":20,"before_pinned_at":"","before_message_id":""})";
  const std::string lowerCase =
      R"({"type":"fetch_channel_pins","v":1,"guild_id":"7","channel_id_str":"42","limit":50,"before_pinned_at":"","before_message_id":""})";
  // The window is 1.5 s from the last written send. The repeats at t=1.0 are dropped and do not
  // restart it, so t=1.6 is written. From there, t=3.099 falls inside the new window and t=3.1 is
  // the first moment outside it.
  const std::vector<Step> steps = {
      {0ms, pins, true},          // t=0
      {0ms, otherLimit, true},    // another limit is another request
      {1000ms, pins, false},      // t=1.0: a repeat
      {0ms, lowerCase, false},    // the type compares without case
      {600ms, pins, true},        // t=1.6: the suppressed repeats did not move the window
      {1499ms, pins, false},      // t=3.099: still inside the window of t=1.6
      {1ms, lowerCase, true},     // t=3.1: exactly 1.5 s later is outside it
  };
  std::size_t written = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock.advance(steps[i].advance);
    EXPECT_EQ(send(t, steps[i].op), "");
    if (steps[i].written) ++written;
    // Checking the running count after every step makes an extra or a missing write fail at the
    // step that caused it, not only at the end.
    ASSERT_TRUE(t.waitSent(written));
  }
  ASSERT_TRUE(t.waitSent(written));
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), written);
  // The last written step is the lower-case op, so this shows that a case-insensitive key does not
  // rewrite the type on the wire.
  EXPECT_EQ(typeOf(sent.back()), "fetch_channel_pins") << "the frame keeps the caller's spelling";
}

TEST(ChannelOpRepeats, VoiceLeavesAreSuppressedBySource) {
  FakeClock clock;
  OutboundOptions o;
  o.clock = &clock;
  OutboundApp t(o);
  t.signIn();
  const std::string fromFrontend =
      R"({"type":"LEAVE_VOICE_CHANNEL","v":1,"guild_id":"7","channel_id_str":"42","_debug_source":"frontend"})";
  const std::string fromVoiceState = R"({"type":"LEAVE_VOICE_CHANNEL","v":1,"guild_id":"7","channel_id_str":"42"})";
  struct Step {
    std::chrono::milliseconds advance;
    std::string op;
    bool written;
  };
  // The front-end sends at t=0, 0.5 and 0.9 show that a leave repeat is dropped at 0.5 s and
  // written again at 0.9 s. The voice-state sends at t=0.2 and t=1.8 each go out, because the
  // source is part of the key.
  const std::vector<Step> steps = {
      {0ms, fromFrontend, true},
      {200ms, fromVoiceState, true},  // another source is another key
      {300ms, fromFrontend, false},   // 0.5 s after the first
      {400ms, fromFrontend, true},    // 0.9 s after the first
      {899ms, fromFrontend, false},
      {1ms, fromVoiceState, true},
  };
  std::size_t written = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock.advance(steps[i].advance);
    EXPECT_EQ(send(t, steps[i].op), "");
    if (steps[i].written) ++written;
    ASSERT_TRUE(t.waitSent(written));
  }
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), written);
  // The source takes part in the key but is stripped from every frame that goes out.
  for (const auto& f : sent) EXPECT_FALSE(f.contains("_debug_source"));
}

TEST(ChannelOpRepeats, RepeatKeys) {
  // The type is upper-cased and each part is trimmed. The parts are joined with '|', and empty
  // extra parts stay as empty fields, so the three pagination values give three trailing fields.
  EXPECT_EQ(channelOpDedupKey("fetch_channel_pins ", " 7", "42 ", {"50", "", ""}), "FETCH_CHANNEL_PINS|7|42|50||");
  EXPECT_EQ(channelOpDedupKey("LEAVE_VOICE_CHANNEL", "7", "42", {" frontend "}), "LEAVE_VOICE_CHANNEL|7|42|frontend");
  // With no extra parts the key ends after the channel field, which here is empty.
  EXPECT_EQ(channelOpDedupKey("JOIN_GUILD", "7", "", {}), "JOIN_GUILD|7|");
}

TEST(ChannelOpRepeats, AFailedSendDoesNotSuppressItsRetry) {
  FakeClock clock;
  OutboundOptions o;
  o.clock = &clock;
  // The server refuses every upgrade, so no connection ever comes, and each send fails once the
  // connection wait is over.
  o.server.refuse_status = 503;
  o.connectionWait = 100ms;  // of fake time: well inside both windows
  OutboundApp t(o);
  t.signInOnly();
  const std::string leave =
      R"({"type":"LEAVE_VOICE_CHANNEL","v":1,"guild_id":"7","channel_id_str":"42","_debug_source":"frontend"})";
  for (std::string_view op : {std::string_view(leave), kPins}) {
    SCOPED_TRACE(op);
    text::LogCapture log;
    const Duration start = clock.monotonic();
    EXPECT_EQ(sendWithoutConnection(t, clock, op), "online WS not connected");
    // Keeping each failed send under 0.9 s of fake time puts the retry inside both the leave
    // window and the 1.5 s pins window. A failure that still marked the key would then show up as
    // a dropped retry.
    ASSERT_LT(clock.monotonic() - start, std::chrono::milliseconds(900));
    // Retried at once, inside the window: tried again, and its failure is
    // reported rather than a silent success.
    EXPECT_EQ(sendWithoutConnection(t, clock, op), "online WS not connected");
    // The log shows that neither attempt was taken for a repeat and that both actually ran.
    EXPECT_EQ(countLines(log, "dedupe skip"), 0);
    EXPECT_EQ(countLines(log, "SendChannelChatOp start"), 2);
  }
}

TEST(ChannelOpRepeats, ConcurrentIdenticalPinsRequestsWriteOnce) {
  OutboundApp t;
  t.signIn();
  constexpr int kCallers = 8;
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < kCallers; ++i) {
    // Eight callers race on the same key; only one of them may write, and every one of them still
    // gets success.
    calls.push_back(std::async(std::launch::async, [&] { return send(t, kPins); }));
  }
  for (auto& c : calls) EXPECT_EQ(c.get(), "");
  // A later, different frame marks the end of what the callers wrote.
  EXPECT_EQ(send(t, R"({"type":"TYPING_START","guild_id":"7","channel_id_str":"42"})"), "");
  ASSERT_TRUE(t.server.wait_frames([](const auto& frames) {
    for (const auto& f : frames)
      if (f.data.find("TYPING_START") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(t.sentOfType("FETCH_CHANNEL_PINS").size(), 1u);
}

TEST(ChannelOp, ChannelKeyFixUp) {
  OutboundApp t;
  t.signIn();
  struct Case {
    const char* name;
    const char* op;
    const char* want;
  };
  // From the cases: a number under channel_id becomes the text channel_id_str. A blank
  // channel_id_str is dropped and channel_id stays as it is. With both keys, channel_id is
  // dropped. A text channel_id is copied untrimmed. An op without a type passes through unchanged.
  const Case cases[] = {
      {"number under channel_id only", R"({"type":"A","guild_id":"7","channel_id":42})",
       R"({"type":"A","guild_id":"7","channel_id_str":"42"})"},
      {"blank channel_id_str beside channel_id", R"({"type":"B","channel_id_str":"  ","channel_id":42})",
       R"({"type":"B","channel_id":42})"},
      {"both keys", R"({"type":"C","channel_id_str":"42","channel_id":42})", R"({"type":"C","channel_id_str":"42"})"},
      {"text channel_id is not trimmed", R"({"type":"D","channel_id":" 9 "})", R"({"type":"D","channel_id_str":" 9 "})"},
      {"debug source removed", R"({"type":"E","_debug_source":"x","channel_id_str":"1"})",
       R"({"type":"E","channel_id_str":"1"})"},
      {"no type: sent as it is", R"({"guild_id":"7","x":[1,2]})", R"({"guild_id":"7","x":[1,2]})"},
      {"other keys untouched, no v added", R"({"type":"ADD_REACTION","message_id":"m","reaction":"+1"})",
       R"({"type":"ADD_REACTION","message_id":"m","reaction":"+1"})"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(t, c.op), "");
    // Every case here is accepted, so the expected frame count grows by one each time.
    ASSERT_TRUE(t.waitSent(++n));
    EXPECT_EQ(t.sent().back(), parseJSON(c.want));
  }
}

TEST(ChannelOp, DebugSourceNeverOnTheWireAlsoOnRetry) {
  OutboundApp t;
  t.signIn();
  // Closing the socket makes the first write fail. The sender still reports success and writes on
  // the second connection, as the upgrade count and the per-connection frames show.
  t.app->onlineRealtime().getOnlineWS()->Close();  // the first write fails
  text::LogCapture log;
  EXPECT_EQ(send(t, R"({"type":"SEND_CHANNEL_MESSAGE","guild_id":"7","channel_id_str":"42","content_type":"text",)"
                    R"("client_msg_id":"c1","_debug_source":"notification_reply"})"),
            "");
  ASSERT_TRUE(t.server.wait_upgrades(2));
  ASSERT_TRUE(t.waitSent(1, 1));
  auto frames = t.sent(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].contains("_debug_source"));
  // Nothing reached the server over the closed first connection, so the only frame is the one
  // written after reconnecting, and it carries no source either.
  EXPECT_TRUE(t.sent(0).empty());
  EXPECT_EQ(countLines(log, "source=notification_reply"), 1) << "only the debug-source log line names it";
}

TEST(ChannelOp, PollChecks) {
  OutboundApp t;
  t.signIn();
  struct Case {
    const char* name;
    const char* op;
    const char* want;
  };
  // The content type is trimmed and compared without case. A missing, empty or non-object poll
  // gives the "required" error. A poll with fewer than two options or a blank or missing question
  // is invalid. Options may be objects, and polls on non-poll content are not checked.
  const Case cases[] = {
      {"one option, content type in capitals with blanks",
       R"({"type":"SEND_CHANNEL_MESSAGE","content_type":" POLL ","poll":{"question":"Q","options":["a"]}})",
       "invalid poll payload"},
      {"no question", R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"poll","poll":{"options":["a","b"]}})",
       "invalid poll payload"},
      {"blank question", R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"poll","poll":{"question":" ","options":["a","b"]}})",
       "invalid poll payload"},
      {"no poll", R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"poll"})",
       "poll payload required when content_type=poll"},
      {"empty poll", R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"poll","poll":{}})",
       "poll payload required when content_type=poll"},
      {"poll not an object", R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"poll","poll":["a","b"]})",
       "poll payload required when content_type=poll"},
      {"two options and a question",
       R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"poll","poll":{"question":"Q","options":[{"t":"a"},{"t":"b"}]}})",
       ""},
      {"a poll on a text message is not checked",
       R"({"type":"SEND_CHANNEL_MESSAGE","content_type":"text","poll":{"question":""}})", ""},
  };
  std::size_t written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(t, c.op), c.want);
    // Only accepted cases write a frame, so the count moves only for those.
    if (std::string_view(c.want).empty()) {
      ASSERT_TRUE(t.waitSent(++written));
    }
  }
  EXPECT_EQ(t.sent().size(), written) << "a refused poll writes nothing";
}

TEST(ChannelOp, RefusesWithoutPayload) {
  OutboundApp t;
  t.signIn();
  // JSON null counts as no payload. A bare JSON string fails the bridge call itself instead of
  // returning an error text.
  EXPECT_EQ(send(t, "null"), "payload required");
  EXPECT_FALSE(t.call("SendChannelChatOp", {R"("x")"}).ok);
  EXPECT_EQ(t.app->channelChat().SendChannelChatOp(nullptr), "payload required");
}

TEST(ChannelOp, LeaveIntents) {
  FakeClock clock;
  OutboundOptions o;
  o.clock = &clock;
  OutboundApp t(o);
  t.signIn();
  text::LogCapture log;
  // No source is given here, so the intent is recorded with the default "client_op".
  EXPECT_EQ(send(t, R"({"type":"LEAVE_VOICE_CHANNEL","guild_id":"7","channel_id_str":"42"})"), "");
  // A lower-case type still counts as a leave, and the source " ui " is stored trimmed as "ui".
  EXPECT_EQ(send(t, R"({"type":"leave_voice_channel","guild_id":"8","channel_id_str":"9","_debug_source":" ui "})"), "");
  // Blank guild and channel ids record no intent and forget no join, so both log counts stay at
  // two.
  EXPECT_EQ(send(t, R"({"type":"LEAVE_VOICE_CHANNEL","guild_id":" ","channel_id_str":""})"), "");
  EXPECT_TRUE(log.contains("[voice-ws] leave intent recorded guild_id=7 channel_id_str=42 source=client_op"));
  EXPECT_TRUE(log.contains("[voice-ws] forget voice join guild_id=7 channel_id_str=42"));
  EXPECT_EQ(countLines(log, "leave intent recorded"), 2) << "no intent without guild and channel";
  EXPECT_EQ(countLines(log, "forget voice join"), 2);

  clock.advance(std::chrono::seconds(5));
  auto a = t.app->channelChat().consumeVoiceLeaveIntent("7", "42", std::chrono::seconds(20));
  EXPECT_TRUE(a.matched);
  EXPECT_EQ(a.source, "client_op");
  // The age is measured on the fake clock from the moment of sending, here exactly the 5 s
  // advanced.
  EXPECT_EQ(a.age, std::chrono::seconds(5));
  auto again = t.app->channelChat().consumeVoiceLeaveIntent("7", "42", std::chrono::seconds(20));
  // A match consumes the intent, so asking again finds nothing and reports no source.
  EXPECT_FALSE(again.matched);
  EXPECT_EQ(again.source, "");
  clock.advance(std::chrono::seconds(20));
  auto old = t.app->channelChat().consumeVoiceLeaveIntent(" 8 ", "9", std::chrono::seconds(20));
  EXPECT_FALSE(old.matched) << "older than the maximum age";
  // By now this intent is 25 s old, past the 20 s limit. It is not matched, but its source is
  // still reported, and the padded " 8 " still finds it.
  EXPECT_EQ(old.source, "ui");
  // Even an expired lookup removes the intent, so a later call finds nothing.
  EXPECT_FALSE(t.app->channelChat().consumeVoiceLeaveIntent("8", "9", std::chrono::seconds(20)).matched) << "consumed";
}

}  // namespace
}  // namespace tv::app
