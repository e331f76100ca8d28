// Voice and guild frames through App's inbound routing, one after another on
// the same guilds: the voice state's events in order, each guild snapshot
// summed up in one line (users with their channel, channels with their
// members in stored order, online members with their status, the extra
// keys), and the session it leaves. The snapshot payloads arrive as the
// front end receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/session/tests/session_test_access.h"
#include "app/tests/recording_desktop.h"
#include "app/tests/test_app_options.h"
#include "app/voice/voice_state.h"
#include "internal/text/log.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using testing::RecordingDesktop;
using tv::testing::parsed;
using tv::testing::written;

constexpr std::int64_t kSelf = 42;

std::string text(const json::Value* v) {
  if (v == nullptr) return "<absent>";
  if (auto s = v->as_string()) return std::string(*s);
  return written(*v);
}

std::string flags(const json::Value& o, std::initializer_list<const char*> keys) {
  std::string out;
  for (const char* k : keys) out += o[k].as_bool().value_or(false) ? '1' : '0';
  return out;
}

// "id@channel" of a user voice state, "!" when inactive.
std::string user(const json::Value& u) {
  return text(u.get("user_id")) + "@" + text(u.get("voice_channel_id_str")) +
         (u["active"].as_bool().value_or(false) ? "" : "!");
}

std::string channel(const json::Value& c) {
  std::string out = text(c.get("channel_id_str")) + "(" + text(c.get("name")) + "," + text(c.get("rtc_id")) + ")[";
  bool first = true;
  for (const json::Value& m : c["members"].items()) {
    out += (first ? "" : " ") + user(m);
    first = false;
  }
  return out + "]";
}

// One line of a guild snapshot payload.
std::string snapshot(const json::Value& p) {
  const json::Value& s = p["state"];
  std::string out = text(p.get("guild_id")) + " " + text(p.get("reason")) + " joined=" + text(s.get("joined")) +
                    " users=";
  // In ascending ID (the decoded object holds its keys in byte order).
  std::vector<std::pair<std::uint64_t, std::string>> users;
  for (const json::Member& m : s["users"].members()) users.emplace_back(std::stoull(std::string(m.key())), user(m.value));
  std::sort(users.begin(), users.end());
  for (const auto& [id, u] : users) out += u + " ";
  out += "channels=";
  for (const json::Member& m : s["channels"].members()) out += std::string(m.key()) + ":" + channel(m.value) + " ";
  out += "online=";
  for (const json::Member& m : s["online_users"].members()) {
    out += std::string(m.key()) + ":" + text(s["presence_statuses"].get(m.key())) + " ";
  }
  if (out.back() != ' ') out += ' ';
  for (const char* extra : {"channel_id_str", "user_id", "status"}) {
    if (const json::Value* v = p.get(extra)) out += std::string(extra) + "=" + text(v) + " ";
  }
  if (const json::Value* c = p.get("channel_state")) out += "channel_state=" + channel(*c) + " ";
  if (const json::Value* u = p.get("user")) out += "user=" + user(*u) + " ";
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// guild/channel rtc flags (mic, deafened, camera, screen, speaking,
// recording), or "none".
std::string session(const json::Value& s) {
  if (!s["connected"].as_bool().value_or(false) && text(s.get("guild_id")).empty()) return "none";
  return text(s.get("guild_id")) + "/" + text(s.get("channel_id_str")) + " rtc=" + text(s.get("rtc_id")) +
         " connected=" + text(s.get("connected")) + " media=" +
         flags(s["media"], {"mic_enabled", "deafened", "camera_enabled", "screen_enabled", "speaking",
                            "recording_enabled"});
}

struct VoiceApp {
  RecordingDesktop desktop;
  std::unique_ptr<App> app = App::NewApp(memoryStoreOptions());
  bool contactSnapshotSeen = false;
  std::string attempt = "1";
  WSConnectionPtr conn;

  VoiceApp() {
    app->setDesktop(&desktop);
    registerAppOperations(*app, desktop.bindings());
    EXPECT_FALSE(desktop.bindings().seal());
    SessionTestAccess::locked(app->session(), [](SessionTestAccess::Fields f) { f.user.ID = kSelf; });
  }

  // A bound call's result text (or "failed: <text>").
  std::string call(std::string_view op, const platform::CallArgs& args) {
    const platform::Bindings::Entry* e = desktop.bindings().find_name("App." + std::string(op));
    if (e == nullptr) return "unbound";
    platform::CallResult r = e->op(args);
    return r.ok ? r.value : "failed: " + r.value;
  }

  // The voice state's events of one routed frame, summed up; a guild event
  // must be followed by the general snapshot with the very same payload.
  std::vector<std::string> route(std::string_view frame) {
    desktop.clear();
    app->inboundFrames().route(OnlineWSFrame{frame, false, attempt, conn, contactSnapshotSeen});
    std::vector<std::string> out;
    const auto events = desktop.recorded();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name.rfind("guild:", 0) != 0 && e.name.rfind("voice:", 0) != 0) continue;
      const json::Value p = parsed(e.payload.value_or("null"));
      if (e.name == "voice:session_updated") {
        out.push_back(e.name + " " + session(p));
      } else if (e.name == "voice:error") {
        out.push_back(e.name + " " + *e.payload);
      } else {
        out.push_back(e.name + " " + snapshot(p));
        if (e.name != "guild:voice_state_snapshot") {
          EXPECT_TRUE(i + 1 < events.size() && events[i + 1].name == "guild:voice_state_snapshot" &&
                      events[i + 1].payload == e.payload)
              << e.name << " is not repeated as the general snapshot";
          ++i;
        }
      }
    }
    return out;
  }
};

