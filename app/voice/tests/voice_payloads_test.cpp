// The voice frame readers on the shapes the service sends: each case reads
// one payload as the realtime socket decodes it and checks the members it is
// about in the record's front-end form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/voice/voice_payloads.h"
#include "app/voice/voice_snapshot.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using tv::testing::expectSubset;
using tv::testing::frameValue;
using tv::testing::parsed;

enum class Reader { kUser, kChannel, kOnline, kStatuses, kTime };

struct Case {
  Reader reader;
  const char* payload;
  const char* want;  // the members the case is about
};

// What a reader gave, in its JSON form.
std::string readAs(Reader r, const json::Value& v) {
  std::string out;
  switch (r) {
    case Reader::kUser:
      appendVoiceUser(out, voiceUserStateFromPayload(&v, "g-fallback", " 9 "));
      return out;
    case Reader::kChannel:
      appendVoiceChannel(out, voiceChannelStateFromPayload(&v, "g", ""));
      return out;
    case Reader::kOnline: {
      out = "[";
      for (std::uint64_t id : guildOnlineUserIDsFromPayload(&v)) out += (out.size() > 1 ? "," : "") + std::to_string(id);
      return out + "]";
    }
    case Reader::kStatuses: {
      out = "{";
      for (const auto& [id, s] : guildPresenceStatusesFromPayload(&v)) {
        out += (out.size() > 1 ? ",\"" : "\"") + std::to_string(id) + "\":" + std::to_string(s);
      }
      return out + "}";
    }
    case Reader::kTime: {
      VoiceUserState u;
      u.UserID = 1;
      u.UpdatedAt = parseTimeAny(v.get("t"));
      appendVoiceUser(out, u);
      return out;
    }
  }
  return out;
}

