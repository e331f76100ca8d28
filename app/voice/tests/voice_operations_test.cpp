// The voice operations from the front end against the loopback realtime
// server: the frames they put on the wire, the flags they start from, the
// local state they change before sending (and keep when the send fails), the
// realtime status calls, the replay onto a new connection, and the getters
// racing frames and operations.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/outbound_fixture.h"
#include "app/voice/voice_state.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;
using tv::testing::written;

std::string textOf(const platform::CallResult& r) {
  EXPECT_TRUE(r.ok) << r.value;
  json::Value v = parseJSON(r.value);
  return std::string(v.as_string().value_or("<not text>"));
}

// guild/channel rtc connected and the six flags (mic, deafened, camera,
// screen, speaking, recording), or "none".
std::string sessionLine(const ActiveVoiceSession& s) {
  if (s.GuildID.empty() && !s.Connected) return "none";
  std::string out = s.GuildID + "/" + s.ChannelIDStr + " rtc=" + s.RTCID + (s.Connected ? " connected " : " idle ");
  for (bool b : {s.Media.MicEnabled, s.Media.Deafened, s.Media.CameraEnabled, s.Media.ScreenEnabled, s.Media.Speaking,
                 s.Media.RecordingEnabled}) {
    out += b ? '1' : '0';
  }
  return out;
}

// The flags of a VOICE_STATE_UPDATE (muted, deafened, video, screen,
// speaking, recording).
std::string flagsOf(const json::Value& op) {
  std::string out;
  for (const char* k : {"muted", "deafened", "video_enabled", "screen_sharing", "speaking", "recording_enabled"}) {
    out += op[k].as_bool().value_or(false) ? '1' : '0';
  }
  return out;
}

void routeFrame(OutboundApp& t, std::string_view frame) {
  std::string attempt = "1";
  WSConnectionPtr conn;
  bool seen = true;
  t.app->inboundFrames().route(OnlineWSFrame{frame, false, attempt, conn, seen});
}

// Signs in and waits until the new connection has written its replay list:
// it reads the server's frames only after that, so an event of a frame the
// server sends marks the end of the restore pass (operations made before it
// could be replayed as well as sent, and counted twice).
void signInSettled(OutboundApp& t, std::uint64_t userID = 7) {
  t.signIn(userID);
  t.server.send_text(R"({"type":"CHANNEL_TYPING","guild_id":"settle","channel_id_str":"settle"})");
  ASSERT_TRUE(OutboundApp::waitFor([&] { return !t.eventsNamed("channel_chat_typing").empty(); }));
}

TEST(VoiceOperations, FramesOnTheWire) {
  OutboundApp t;
  signInSettled(t);
  struct Case {
    const char* op;
    std::vector<std::string> args;
    const char* frame;
  };
  const std::vector<Case> cases = {
      {"JoinGuild", {quoted(" 301 ")}, R"({"guild_id":"301","type":"JOIN_GUILD","v":1})"},
      {"FetchGuildVoiceChannels", {quoted("301")}, R"({"guild_id":"301","type":"FETCH_GUILD_VOICE_CHANNELS","v":1})"},
      {"LeaveGuildRealtime", {quoted("301\t")}, R"({"guild_id":"301","type":"LEAVE_GUILD","v":1})"},
      {"JoinVoiceChannel", {quoted("301"), quoted(" c1 ")},
       R"({"channel_id_str":"c1","guild_id":"301","type":"JOIN_VOICE_CHANNEL","v":1})"},
      {"FetchVoiceChannelState", {quoted("301"), quoted("c1")},
       R"({"channel_id_str":"c1","guild_id":"301","type":"FETCH_VOICE_CHANNEL_STATE","v":1})"},
      {"SetVideoEnabled", {quoted("301"), quoted("c1"), "true"},
       R"({"channel_id_str":"c1","deafened":false,"guild_id":"301","muted":true,"recording_enabled":false,"screen_sharing":false,"speaking":false,"type":"VOICE_STATE_UPDATE","v":1,"video_enabled":true})"},
      {"LeaveVoiceChannel", {quoted("301"), quoted("c1")},
       R"({"channel_id_str":"c1","guild_id":"301","type":"LEAVE_VOICE_CHANNEL","v":1})"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(textOf(t.call(c.op, c.args)), "");
    ASSERT_TRUE(t.waitSent(++n));
    EXPECT_EQ(written(t.sent().back()), c.frame);
  }
  // Joining the channel followed the guild again; the channel is left.
  EXPECT_EQ(t.app->voiceState().ReplayOps().size(), 2u);
  EXPECT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), "none");
}