struct Step {
  const char* frame;
  std::vector<std::string> events;
};

void runSteps(VoiceApp& v, const std::vector<Step>& steps) {
  text::LogCapture log;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    EXPECT_EQ(v.route(s.frame), s.events);
  }
}

TEST(VoiceTransitions, OneGuildThroughEveryFrameType) {
  VoiceApp v;
  runSteps(v, {
      {R"({"type":"GUILD_JOINED","guild_id":"301"})",
       {"guild:voice_state_snapshot 301 guild_joined joined=true users=channels=online="}},
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"301","data":{"users":[5,"7",{"user_id":9},5,0],"statuses":{"5":3,"9":7}}})",
       {"guild:voice_state_snapshot 301 guild_online_users joined=true users=channels=online=5:3 7:1 9:1"}},
      {R"({"type":"GUILD_USER_ONLINE_STATUS","guild_id":"301","data":{"id":"7","status":4}})",
       {"guild:voice_state_snapshot 301 guild_user_online_status joined=true users=channels=online=5:3 7:4 9:1 "
        "user_id=7 status=4"}},
      {R"({"type":"GUILD_USER_ONLINE_STATUS","guild_id":"301","data":{"user_id_str":"9","status":5}})",
       {"guild:voice_state_snapshot 301 guild_user_online_status joined=true users=channels=online=5:3 7:4 "
        "user_id=9 status=5"}},
      {R"({"type":"GUILD_USER_ONLINE_STATUS","guild_id":"301","data":{"user_id":"5","status":0}})",
       {"guild:voice_state_snapshot 301 guild_user_online_status joined=true users=channels=online=7:4 "
        "user_id=5 status=0"}},
      // No user: nothing at all.
      {R"({"type":"GUILD_USER_ONLINE_STATUS","guild_id":"301","data":{"status":2}})", {}},
      // A later entry for a user wins; inactive and ID-less entries are not
      // users; the rebuilt member lists are in ascending ID order; the own
      // user becomes the session (recording never mirrored).
      {R"({"type":"GUILD_VOICE_STATES","guild_id":"301","data":{"users":[{"user_id":"7","voice_channel_id_str":"c2"},{"user_id":"5","voice_channel_id":11},{"user_id":"42","voice_channel_id_str":"c2","muted":true,"recording_enabled":true},{"user_id":"8","voice_channel_id_str":"c2","active":false},{"user_id":"0","voice_channel_id_str":"c2"},{"user_id":"5","voice_channel_id_str":"c2","speaking":1}]}})",
       {"guild:voice_state_snapshot 301 guild_voice_states joined=true users=5@c2 7@c2 42@c2 "
        "channels=c2:c2(,)[5@c2 7@c2 42@c2] online=7:4",
        "voice:session_updated 301/c2 rtc= connected=true media=000000"}},
      // Member lists as received, inactive members kept; channels without an
      // ID skipped; the session takes the room of its channel.
      {R"({"type":"GUILD_VOICE_CHANNELS","guild_id":"301","data":{"channels":[{"channel_id_str":"c2","name":"Stand-up","rtc_id":"room-2","members":[{"user_id":"42","deafened":true},{"user_id":"7","active":false},{"user_id":"5"}]},{"name":"no id"},{"channel_id":"c3"},{"voice_channel_id_str":"c4","name":"Empty"}]}})",
       {"guild:voice_channels_snapshot 301 guild_voice_channels joined=true users=5@c2 42@c2 "
        "channels=c2:c2(Stand-up,room-2)[42@c2 7@c2! 5@c2] c4:c4(Empty,)[] online=7:4",
        "voice:session_updated 301/c2 rtc=room-2 connected=true media=110000"}},
      {R"({"type":"USER_VOICE_STATE","guild_id":"301","data":{"user_id":"7","voice_channel_id_str":"c4"}})",
       {"guild:user_voice_state_updated 301 user_voice_state joined=true users=5@c2 7@c4 42@c2 "
        "channels=c2:c2(Stand-up,room-2)[5@c2 42@c2] c4:c4(Empty,)[7@c4] online=7:4 user=7@c4",
        "voice:session_updated 301/c2 rtc=room-2 connected=true media=110000"}},
      // The channel named only at the top; its members replace the users of
      // that channel; other channels keep their lists.
      {R"({"type":"VOICE_CHANNEL_STATE","guild_id":"301","channel_id_str":"c4","data":{"name":"Quiet","rtc_id":"room-4","members":[{"user_id":"9"},{"user_id":"7","active":false}]}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=5@c2 9@c4 42@c2 "
        "channels=c2:c2(Stand-up,room-2)[5@c2 42@c2] c4:c4(Quiet,room-4)[9@c4 7@c4!] online=7:4 channel_id_str=c4 "
        "channel_state=c4(Quiet,room-4)[9@c4 7@c4!]",
        "voice:session_updated 301/c2 rtc=room-2 connected=true media=110000"}},
      {R"({"type":"VOICE_CHANNEL_JOINED","guild_id":"301","channel_id_str":" c5 ","data":{"name":"Five","rtc_id":"room-5","members":[{"user_id":"42"}],"channel_id_str":"ignored"}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=5@c2 9@c4 42@c5 "
        "channels=c2:c2(Stand-up,room-2)[5@c2 42@c2] c4:c4(Quiet,room-4)[9@c4 7@c4!] c5:c5(Five,room-5)[42@c5] "
        "online=7:4 channel_id_str=c5 channel_state=c5(Five,room-5)[42@c5]",
        "voice:session_updated 301/c5 rtc=room-5 connected=true media=100000"}},
      // Someone else leaves: rebuilt lists; an unknown channel is stored empty.
      {R"({"type":"VOICE_CHANNEL_LEFT","guild_id":"301","channel_id_str":"c9","data":{"user_id":"5"}})",
       {"guild:voice_presence_updated 301 voice_channel_left joined=true users=9@c4 42@c5 "
        "channels=c2:c2(Stand-up,room-2)[] c4:c4(Quiet,room-4)[9@c4] c5:c5(Five,room-5)[42@c5] c9:(,)[] online=7:4 "
        "channel_id_str=c9",
        "voice:session_updated 301/c5 rtc=room-5 connected=true media=100000"}},
      // The own user leaves the session's channel: the session ends.
      {R"({"type":"VOICE_CHANNEL_LEFT","guild_id":"301","channel_id_str":"c5","data":{"user_id":42}})",
       {"guild:voice_presence_updated 301 voice_channel_left joined=true users=9@c4 "
        "channels=c2:c2(Stand-up,room-2)[] c4:c4(Quiet,room-4)[9@c4] c5:c5(Five,room-5)[] c9:(,)[] online=7:4 "
        "channel_id_str=c5",
        "voice:session_updated none"}},
      {R"({"type":"error","code":"VOICE_FULL","guild_id":"301","channel_id":"c2"})",
       {R"(voice:error {"channel_id":"c2","channel_id_str":"c2","code":"VOICE_FULL","guild_id":"301","type":"error"})"}},
      {R"({"type":"USER_VOICE_STATE","guild_id":"301","data":{"voice_channel_id_str":"c4"}})", {}},
      {R"({"type":"GUILD_LEFT","guild_id":"301"})",
       {"guild:voice_state_snapshot 301 guild_left joined=false users=channels=online="}},
  });
  EXPECT_TRUE(v.app->voiceState().ReplayOps().empty());
}

