// Voice channel frames, in the shapes and odd forms the service sends and
// one after another on the same guild (so that each channel's entry in the
// guild voice snapshot is written over by the next frame), become exactly
// these events, voice-state calls and log lines, in this order. Their routing
// is tuned for speed; this table holds it to the bytes of the plain routing.
// The events are recorded as emitted (before the front end's rewrite).
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/tests/frame_recording.h"
#include "app/realtime/frame_routes.h"
#include "app/shared/emitter.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono;

// The value the fifth service slot returns, which the table treats as the user's own ID. In
// OddFormsAndTheUsersOwnLeave, a leave whose user is this value is checked against the recorded
// leave intent and logs a self-leave line, matched or UNEXPECTED. A leave by user 43 logs no
// self-leave line, even with an intent recorded just before it.
constexpr std::int64_t kSignedIn = 42;

// A frame routed through the chat area and the lines it must give. expectSteps compares those
// lines exactly. The two later tests build Steps with empty lines and check only the last line of
// each step, or a step against its repeat.
struct Step {
  // Raw frame text, routed as it stands, odd spacing and duplicate keys included. expectSteps also
  // passes it to SCOPED_TRACE, so a failure names the frame.
  const char* frame;
  // Events as "name payload", the voice state's call as "voice: type", log
  // lines as "log: line".
  std::vector<std::string> lines;
  // When set, routeSteps records an intent for guild g, channel c, source ui, before this step's
  // clock advance. A matching leave in the same step therefore logs age_ms=1000. The intent's own
  // log line opens the step, ahead of the voice line, because it is written before the route call
  // and flushed by the step's first note.
  bool leaveIntent = false;  // the user asked to leave g:c just before
};

// Routes the frames in order through one channel chat area; everything each
// one gives, in the order it was made.
std::vector<std::vector<std::string>> routeSteps(std::span<const Step> steps) {
  // One recording serves the whole run. Its emitter receives every event the chat emits, and note
  // and take merge those events with the log lines and the link's voice lines in the order they
  // were made. It is declared before services and chat, so it is destroyed after them.
  FrameRecording rec;
  // A fake clock starting at a fixed instant. Only its one-second advances show in the lines,
  // through the age_ms that the leave-intent logs report.
  FakeClock clock{sys_days{year{2025} / 3 / 1} + hours(12)};
  // Only the emitter, the clock and the fifth slot are filled; the fifth slot is a callable
  // returning kSignedIn. Every other slot is left value-initialized by its empty braces.
  const AreaServices services{rec.emitter(), clock, {}, {}, [] { return kSignedIn; }, {}, {}, {}, {}, {}, {}, {}, {}};
  // The chat area under test, built with three links. The first two ignore their calls. The third
  // turns each voice-state call into a "voice: TYPE" line, which puts the voice state's call into
  // the same ordered stream as events and logs.
  ChannelChat chat(services, ChannelChatLinks{[](std::string_view, std::string_view, const json::Value*,
                                                 std::string_view, const json::Value&) {},
                                              [](std::string_view, const json::Value&, const json::Value&) {},
                                              [&](std::string_view type, json::Value&) {
                                                // note first flushes the log lines written so far,
                                                // so any line logged before the voice call precedes
                                                // this one and later lines follow it. The type
                                                // recorded is the normalised one: a frame typed "
                                                // voice_channel_state " still gives "voice:
                                                // VOICE_CHANNEL_STATE" in the table.
                                                rec.note("voice: " + std::string(type));
                                              }});
  // A bare route table holding only the rules the chat adds, so each frame reaches the channel
  // chat area directly, with no App or desktop in between.
  FrameRoutes routes;
  // The chat's rules are added before the first route call, so every step's frame is routed to
  // them.
  chat.addFrameRules(routes);
  // The connection details are shared by every frame of the run: attempt stays "1", conn stays a
  // default pointer, and seen stays true.
  std::string attempt = "1";
  WSConnectionPtr conn;
  bool seen = true;
  // One entry per step, at the step's own index. expectSteps and the later tests look up each
  // step's output by that index.
  std::vector<std::vector<std::string>> all;
  // All steps share one chat, so its guild voice snapshots and leave intents carry from step to
  // step. That is why each table's snapshot event also lists channels written by earlier frames,
  // and why a frame repeated in the next step meets the entry its first routing wrote.
  for (const Step& s : steps) {
    // In the table, the first such intent is consumed by the matched leave of the signed-in user.
    // The next leave of that user, with no new intent, logs UNEXPECTED with an empty last_source
    // and age_ms=0.
    if (s.leaveIntent) chat.recordVoiceLeaveIntent("g", "c", "ui");
    // Advancing before routing places each frame one second after the previous one and one second
    // after any intent recorded in this step. That second is the age_ms=1000 the matched-intent
    // log reports.
    clock.advance(seconds(1));
    // Only the frame text changes between calls. The same attempt, conn and seen variables are
    // passed every time.
    routes.route(OnlineWSFrame{s.frame, false, attempt, conn, seen});
    // take flushes the log lines written during route and empties the buffer. Each entry therefore
    // holds exactly this step's lines, starting after the previous step's take.
    all.push_back(rec.take());
  }
  // The result is returned only after every step has been routed, so a failed expectation never
  // cuts the run short.
  return all;
}