TEST(VoicePayloadReaders, ReadTheServiceShapes) {
  const std::vector<Case> cases = {
      // Flags of every kind: booleans, exact numbers and words.
      {Reader::kUser,
       R"({"user_id":"5","muted":true,"deafened":1,"video_enabled":"TRUE","screen_sharing":" yes ","speaking":"1","recording_enabled":2})",
       R"({"user_id":"5","muted":true,"deafened":true,"video_enabled":true,"screen_sharing":true,"speaking":true,"recording_enabled":true})"},
      {Reader::kUser, R"({"user_id":5,"muted":-3,"deafened":"on","video_enabled":"0","screen_sharing":0.5,"speaking":null,"recording_enabled":[1]})",
       R"({"user_id":"5","muted":true,"deafened":false,"video_enabled":false,"screen_sharing":false,"speaking":false,"recording_enabled":false})"},
      {Reader::kUser, R"({"user_id":5,"muted":"2","deafened":{},"video_enabled":1e0,"speaking":false})",
       R"({"muted":false,"deafened":false,"video_enabled":false,"speaking":false})"},
      // Times keep nanoseconds and the offset read; joined_at falls back to
      // connected_at; what does not parse is the zero time.
      {Reader::kUser,
       R"({"user_id":5,"joined_at":"2026-12-14T16:20:55.123456789Z","updated_at":"2026-12-14T18:20:55+02:00"})",
       R"({"joined_at":"2026-12-14T16:20:55.123456789Z","updated_at":"2026-12-14T18:20:55+02:00"})"},
      {Reader::kUser, R"({"user_id":5,"joined_at":"<nil>","connected_at":" 2026-01-02T03:04:05.50Z ","updated_at":"null"})",
       R"({"joined_at":"2026-01-02T03:04:05.5Z","updated_at":"0001-01-01T00:00:00Z"})"},
      {Reader::kUser, R"({"user_id":5,"connected_at":"2026-01-02T03:04:05","updated_at":""})",
       R"({"joined_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})"},
      {Reader::kTime, R"({"t":20260102})", R"({"updated_at":"0001-01-01T00:00:00Z"})"},
      {Reader::kTime, R"({"t":"2026-01-02T03:04:05.000000001-05:30"})",
       R"({"updated_at":"2026-01-02T03:04:05.000000001-05:30"})"},
      // Connection counts are at least 1.
      {Reader::kUser, R"({"user_id":5})", R"({"connection_count":1,"active":true})"},
      {Reader::kUser, R"({"user_id":5,"connection_count":0,"active":null})", R"({"connection_count":1,"active":false})"},
      {Reader::kUser, R"({"user_id":5,"connection_count":-4,"active":"yes"})", R"({"connection_count":1,"active":true})"},
      {Reader::kUser, R"({"user_id":5,"connection_count":2,"active":false})", R"({"connection_count":2,"active":false})"},
      {Reader::kUser, R"({"user_id":5,"connection_count":"3"})", R"({"connection_count":3})"},
      // Channel IDs: a number under the plain key, the "_str" key first, the
      // fallback (trimmed) last; the guild falls back too.
      {Reader::kUser, R"({"user_id":5,"voice_channel_id":42})",
       R"({"voice_channel_id":42,"voice_channel_id_str":"42","guild_id":"g-fallback"})"},
      {Reader::kUser, R"({"user_id":5,"guild_id":"77","voice_channel_id_str":" 301234567890124100 ","voice_channel_id":"x"})",
       R"({"voice_channel_id":0,"voice_channel_id_str":"301234567890124100","guild_id":"77"})"},
      {Reader::kUser, R"({"user_id":5,"guild_id":null})", R"({"voice_channel_id_str":"9","guild_id":"g-fallback"})"},
      // User IDs: the twin decides, disagreeing forms are nobody.
      {Reader::kUser, R"({"user_id_str":"412345678901234567"})", R"({"user_id":"412345678901234567"})"},
      {Reader::kUser, R"({"user_id":5,"user_id_str":"6"})", R"({"user_id":null})"},
      {Reader::kUser, R"("not an object")", R"({"user_id":null,"active":true,"voice_channel_id_str":"9"})"},
      // A channel: members take its ID, lose no order, drop only the users
      // without an ID.
      {Reader::kChannel,
       R"({"voice_channel_id_str":"12","channel_name":"Lobby","rtc_id":7,"members":[{"user_id":1},{"user_id":0},{"name":"x"},{"user_id":"3","active":false,"voice_channel_id_str":"99"}]})",
       R"({"channel_id_str":"12","name":"Lobby","rtc_id":"7","members":[{"user_id":"1","voice_channel_id_str":"12","guild_id":"g"},{"user_id":"3","active":false,"voice_channel_id_str":"99"}]})"},
      {Reader::kChannel, R"({"channel_id_str":13,"name":" ","members":{"user_id":1}})",
       R"({"channel_id_str":"13","name":"","rtc_id":"","members":[]})"},
      // No channel named: nothing else is read.
      {Reader::kChannel, R"({"channel_id_str":null,"channel_id":5,"name":"Lobby","members":[{"user_id":1}]})",
       R"({"channel_id_str":"","name":"","rtc_id":"","members":[]})"},
      // Online lists and presence statuses.
      {Reader::kOnline, R"([5,"7",{"user_id":9},5,0])", "[5,7,9]"},
      {Reader::kOnline, R"([{"user_id_str":"11"},"abc",-2,"08",{"id":4},true,11])", "[11]"},
      {Reader::kOnline, R"({"users":[1]})", "[]"},
      {Reader::kStatuses, R"({"5":3,"9":7})", R"({"5":3})"},
      {Reader::kStatuses, R"({"05":2,"6":"4","7":4.0,"8":0,"-1":1,"10":1})", R"({"6":4,"10":1})"},
      {Reader::kStatuses, R"([1,2])", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string got = readAs(c.reader, frameValue(c.payload));
    expectSubset(parsed(c.want), parsed(got));
  }
}

}  // namespace
}  // namespace tv::app