// The service names a voice channel by the numeric "channel_id" alone, or by
// both forms (the text form wins): the voice state sees the channel either
// way, with the key the channel chat fills in, and the session follows.
TEST(VoiceTransitions, ChannelNamedByNumberOrByBothForms) {
  VoiceApp v;
  runSteps(v, {
      {R"({"type":"VOICE_CHANNEL_JOINED","guild_id":"301","channel_id":301234567890124100,"data":{"name":"Stand-up","rtc_id":"room-1","members":[{"user_id":42}]}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=42@301234567890124100 "
        "channels=301234567890124100:301234567890124100(Stand-up,room-1)[42@301234567890124100] online= "
        "channel_id_str=301234567890124100 channel_state=301234567890124100(Stand-up,room-1)[42@301234567890124100]",
        "voice:session_updated 301/301234567890124100 rtc=room-1 connected=true media=100000"}},
      {R"({"type":"VOICE_CHANNEL_STATE","guild_id":"301","channel_id":12,"data":{"name":"Twelve","members":[{"user_id":9}]}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=9@12 42@301234567890124100 "
        "channels=12:12(Twelve,)[9@12] 301234567890124100:301234567890124100(Stand-up,room-1)[42@301234567890124100] "
        "online= channel_id_str=12 channel_state=12(Twelve,)[9@12]",
        "voice:session_updated 301/301234567890124100 rtc=room-1 connected=true media=100000"}},
      {R"({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"301","channel_id":12,"data":{"action":"join","user_id":7,"members":[{"user_id":9},{"user_id":7}]}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=7@12 9@12 42@301234567890124100 "
        "channels=12:12(,)[9@12 7@12] 301234567890124100:301234567890124100(Stand-up,room-1)[42@301234567890124100] "
        "online= channel_id_str=12 channel_state=12(,)[9@12 7@12]",
        "voice:session_updated 301/301234567890124100 rtc=room-1 connected=true media=100000"}},
      // Both forms: the text names the channel, the number is not read.
      {R"({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"301","channel_id":13,"channel_id_str":" 12 ","data":{"members":[{"user_id":7}]}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=7@12 42@301234567890124100 "
        "channels=12:12(,)[7@12] 301234567890124100:301234567890124100(Stand-up,room-1)[42@301234567890124100] "
        "online= channel_id_str=12 channel_state=12(,)[7@12]",
        "voice:session_updated 301/301234567890124100 rtc=room-1 connected=true media=100000"}},
      // An empty text form gives way to the number.
      {R"({"type":"VOICE_CHANNEL_STATE","guild_id":"301","channel_id":14,"channel_id_str":"","data":{"name":"Fourteen"}})",
       {"guild:voice_presence_updated 301 voice_channel_state joined=true users=7@12 42@301234567890124100 "
        "channels=12:12(,)[7@12] 14:14(Fourteen,)[] "
        "301234567890124100:301234567890124100(Stand-up,room-1)[42@301234567890124100] "
        "online= channel_id_str=14 channel_state=14(Fourteen,)[]",
        "voice:session_updated 301/301234567890124100 rtc=room-1 connected=true media=100000"}},
      // The user's own leave, named by number, ends the session.
      {R"({"type":"VOICE_CHANNEL_LEFT","guild_id":"301","channel_id":301234567890124100,"data":{"user_id":42}})",
       {"guild:voice_presence_updated 301 voice_channel_left joined=true users=7@12 "
        "channels=12:12(,)[7@12] 14:14(Fourteen,)[] 301234567890124100:301234567890124100(Stand-up,room-1)[] "
        "online= channel_id_str=301234567890124100",
        "voice:session_updated none"}},
      // An error carries the filled key: the number's text, or empty.
      {R"({"type":"ERROR","code":"VOICE_FULL","guild_id":"301","channel_id":12})",
       {R"(voice:error {"channel_id":12,"channel_id_str":"12","code":"VOICE_FULL","guild_id":"301","type":"ERROR"})"}},
      {R"({"type":"ERROR","code":"RATE_LIMITED","channel_id":"13","channel_id_str":"12"})",
       {R"(voice:error {"channel_id":"13","channel_id_str":"12","code":"RATE_LIMITED","type":"ERROR"})"}},
      {R"({"type":"ERROR","code":"UNKNOWN"})",
       {R"(voice:error {"channel_id_str":"","code":"UNKNOWN","type":"ERROR"})"}},
  });
  EXPECT_EQ(session(parsed(v.call("GetActiveVoiceSession", {}))), "none");
  const json::Value members = parsed(v.call("GetVoiceChannelMembers", {R"("301")", R"("12")"}));
  ASSERT_EQ(members.items().size(), 1u);
  EXPECT_EQ(user(members.items()[0]), "7@12");
}