// Routes every step first, then compares each step's lines with its own. A wrong step does not
// stop later comparisons, though state carried on from a wrong step can make later steps differ
// too.
void expectSteps(const std::vector<Step>& steps) {
  // The vector converts to the span routeSteps takes, and the result holds one entry per step.
  const auto got = routeSteps(steps);
  // got is indexed by the same position as steps, which lines each output up with its expected
  // lines.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The frame text labels any failure below, since several steps in a table can share a channel
    // and look alike.
    SCOPED_TRACE(steps[i].frame);
    // Whole-vector equality: a missing, extra or reordered line fails the step. This is how the
    // table holds the routing to exact bytes and order.
    EXPECT_EQ(got[i], steps[i].lines);
  }
}

// One guild's channel through state and presence frames, then a second channel, then the first
// again. Each step expects, in order: the voice line, the emit log, the type's own event, the
// snapshot log with its channel count, the guild snapshot, and last the generic
// channel_chat_event. The type event always has top-level channel_id, null when the frame gave
// none. The generic event gains only channel_id_str at top level, plus actor_id and event_id for
// presence frames. A channel's snapshot entry is replaced, not merged: after a presence frame its
// name and rtc_id are "" and its channel_id is 0.
TEST(VoiceFrameEvents, OneChannelFrameAfterAnother) {
  // In the snapshot, members are normalised, as the fifth step shows: user_id becomes a number,
  // connection_count 0 reads as 1, joined_at " j " is trimmed to "j", ts is dropped, and a missing
  // joined_at or rtc_id is written as "". A channel_id sent as a string stays a string in both
  // events but is a number in the snapshot. The sixth step's channel_name and user_id_str fill the
  // new entry's name and user_id. The last step drops the third member the fifth step had added.
  expectSteps({
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"301234567890123456","channel_id":"301234567890124100","data":{"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1},{"user_id":"412345678901234567","connection_count":2}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=301234567890123456 channel_id_str=301234567890124100 members=2)x",
        R"x(channel_chat_voice_channel_state {"channel_id":"301234567890124100","channel_id_str":"301234567890124100","data":{"channel_id":"301234567890124100","channel_id_str":"301234567890124100","members":[{"connection_count":1,"user_id":"412345678901234002"},{"connection_count":2,"user_id":"412345678901234567"}],"name":"Stand-up","rtc_id":"room-19"},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=301234567890123456 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":412345678901234002},{"connection_count":2,"joined_at":"","rtc_id":"","user_id":412345678901234567}],"name":"Stand-up","rtc_id":"room-19"}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"channel_id":"301234567890124100","channel_id_str":"301234567890124100","data":{"channel_id":"301234567890124100","channel_id_str":"301234567890124100","members":[{"connection_count":1,"user_id":"412345678901234002"},{"connection_count":2,"user_id":"412345678901234567"}],"name":"Stand-up","rtc_id":"room-19"},"guild_id":"301234567890123456","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"301234567890123456","channel_id_str":"301234567890124100","event_id":"ev-77102","actor_id":"412345678901234002","data":{"action":"join","user_id":"412345678901234002","members":[{"user_id":"412345678901234002","joined_at":"2026-12-14T16:20:55Z","connection_count":1,"rtc_id":"rtc-a1"},{"user_id":"412345678901234567","joined_at":"2026-12-14T16:02:10Z","connection_count":2,"rtc_id":"rtc-b7"}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=301234567890123456 channel_id_str=301234567890124100 action=join user_id=412345678901234002 members=2)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"301234567890124100","data":{"action":"join","channel_id":null,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1","user_id":"412345678901234002"},{"connection_count":2,"joined_at":"2026-12-14T16:02:10Z","rtc_id":"rtc-b7","user_id":"412345678901234567"}],"user_id":"412345678901234002"},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=301234567890123456 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":0,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1","user_id":412345678901234002},{"connection_count":2,"joined_at":"2026-12-14T16:02:10Z","rtc_id":"rtc-b7","user_id":412345678901234567}],"name":"","rtc_id":""}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"actor_id":"412345678901234002","channel_id_str":"301234567890124100","data":{"action":"join","channel_id":null,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1","user_id":"412345678901234002"},{"connection_count":2,"joined_at":"2026-12-14T16:02:10Z","rtc_id":"rtc-b7","user_id":"412345678901234567"}],"user_id":"412345678901234002"},"event_id":"ev-77102","guild_id":"301234567890123456","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"301234567890123456","channel_id_str":"301234567890124100","event_id":"ev-77103","actor_id":"412345678901234567","data":{"action":"leave","user_id":"412345678901234567","members":[{"user_id":"412345678901234002","joined_at":"2026-12-14T16:20:55Z","connection_count":1,"rtc_id":"rtc-a1"}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=301234567890123456 channel_id_str=301234567890124100 action=leave user_id=412345678901234567 members=1)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"301234567890124100","data":{"action":"leave","channel_id":null,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1","user_id":"412345678901234002"}],"user_id":"412345678901234567"},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=301234567890123456 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":0,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1","user_id":412345678901234002}],"name":"","rtc_id":""}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"actor_id":"412345678901234567","channel_id_str":"301234567890124100","data":{"action":"leave","channel_id":null,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1","user_id":"412345678901234002"}],"user_id":"412345678901234567"},"event_id":"ev-77103","guild_id":"301234567890123456","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"301234567890123456","channel_id":301234567890124100,"data":{"name":"Stand-up","members":[]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=301234567890123456 channel_id_str=301234567890124100 members=0)x",
        R"x(channel_chat_voice_channel_state {"channel_id":301234567890124100,"channel_id_str":"301234567890124100","data":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[],"name":"Stand-up"},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=301234567890123456 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[],"name":"Stand-up","rtc_id":""}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"channel_id":301234567890124100,"channel_id_str":"301234567890124100","data":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[],"name":"Stand-up"},"guild_id":"301234567890123456","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"301234567890123456","channel_id":"301234567890124100","data":{"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1},{"user_id":"412345678901234567","connection_count":2},{"user_id":"412345678901234001","connection_count":0,"joined_at":" j ","ts":"t"}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=301234567890123456 channel_id_str=301234567890124100 members=3)x",
        R"x(channel_chat_voice_channel_state {"channel_id":"301234567890124100","channel_id_str":"301234567890124100","data":{"channel_id":"301234567890124100","channel_id_str":"301234567890124100","members":[{"connection_count":1,"user_id":"412345678901234002"},{"connection_count":2,"user_id":"412345678901234567"},{"connection_count":0,"joined_at":" j ","ts":"t","user_id":"412345678901234001"}],"name":"Stand-up","rtc_id":"room-19"},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=301234567890123456 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":412345678901234002},{"connection_count":2,"joined_at":"","rtc_id":"","user_id":412345678901234567},{"connection_count":1,"joined_at":"j","rtc_id":"","user_id":412345678901234001}],"name":"Stand-up","rtc_id":"room-19"}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"channel_id":"301234567890124100","channel_id_str":"301234567890124100","data":{"channel_id":"301234567890124100","channel_id_str":"301234567890124100","members":[{"connection_count":1,"user_id":"412345678901234002"},{"connection_count":2,"user_id":"412345678901234567"},{"connection_count":0,"joined_at":" j ","ts":"t","user_id":"412345678901234001"}],"name":"Stand-up","rtc_id":"room-19"},"guild_id":"301234567890123456","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"301234567890123456","channel_id_str":"301234567890124101","data":{"channel_name":"Second","members":[{"user_id_str":"7"}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=301234567890123456 channel_id_str=301234567890124101 members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"301234567890124101","data":{"channel_id":null,"channel_id_str":"301234567890124101","channel_name":"Second","members":[{"user_id_str":"7"}]},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=301234567890123456 channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":412345678901234002},{"connection_count":2,"joined_at":"","rtc_id":"","user_id":412345678901234567},{"connection_count":1,"joined_at":"j","rtc_id":"","user_id":412345678901234001}],"name":"Stand-up","rtc_id":"room-19"},"301234567890124101":{"channel_id":0,"channel_id_str":"301234567890124101","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":7}],"name":"Second","rtc_id":""}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"301234567890124101","data":{"channel_id":null,"channel_id_str":"301234567890124101","channel_name":"Second","members":[{"user_id_str":"7"}]},"guild_id":"301234567890123456","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"301234567890123456","channel_id":"301234567890124100","data":{"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1},{"user_id":"412345678901234567","connection_count":2}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=301234567890123456 channel_id_str=301234567890124100 members=2)x",
        R"x(channel_chat_voice_channel_state {"channel_id":"301234567890124100","channel_id_str":"301234567890124100","data":{"channel_id":"301234567890124100","channel_id_str":"301234567890124100","members":[{"connection_count":1,"user_id":"412345678901234002"},{"connection_count":2,"user_id":"412345678901234567"}],"name":"Stand-up","rtc_id":"room-19"},"guild_id":"301234567890123456"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=301234567890123456 channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"301234567890124100":{"channel_id":301234567890124100,"channel_id_str":"301234567890124100","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":412345678901234002},{"connection_count":2,"joined_at":"","rtc_id":"","user_id":412345678901234567}],"name":"Stand-up","rtc_id":"room-19"},"301234567890124101":{"channel_id":0,"channel_id_str":"301234567890124101","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":7}],"name":"Second","rtc_id":""}},"guild_id":"301234567890123456","joined":true})x",
        R"x(channel_chat_event {"channel_id":"301234567890124100","channel_id_str":"301234567890124100","data":{"channel_id":"301234567890124100","channel_id_str":"301234567890124100","members":[{"connection_count":1,"user_id":"412345678901234002"},{"connection_count":2,"user_id":"412345678901234567"}],"name":"Stand-up","rtc_id":"room-19"},"guild_id":"301234567890123456","type":"VOICE_CHANNEL_STATE"})x"}},
  });
}