TEST(VoiceOperations, RefusalsChangeAndSendNothing) {
  OutboundApp t;
  signInSettled(t);
  EXPECT_EQ(textOf(t.call("JoinVoiceChannel", {quoted("5"), quoted("v")})), "");
  ASSERT_TRUE(t.waitSent(1));
  struct Case {
    const char* op;
    std::vector<std::string> args;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"JoinGuild", {quoted("  ")}, "guildID is required"},
      {"LeaveGuildRealtime", {quoted("")}, "guildID is required"},
      {"FetchGuildVoiceChannels", {"null"}, "guildID is required"},
      {"JoinVoiceChannel", {quoted("6"), quoted(" ")}, "guildID and channelIDStr are required"},
      {"LeaveVoiceChannel", {quoted(" "), quoted("v")}, "guildID and channelIDStr are required"},
      {"FetchVoiceChannelState", {quoted("5")}, "guildID and channelIDStr are required"},
      {"UpdateVoiceState", {quoted("5"), quoted(""), R"({"muted":true})"}, "guildID and channelIDStr are required"},
      {"SetScreenSharing", {quoted(" "), quoted(" "), "true"}, "guildID and channelIDStr are required"},
      {"SetMuted", {quoted(""), quoted("v"), "true"}, "guildID and channelIDStr are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(textOf(t.call(c.op, c.args)), c.want);
  }
  EXPECT_EQ(t.sent().size(), 1u);
  EXPECT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), "5/v rtc= connected 000000");
  EXPECT_EQ(t.app->voiceState().ReplayOps().size(), 4u);
  // A flag input of the wrong kind rejects the call before anything runs.
  EXPECT_FALSE(t.call("UpdateVoiceState", {quoted("5"), quoted("v"), R"({"muted":"yes"})"}).ok);
  EXPECT_EQ(t.sent().size(), 1u);
}

// Each media operation starts from the session's flags in its channel, else
// the user's state in the guild's model, else all false; the toggles'
// side effects on speaking; the session takes the new flags.
TEST(VoiceOperations, MediaFlagsStartFromTheSessionTheModelOrNothing) {
  OutboundApp t;
  signInSettled(t);
  // The user sits in guild 302's channel d1, muted, sharing and recording;
  // then joins 301/c1 here: the session moves, the model stays.
  routeFrame(t, R"({"type":"USER_VOICE_STATE","guild_id":"302","data":{"user_id":7,"voice_channel_id_str":"d1","muted":true,"screen_sharing":true,"recording_enabled":true}})");
  ASSERT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), "302/d1 rtc= connected 000100");
  struct Step {
    const char* op;
    std::vector<std::string> args;
    const char* sentFlags;  // muted deafened video screen speaking recording
    const char* session;
  };
  const std::vector<Step> steps = {
      // Into another channel: flags carried over, the room cleared.
      {"JoinVoiceChannel", {quoted("301"), quoted("c1")}, nullptr, "301/c1 rtc= connected 000100"},
      {"UpdateVoiceState",
       {quoted("301"), quoted("c1"), R"({"muted":false,"speaking":true,"recording_enabled":true})"},
       "000011", "301/c1 rtc= connected 100011"},
      {"SetMuted", {quoted("301"), quoted("c1"), "true"}, "100001", "301/c1 rtc= connected 000001"},
      {"SetMuted", {quoted("301"), quoted("c1"), "false"}, "000001", "301/c1 rtc= connected 100001"},
      {"SetSpeaking", {quoted("301"), quoted("c1"), "true"}, "000011", "301/c1 rtc= connected 100011"},
      {"SetDeafened", {quoted("301"), quoted("c1"), "true"}, "010001", "301/c1 rtc= connected 110001"},
      {"SetScreenSharing", {quoted("301"), quoted("c1"), "true"}, "010101", "301/c1 rtc= connected 110101"},
      // The same channel again: the session is left as it is.
      {"JoinVoiceChannel", {quoted("301"), quoted("c1")}, nullptr, "301/c1 rtc= connected 110101"},
      // Guild 302's model holds the user in d1: its flags, recording included.
      {"SetVideoEnabled", {quoted("302"), quoted("d1"), "true"}, "101101", "301/c1 rtc= connected 110101"},
      // Neither the session's channel nor the user's: all false.
      {"SetVideoEnabled", {quoted("302"), quoted("d2"), "true"}, "001000", "301/c1 rtc= connected 110101"},
      {"SetDeafened", {quoted("303"), quoted("x"), "false"}, "000000", "301/c1 rtc= connected 110101"},
  };
  std::size_t n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + s.args[0] + "/" + s.args[1]);
    t.desktop.sync();
    const std::size_t sessionEvents = t.eventsNamed("voice:session_updated").size();
    EXPECT_EQ(textOf(t.call(s.op, s.args)), "");
    ASSERT_TRUE(t.waitSent(++n));
    const json::Value frame = t.sent().back();
    if (s.sentFlags != nullptr) {
      EXPECT_EQ(typeOf(frame), "VOICE_STATE_UPDATE");
      EXPECT_EQ(flagsOf(frame), s.sentFlags);
    }
    EXPECT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), s.session);
    // Only UpdateVoiceState tells the front end of the session.
    const auto events = t.eventsNamed("voice:session_updated");
    EXPECT_EQ(events.size() - sessionEvents, std::string_view(s.op) == "UpdateVoiceState" ? 1u : 0u);
  }
  const platform::CallResult session = t.call("GetActiveVoiceSession");
  ASSERT_TRUE(session.ok) << session.value;
  tv::testing::expectSubset(
      parseJSON(R"({"guild_id":"301","channel_id_str":"c1","rtc_id":"","connected":true,"media":{"mic_enabled":true,"deafened":true,"camera_enabled":false,"screen_enabled":true,"speaking":false,"recording_enabled":true}})"),
      parseJSON(session.value));
}