TEST(VoiceTransitions, SessionMirroringAndGuildLeft) {
  VoiceApp v;
  runSteps(v, {
      // Sitting in guild 301.
      {R"({"type":"USER_VOICE_STATE","guild_id":"301","data":{"user_id":"42","voice_channel_id_str":"c1","video_enabled":true,"screen_sharing":"yes","speaking":true,"recording_enabled":true}})",
       {"guild:user_voice_state_updated 301 user_voice_state joined=true users=42@c1 channels=c1:c1(,)[42@c1] "
        "online= user=42@c1",
        "voice:session_updated 301/c1 rtc= connected=true media=101110"}},
      // Another guild without the own user leaves the session alone.
      {R"({"type":"GUILD_VOICE_STATES","guild_id":"302","data":{"users":[{"user_id":"5","voice_channel_id_str":"d1"}]}})",
       {"guild:voice_state_snapshot 302 guild_voice_states joined=true users=5@d1 channels=d1:d1(,)[5@d1] online=",
        "voice:session_updated 301/c1 rtc= connected=true media=101110"}},
      // Inactive, then leaving guild 301: the session is cleared by the
      // state, then GUILD_LEFT has no session to clear.
      {R"({"type":"USER_VOICE_STATE","guild_id":"301","data":{"user_id":"42","voice_channel_id_str":"c1","active":false}})",
       {"guild:user_voice_state_updated 301 user_voice_state joined=true users=channels=c1:c1(,)[] online= "
        "user=42@c1!",
        "voice:session_updated none"}},
      {R"({"type":"USER_VOICE_STATE","guild_id":"302","data":{"user_id":"42","voice_channel_id_str":"d1"}})",
       {"guild:user_voice_state_updated 302 user_voice_state joined=true users=5@d1 42@d1 "
        "channels=d1:d1(,)[5@d1 42@d1] online= user=42@d1",
        "voice:session_updated 302/d1 rtc= connected=true media=100000"}},
      // Leaving the session's guild: the session first, then the empty guild.
      {R"({"type":"GUILD_LEFT","guild_id":"302"})",
       {"voice:session_updated none", "guild:voice_state_snapshot 302 guild_left joined=false users=channels=online="}},
      // Without a guild ID the state lands under the empty ID and no guild
      // event goes out; the session event still does.
      {R"({"type":"USER_VOICE_STATE","data":{"user_id":"42","voice_channel_id_str":"e1"}})",
       {"voice:session_updated /e1 rtc= connected=true media=100000"}},
  });
  // The empty guild is never replayed.
  EXPECT_EQ(v.app->voiceState().GetAllGuildVoiceStates().count(""), 1u);
  for (const json::Value& op : v.app->voiceState().ReplayOps()) EXPECT_NE(text(op.get("guild_id")), "");
}