// Odd forms, and the user's own leaves. A padded lower-case type and guild " g " become
// VOICE_CHANNEL_STATE and g everywhere except the generic event, which keeps the frame's raw
// values. A numeric guild 7 likewise becomes "7" everywhere but there. When channel_id 5 disagrees
// with channel_id_str "6", the mismatch is logged and the entry is keyed "6" while keeping
// channel_id 5. With no guild_id, the type event gets guild_id "" and no snapshot lines follow.
// Duplicate keys take their last value. A channel_id past the 64-bit range is 0 in the snapshot,
// and only the member whose user_id is "9223372036854775807" survives.
TEST(VoiceFrameEvents, OddFormsAndTheUsersOwnLeave) {
  expectSteps({
      {R"x({"type":" voice_channel_state ","guild_id":" g ","channel_id_str":" c ","data":{"members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=c members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","members":[{"user_id":4}]},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","members":[{"user_id":4}]},"guild_id":" g ","type":" voice_channel_state "})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":5,"channel_id_str":"6","data":{"members":[{"user_id":4,"connection_count":3}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [channel-chat] channel_id mismatch type=VOICE_CHANNEL_STATE guild_id=g channel_id=5 channel_id_str=6 (using channel_id_str))x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=6 members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":5,"channel_id_str":"6","data":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"user_id":4}]},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id":5,"channel_id_str":"6","data":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"user_id":4}]},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id_str":"c","data":null})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=c members=0)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c"},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":null,"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id_str":"c","data":[1,2]})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=c members=0)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c"},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":[1,2],"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","channel_id_str":"c","data":{"members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id= channel_id_str=c members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","members":[{"user_id":4}]},"guild_id":""})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","members":[{"user_id":4}]},"type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":7,"channel_id":18446744073709551617,"data":{"name":"\u00e9t\u00e9","members":[{"user_id":18446744073709551616},{"user_id":"9223372036854775807","rtc_id":"\u65e5\u672c"},{"user_id":"4","user_id_str":"5"},{"user_id":"0"},{"name":"x"},7,null]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=7 channel_id_str=18446744073709551617 members=7)x",
        R"x(channel_chat_voice_channel_state {"channel_id":18446744073709551617,"channel_id_str":"18446744073709551617","data":{"channel_id":18446744073709551617,"channel_id_str":"18446744073709551617","members":[{"user_id":18446744073709551616},{"rtc_id":"日本","user_id":"9223372036854775807"},{"user_id":"4","user_id_str":"5"},{"user_id":"0"},{"name":"x"},7,null],"name":"été"},"guild_id":"7"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=7 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"18446744073709551617":{"channel_id":0,"channel_id_str":"18446744073709551617","members":[{"connection_count":1,"joined_at":"","rtc_id":"日本","user_id":9223372036854775807}],"name":"été","rtc_id":""}},"guild_id":"7","joined":true})x",
        R"x(channel_chat_event {"channel_id":18446744073709551617,"channel_id_str":"18446744073709551617","data":{"channel_id":18446744073709551617,"channel_id_str":"18446744073709551617","members":[{"user_id":18446744073709551616},{"rtc_id":"日本","user_id":"9223372036854775807"},{"user_id":"4","user_id_str":"5"},{"user_id":"0"},{"name":"x"},7,null],"name":"été"},"guild_id":7,"type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","guild_id":"g2","channel_id_str":"a","channel_id_str":"c","data":{"channel_id_str":" d ","channel_id":-5,"name":"n","name":"dup","members":[{"user_id":9,"user_id":10,"connection_count":2.0}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g2 channel_id_str=c members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"channel_id":-5,"channel_id_str":"c","members":[{"connection_count":2.0,"user_id":10}],"name":"dup"},"guild_id":"g2"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g2 channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":10}],"name":"dup","rtc_id":""}},"guild_id":"g2","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"channel_id":-5,"channel_id_str":"c","members":[{"connection_count":2.0,"user_id":10}],"name":"dup"},"guild_id":"g2","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","event_id":"e1","actor_id":9,"data":{"action":"Leave","user_id":42,"members":[]}})x",
       {R"x(log: [voice-ws] leave intent recorded guild_id=g channel_id_str=c source=ui)x",
        R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action=Leave user_id=42 members=0)x",
        R"x(log: [voice-ws] self leave matched intent guild_id=g channel_id_str=c user_id=42 source=ui age_ms=1000 event_id=e1)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"c","data":{"action":"Leave","channel_id":null,"channel_id_str":"c","members":[],"user_id":42},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"actor_id":9,"channel_id_str":"c","data":{"action":"Leave","channel_id":null,"channel_id_str":"c","members":[],"user_id":42},"event_id":"e1","guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}, true},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","event_id":"e2","actor_id":"9","data":{"action":" LEAVE ","user_id_str":"42","members":[{"user_id":43}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action=LEAVE user_id= members=1)x",
        R"x(log: [voice-ws] self leave UNEXPECTED guild_id=g channel_id_str=c user_id=42 last_source= age_ms=0 event_id=e2 actor_id=9)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"c","data":{"action":" LEAVE ","channel_id":null,"channel_id_str":"c","members":[{"user_id":43}],"user_id_str":"42"},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":43}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"actor_id":"9","channel_id_str":"c","data":{"action":" LEAVE ","channel_id":null,"channel_id_str":"c","members":[{"user_id":43}],"user_id_str":"42"},"event_id":"e2","guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","data":{"action":"leave","user_id":43,"members":{"user_id":4}}})x",
       {R"x(log: [voice-ws] leave intent recorded guild_id=g channel_id_str=c source=ui)x",
        R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action=leave user_id=43 members=0)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"c","data":{"action":"leave","channel_id":null,"channel_id_str":"c","members":{"user_id":4},"user_id":43},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"action":"leave","channel_id":null,"channel_id_str":"c","members":{"user_id":4},"user_id":43},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}, true},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","data":{"action":null,"user_id":{"x":1},"members":[{"user_id":4,"joined_at":null,"ts":" t2 ","connection_count":"3","rtc_id":"<nil>"}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action= user_id={"x":1} members=1)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"c","data":{"action":null,"channel_id":null,"channel_id_str":"c","members":[{"connection_count":"3","joined_at":null,"rtc_id":"\u003cnil\u003e","ts":" t2 ","user_id":4}],"user_id":{"x":1}},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":3,"joined_at":"t2","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"action":null,"channel_id":null,"channel_id_str":"c","members":[{"connection_count":"3","joined_at":null,"rtc_id":"\u003cnil\u003e","ts":" t2 ","user_id":4}],"user_id":{"x":1}},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id":"c","data":{"channel_id":"x","channel_id_str":null,"members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action= user_id= members=1)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"x","channel_id_str":"c","members":[{"user_id":4}]},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"x","channel_id_str":"c","members":[{"user_id":4}]},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","data":{"members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str= members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"","data":{"channel_id":null,"channel_id_str":"","members":[{"user_id":4}]},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"","data":{"channel_id":null,"channel_id_str":"","members":[{"user_id":4}]},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id_str":"c","data":{"zz":1,"channel_idx":1,"channel_id_a":2,"channel_":3,"channel_id_str_z":4,"a":0,"members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=c members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"a":0,"channel_":3,"channel_id":null,"channel_id_a":2,"channel_id_str":"c","channel_id_str_z":4,"channel_idx":1,"members":[{"user_id":4}],"zz":1},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"a":0,"channel_":3,"channel_id":null,"channel_id_a":2,"channel_id_str":"c","channel_id_str_z":4,"channel_idx":1,"members":[{"user_id":4}],"zz":1},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","channel_id":"c","data":{"channel_id_str":"q","channel_id":"r","members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action= user_id= members=1)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"r","channel_id_str":"c","members":[{"user_id":4}]},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=2 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"r","channel_id_str":"c","members":[{"user_id":4}]},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":3,"data":{"channel_id_str":"q","members":[{"user_id":4}],"name":"n"}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=3 members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":3,"channel_id_str":"3","data":{"channel_id":3,"channel_id_str":"3","members":[{"user_id":4}],"name":"n"},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=3 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"3":{"channel_id":3,"channel_id_str":"3","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"n","rtc_id":""},"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id":3,"channel_id_str":"3","data":{"channel_id":3,"channel_id_str":"3","members":[{"user_id":4}],"name":"n"},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id_str":"c","data":{"channel_id":"r","zz":1,"members":[{"user_id":4}]}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=c members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":null,"channel_id_str":"c","data":{"channel_id":"r","channel_id_str":"c","members":[{"user_id":4}],"zz":1},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=3 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"3":{"channel_id":3,"channel_id_str":"3","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"n","rtc_id":""},"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"channel_id":"r","channel_id_str":"c","members":[{"user_id":4}],"zz":1},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id":"c","data":{}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action= user_id= members=0)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"c","channel_id_str":"c"},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=3 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"3":{"channel_id":3,"channel_id_str":"3","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"n","rtc_id":""},"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"c","channel_id_str":"c"},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":"c","data":{"a_key_longer_than_twenty_two_bytes":1,"channel_id_str_and_then_some_more":2,"members":[{"user_id":5}],"\u00e9":3}})x",
       {R"x(voice: VOICE_CHANNEL_STATE)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_STATE guild_id=g channel_id_str=c members=1)x",
        R"x(channel_chat_voice_channel_state {"channel_id":"c","channel_id_str":"c","data":{"a_key_longer_than_twenty_two_bytes":1,"channel_id":"c","channel_id_str":"c","channel_id_str_and_then_some_more":2,"members":[{"user_id":5}],"é":3},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_channel_state guild_id=g channels=3 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"3":{"channel_id":3,"channel_id_str":"3","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"n","rtc_id":""},"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":5}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"a_key_longer_than_twenty_two_bytes":1,"channel_id":"c","channel_id_str":"c","channel_id_str_and_then_some_more":2,"members":[{"user_id":5}],"é":3},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"}},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","data":{"channel_id_str":"q","members":[{"user_id":6}]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=g channel_id_str=c action= user_id= members=1)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","members":[{"user_id":6}]},"guild_id":"g"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=g channels=3 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"3":{"channel_id":3,"channel_id_str":"3","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":4}],"name":"n","rtc_id":""},"6":{"channel_id":5,"channel_id_str":"6","members":[{"connection_count":3,"joined_at":"","rtc_id":"","user_id":4}],"name":"","rtc_id":""},"c":{"channel_id":0,"channel_id_str":"c","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":6}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","members":[{"user_id":6}]},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
      // Lines longer than a line's own buffer.
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG","channel_id_str":"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC","data":{"action":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","user_id":"uuuuuuuuuuuuuuuuuuuuuuuuuuuuuu","members":[]}})x",
       {R"x(voice: VOICE_CHANNEL_PRESENCE_UPDATED)x",
        R"x(log: [voice-ws] emit VOICE_CHANNEL_PRESENCE_UPDATED guild_id=GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG channel_id_str=CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC action=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa user_id=uuuuuuuuuuuuuuuuuuuuuuuuuuuuuu members=0)x",
        R"x(channel_chat_voice_channel_presence_updated {"channel_id":null,"channel_id_str":"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC","data":{"action":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","channel_id":null,"channel_id_str":"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC","members":[],"user_id":"uuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},"guild_id":"GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG"})x",
        R"x(log: [voice-ws] emit guild voice snapshot source=voice_presence_updated guild_id=GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG channels=1 joined=true)x",
        R"x(channel_chat_guild_voice_state {"channels":{"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC":{"channel_id":0,"channel_id_str":"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC","members":[],"name":"","rtc_id":""}},"guild_id":"GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG","joined":true})x",
        R"x(channel_chat_event {"channel_id_str":"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC","data":{"action":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","channel_id":null,"channel_id_str":"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC","members":[],"user_id":"uuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},"guild_id":"GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"}},
  });
}