// Nothing reaches the server: the local changes are made and kept, and the
// failure is the caller's.
TEST(VoiceOperations, AFailedSendKeepsTheLocalChange) {
  OutboundOptions o;
  o.server.refuse_status = 503;
  o.connectionWait = 100ms;
  OutboundApp t(o);
  t.signInOnly(7);
  auto call = [&](std::string_view op, platform::CallArgs args) { return textOf(t.call(op, std::move(args))); };
  EXPECT_EQ(call("JoinGuild", {quoted("5")}), "online WS not connected");
  EXPECT_EQ(call("JoinVoiceChannel", {quoted("5"), quoted("v")}), "online WS not connected");
  EXPECT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), "5/v rtc= connected 000000");
  EXPECT_EQ(call("UpdateVoiceState", {quoted("5"), quoted("v"), R"({"video_enabled":true})"}), "online WS not connected");
  EXPECT_EQ(call("SetMuted", {quoted("5"), quoted("v"), "false"}), "online WS not connected");
  EXPECT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), "5/v rtc= connected 101000");
  EXPECT_TRUE(t.eventsNamed("voice:session_updated").empty()) << "a failed update tells nothing";
  const std::vector<json::Value> replay = t.app->voiceState().ReplayOps();
  ASSERT_EQ(replay.size(), 4u);
  EXPECT_EQ(written(replay[0]), R"({"guild_id":"5","type":"JOIN_GUILD","v":1})");
  EXPECT_EQ(call("LeaveVoiceChannel", {quoted("5"), quoted("v")}), "online WS not connected");
  EXPECT_EQ(sessionLine(t.app->voiceState().GetActiveVoiceSession()), "none");
  EXPECT_EQ(call("LeaveGuildRealtime", {quoted("5")}), "online WS not connected");
  EXPECT_TRUE(t.app->voiceState().ReplayOps().empty());
  EXPECT_TRUE(t.server.upgraded_sessions().empty()) << "nothing reached the server";
}

TEST(VoiceOperations, RealtimeStatusCalls) {
  OutboundApp t;
  // Signed out: refused, nothing emitted.
  EXPECT_EQ(textOf(t.call("ConnectRealtime")), "access token unavailable");
  EXPECT_TRUE(t.eventsNamed("realtime:connected").empty());
  t.signIn();
  // The new connection's own announcement comes first.
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.eventsNamed("realtime:connected").size() == 1; }));
  const std::size_t before = t.eventsNamed("realtime:connected").size();
  EXPECT_EQ(textOf(t.call("ConnectRealtime")), "");
  EXPECT_EQ(t.eventsNamed("realtime:connected").size(), before + 1);

  EXPECT_TRUE(t.call("DisconnectRealtime").ok);
  std::vector<std::string> tail;
  for (const auto& e : t.events()) {
    if (e.name == "realtime:disconnected" || e.name == "channel_chat_status") tail.push_back(e.name + " " + e.payload.value_or("-"));
  }
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 2, tail.end()),
            (std::vector<std::string>{R"(realtime:disconnected {"reason":"requested","status":"disconnected"})",
                                      R"(channel_chat_status {"status":"closed"})"}));
  EXPECT_NE(t.app->onlineRealtime().getOnlineWS(), nullptr) << "no socket is closed";
}