TEST(VoiceTransitions, OnlineUserForms) {
  VoiceApp v;
  runSteps(v, {
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"1","data":{"user_ids_str":["8","9"],"user_ids":[8,9],"statuses":{"9":2}}})",
       {"guild:voice_state_snapshot 1 guild_online_users joined=true users=channels=online=8:1 9:2"}},
      // A twin list that disagrees drops the whole frame.
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"1","data":{"users_str":["8"],"users":[9]}})", {}},
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"1","data":{"users_str":"8"}})", {}},
      // "users" comes before "user_ids".
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"1","data":{"users":[3],"user_ids_str":["4"]}})",
       {"guild:voice_state_snapshot 1 guild_online_users joined=true users=channels=online=3:1"}},
      // Data as a list is the list; an object without either key empties.
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"1","data":[6,{"user_id_str":"7"}]})",
       {"guild:voice_state_snapshot 1 guild_online_users joined=true users=channels=online=6:1 7:1"}},
      {R"({"type":"GUILD_ONLINE_USERS","guild_id":"1","data":{"statuses":{"6":2}}})",
       {"guild:voice_state_snapshot 1 guild_online_users joined=true users=channels=online="}},
  });
}

// One snapshot in full, as the front end receives it: IDs as texts, times
// with the offset and fraction they were read with, empty lists as [].
TEST(VoiceTransitions, SnapshotInTheFrontEndForm) {
  VoiceApp v;
  v.route(R"({"type":"USER_VOICE_STATE","guild_id":"7","data":{"user_id":412345678901234567,"voice_channel_id":11,"joined_at":"2026-12-14T18:20:55.120+02:00","connection_count":2,"muted":"yes"}})");
  const auto events = v.desktop.recorded();
  ASSERT_GE(events.size(), 1u);
  std::string snapshotPayload;
  for (const auto& e : events) {
    if (e.name == "guild:user_voice_state_updated") snapshotPayload = e.payload.value_or("");
  }
  const std::string user =
      R"({"active":true,"connection_count":2,"deafened":false,"guild_id":"7","joined_at":"2026-12-14T18:20:55.12+02:00","muted":true,"recording_enabled":false,"screen_sharing":false,"speaking":false,"updated_at":"0001-01-01T00:00:00Z","user_id":"412345678901234567","video_enabled":false,"voice_channel_id":11,"voice_channel_id_str":"11"})";
  EXPECT_EQ(snapshotPayload,
            R"({"guild_id":"7","state":{"channels":{"11":{"channel_id_str":"11","members":[)" + user +
                R"(],"name":"","rtc_id":""}},"guild_id":"7","joined":true,"online_users":{},"presence_statuses":{},"users":{"412345678901234567":)" +
                user + R"(}},"reason":"user_voice_state","user":)" + user + "}");
  // The getters give the same records.
  EXPECT_EQ(v.call("GetVoiceChannelMembers", {R"(" 7 ")", R"("11")"}), "[" + user + "]");
  EXPECT_EQ(v.call("GetVoiceChannelMembers", {R"("7")", R"("12")"}), "[]");
  EXPECT_EQ(v.call("GetGuildVoiceState", {R"("8")"}),
            R"({"channels":{},"guild_id":"8","joined":false,"online_users":{},"presence_statuses":{},"users":{}})");
  EXPECT_TRUE(v.app->voiceState().GetAllGuildVoiceStates().count("8") == 0) << "a getter stores no model";
}

}  // namespace
}  // namespace tv::app