// The channel keys join a data object at the places its sorted keys give
// them (before, between and after keys that begin like them), and a frame
// gives what it gave the first time when it comes again, as does a frame
// of as many keys as the one before it, one of them different.
TEST(VoiceFrameEvents, DataOfKeysSeenBeforeJoinsAsTheFirstTime) {
  // A frame and the generic event its first routing must end with. The step's other lines are
  // checked only against the frame's own repeat.
  struct Case {
    const char* frame;
    const char* event;  // the last line, the generic event with the joined data
  };
  // Neighbouring cases differ in a single key: layout_z against layout_y, and channel_id_str " q "
  // against channel_id_str_. The expected events show that a data channel_id_str is replaced by
  // the frame's "c" and gains channel_id null. channel_id_str_ stays as a key of its own, after
  // channel_id_str. A data channel_id 8 is kept, while channel_id_str "7" comes from the top-level
  // 7. Keys longer than twenty-two bytes and non-ASCII values must also come back unchanged on the
  // repeat.
  const std::vector<Case> cases = {
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":"c","data":{"layout_a":1,"layout_z":"z","members":[{"user_id":4}]}})x",
       R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"c","channel_id_str":"c","layout_a":1,"layout_z":"z","members":[{"user_id":4}]},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":"c","data":{"layout_a":1,"layout_y":"y","members":[{"user_id":4}]}})x",
       R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"c","channel_id_str":"c","layout_a":1,"layout_y":"y","members":[{"user_id":4}]},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","data":{"action":"join","channel_id_str":" q ","layout_b":[1],"user_id":5}})x",
       R"x(channel_chat_event {"channel_id_str":"c","data":{"action":"join","channel_id":null,"channel_id_str":"c","layout_b":[1],"user_id":5},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","data":{"action":"join","channel_id_str_":2,"layout_b":[1],"user_id":5}})x",
       R"x(channel_chat_event {"channel_id_str":"c","data":{"action":"join","channel_id":null,"channel_id_str":"c","channel_id_str_":2,"layout_b":[1],"user_id":5},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","data":{"channel":0,"channel_id_a":1,"layout_c":{"k":[2]},"members":[]}})x",
       R"x(channel_chat_event {"channel_id_str":"c","data":{"channel":0,"channel_id":null,"channel_id_a":1,"channel_id_str":"c","layout_c":{"k":[2]},"members":[]},"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id_str":"c","data":{"layout_d":"\u00e9t\u00e9","layout_d_longer_than_twenty_two":3}})x",
       R"x(channel_chat_event {"channel_id_str":"c","data":{"channel_id":null,"channel_id_str":"c","layout_d":"été","layout_d_longer_than_twenty_two":3},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":7,"data":{"channel_id":8,"layout_e":1}})x",
       R"x(channel_chat_event {"channel_id":7,"channel_id_str":"7","data":{"channel_id":8,"channel_id_str":"7","layout_e":1},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"},
  };
  // Every case is routed twice in a row. Step 2*i is a frame's first routing and step 2*i+1 its
  // repeat, on a chat that has just stored the same channel entry.
  std::vector<Step> steps;
  for (const Case& c : cases) {
    // Empty lines and no leave intent: these steps are never passed to expectSteps, and their
    // outputs are checked below instead.
    steps.push_back({c.frame, {}});
    steps.push_back({c.frame, {}});
  }
  // One run covers all cases. Every frame here is on guild g, on channel c or 7, so later cases
  // meet the snapshot entries that earlier cases wrote.
  const auto got = routeSteps(steps);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].frame);
    // The first routing of case i; the repeat follows at the next index.
    const std::vector<std::string>& first = got[2 * i];
    // ASSERT ends the test before back() could be called on an empty vector.
    ASSERT_FALSE(first.empty());
    // Only the generic event is compared with the table. It shows channel_id and channel_id_str
    // joined into the data object at their sorted places among keys such as layout_a and
    // channel_id_str_.
    EXPECT_EQ(first.back(), cases[i].event);
    // The repeat must give every line of the first routing, logs, voice line and snapshot
    // included, byte for byte. The snapshot matches because the repeat writes the same entry
    // again, and no line of these frames depends on the clock.
    EXPECT_EQ(got[2 * i + 1], first);
  }
}