// Two followed guilds and a voice channel: after the connection drops, the
// new one gets, after authentication and the text-channel rejoin, the guilds
// in byte order of their IDs, then the voice channel.
TEST(VoiceReplay, ANewConnectionGetsTheVoiceStateBack) {
  OutboundApp t;
  signInSettled(t);
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("9"), quoted("90")})), "");
  EXPECT_EQ(textOf(t.call("JoinGuild", {quoted("20")})), "");
  EXPECT_EQ(textOf(t.call("JoinGuild", {quoted("100")})), "");
  EXPECT_EQ(textOf(t.call("JoinVoiceChannel", {quoted("20"), quoted("7")})), "");
  ASSERT_TRUE(t.waitSent(4));

  t.server.drop();
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.app->onlineRealtime().getOnlineWS() == nullptr; }));
  t.app->onlineRealtime().startOnlineWSConnect("test_reconnect");
  ASSERT_TRUE(t.server.wait_upgrades(2));
  ASSERT_TRUE(t.waitSent(7, 1));
  std::vector<std::string> got;
  for (const json::Value& f : t.sent(1)) got.push_back(written(f));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"channel_id_str":"90","guild_id":"9","type":"JOIN_CHANNEL","v":1})",
                     R"({"guild_id":"100","type":"JOIN_GUILD","v":1})",
                     R"({"guild_id":"100","type":"FETCH_GUILD_VOICE_CHANNELS","v":1})",
                     R"({"guild_id":"20","type":"JOIN_GUILD","v":1})",
                     R"({"guild_id":"20","type":"FETCH_GUILD_VOICE_CHANNELS","v":1})",
                     R"({"channel_id_str":"7","guild_id":"20","type":"JOIN_VOICE_CHANNEL","v":1})",
                     R"({"channel_id_str":"7","guild_id":"20","type":"FETCH_VOICE_CHANNEL_STATE","v":1})",
                 }));
  // The front end heard of the drop and of each connection.
  std::vector<std::string> status;
  for (const auto& e : t.events()) {
    if (e.name.starts_with("realtime:")) status.push_back(e.name);
  }
  EXPECT_EQ(status, (std::vector<std::string>{"realtime:connected", "realtime:disconnected", "realtime:connected"}));
}

// Frames, operations and getters at once: each getter sees a whole state
// (a guild's member lists agree with its users), never a half-applied one.
TEST(VoiceConcurrency, GettersRaceFramesAndOperations) {
  OutboundApp t;
  t.signIn(42);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string channel = i % 2 == 0 ? "a" : "b";
      routeFrame(t, R"({"type":"USER_VOICE_STATE","guild_id":"1","data":{"user_id":)" + std::to_string(i % 5 + 5) +
                        R"(,"voice_channel_id_str":")" + channel + R"("}})");
      routeFrame(t, R"({"type":"USER_VOICE_STATE","guild_id":"1","data":{"user_id":42,"voice_channel_id_str":")" +
                        channel + R"("}})");
    }
    stop = true;
  });
  std::thread ops([&] {
    for (int i = 0; !stop && i < 50; ++i) {
      EXPECT_EQ(textOf(t.call(i % 2 == 0 ? "SetMuted" : "SetSpeaking", {quoted("1"), quoted("a"), "true"})), "");
    }
  });
  int reads = 0;
  while (!stop) {
    const GuildVoiceStateModel m = t.app->voiceState().GetGuildVoiceState("1");
    std::size_t members = 0;
    for (const auto& [id, c] : m.Channels) members += c.Members.size();
    EXPECT_EQ(members, m.Users.size());
    EXPECT_TRUE(t.call("GetAllGuildVoiceStates").ok);
    EXPECT_TRUE(t.call("GetVoiceChannelMembers", {quoted("1"), quoted("a")}).ok);
    ++reads;
  }
  frames.join();
  ops.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(t.app->voiceState().GetGuildVoiceState("1").Users.size(), 6u);
}

}  // namespace
}  // namespace tv::app