// A map frame without "channel_id_str" gains it in its key order, among keys
// before and after it that begin alike, an empty key and one not in ASCII;
// its "data" (an object or not, or none) is found wherever the key went.
TEST(VoiceFrameEvents, ChannelTextJoinsTheFrameInKeyOrder) {
  // A frame lacking top-level channel_id_str, and the generic event it must end with.
  struct Case {
    const char* frame;
    const char* event;  // the last line, the generic event
  };
  // In the expected events, the derived channel_id_str takes its sorted place at the top level,
  // after "" and channel_id_a, before channel_id_z, with "é" after every ASCII key because its
  // UTF-8 bytes sort above them. "data":5 is kept as it is. A frame with no data key gains none,
  // and its "b":{} is left alone.
  const std::vector<Case> cases = {
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":"c","":4,"a":1,"channel_id_a":1,"channel_id_z":2,"\u00e9":3,"data":{"members":[]}})x",
       R"x(channel_chat_event {"":4,"a":1,"channel_id":"c","channel_id_a":1,"channel_id_str":"c","channel_id_z":2,"data":{"channel_id":"c","channel_id_str":"c","members":[]},"guild_id":"g","type":"VOICE_CHANNEL_STATE","é":3})x"},
      {R"x({"type":"VOICE_CHANNEL_STATE","\u00e9":3,"guild_id":"g","channel_id":"c","data":{"name":"n"}})x",
       R"x(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"channel_id":"c","channel_id_str":"c","name":"n"},"guild_id":"g","type":"VOICE_CHANNEL_STATE","é":3})x"},
      {R"x({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id":7,"cz":1,"data":5})x",
       R"x(channel_chat_event {"channel_id":7,"channel_id_str":"7","cz":1,"data":5,"guild_id":"g","type":"VOICE_CHANNEL_PRESENCE_UPDATED"})x"},
      {R"x({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":"c","b":{}})x",
       R"x(channel_chat_event {"b":{},"channel_id":"c","channel_id_str":"c","guild_id":"g","type":"VOICE_CHANNEL_STATE"})x"},
  };
  // Each frame is routed once, with no leave intent. The lines stay empty because only the last
  // line is checked.
  std::vector<Step> steps;
  for (const Case& c : cases) steps.push_back({c.frame, {}});
  // A shared chat again: the second frame meets the channel c entry the first wrote, and the third
  // is a presence update on channel 7.
  const auto got = routeSteps(steps);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The frame text labels any failure for this case.
    SCOPED_TRACE(cases[i].frame);
    // ASSERT ends the test before back() could be called on an empty vector.
    ASSERT_FALSE(got[i].empty());
    // Compares the generic event only; the other lines of each step are not checked by this test.
    EXPECT_EQ(got[i].back(), cases[i].event);
  }
}

}  // namespace
}  // namespace tv::app
