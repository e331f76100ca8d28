// A voice channel frame's entry in the guild voice snapshot replaces the one
// there (the entry normalizeVoiceChannelPayload makes, set under its channel
// ID text), for odd inputs: members gained, lost or of the wrong kind,
// entries of another shape put in its place in between, channel IDs from the
// data, the given text or the given value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "app/tests/recording_desktop.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/userid/userid.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {


std::string text(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

// The general path: a new entry, set in place of the old one.
void replaceEntry(json::Value& channels, const json::Value* value, std::string_view channelID,
                  const json::Value* channelIDValue) {
  json::Value entry = normalizeVoiceChannelPayload(value, channelID, channelIDValue);
  if (entry.empty()) return;
  const json::Value key = *entry.get("channel_id_str");
  channels.set(textOf(key), std::move(entry));
}

// Channel data in odd forms; most name no channel of their own, so that
// consecutive ones land on the same entry.
const std::vector<std::string>& channelData() {
  static const std::vector<std::string> data = {
      R"({})",
      R"(null)",
      R"([1])",
      R"({"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1},{"user_id":"412345678901234567","connection_count":2}]})",
      R"({"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1}]})",
      R"({"channel_name":"\u00e9t\u00e9","members":[{"user_id":4,"connection_count":0,"ts":"t"},{"name":"x"},{"user_id_str":"5","connection_count":3,"joined_at":"j","rtc_id":"r"},7,{"user_id":-1},null,[1],{"user_id":6,"joined_at":"j6","ts":"t6","rtc_id":" r6 "}]})",
      R"({"members":[{"user_id":"4","user_id_str":"5"},{"user_id":"0"},{"user_id":"abc"},{"user_id":4.0},{"user_id":"4","joined_at":"null","ts":" t2 ","connection_count":"3","rtc_id":"<nil>"}]})",
      R"({"members":[{"user_id":9,"user_id":10,"connection_count":2.0,"extra":1}],"name":"n","name":"dup"})",
      R"({"members":{"user_id":4},"rtc_id":12})",
      R"({"members":[]})",
      R"({"members":[{"user_id":18446744073709551616},{"user_id":"9223372036854775808"},{"user_id":"9223372036854775807","rtc_id":"\u65e5\u672c"}]})",
      R"({"channel_id":7,"members":[{"user_id":3}]})",
      R"({"channel_id_str":" c ","channel_id":-5,"members":[{"user_id":3},{"user_id":3}]})",
      R"({"channel_id_str":"other","members":[{"user_id":1}]})",
      // Texts of the same lengths as the next entry's, other bytes.
      R"({"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":4,"joined_at":"2026-12-14T16:20:55Z","rtc_id":"rtc-a1"},{"user_id":5,"ts":"2026-12-14T16:20:55.123456Z"}]})",
      R"({"name":"Stand-by","rtc_id":"room-20","members":[{"user_id":4,"joined_at":"2026-12-14T16:20:56Z","rtc_id":"rtc-a2"},{"user_id":5,"ts":"2026-12-14T16:20:55.123457Z"}]})",
  };
  return data;
}

// An entry's channel ID, member IDs and connection counts are what the
// general readers make of every form.
TEST(VoiceChannelEntry, NumbersReadAsTheGeneralReadersReadThem) {
  const char* const forms[] = {
      "1",   R"("1")",  "0",    R"("0")",  R"("01")", "-3",  R"("-3")", "1.0",  "1e3",   R"("1e3")", "2.5",   "true",
      "null", R"("")", "{}",   "[]",      R"(" 5")", R"("5 ")", R"("５")", R"("+5")",
      "412345678901234002", R"("412345678901234002")", "999999999999999999", R"("999999999999999999")",
      "1000000000000000000", R"("1000000000000000000")", "9223372036854775807", R"("9223372036854775807")",
      "9223372036854775808", R"("9223372036854775808")", "18446744073709551616", "-9223372036854775808",
      // Eight digits at a time: a byte that is no digit in each place.
      "12345678", R"("123456789")", "1234567890123456", R"("12345678901234567")", R"("41234567a901234002")",
      R"("4123456789012340:2")", R"("412345/78901234002")", R"("4123456¹8901234002")", R"("1234567 ")",
      R"("12345678901234:6")", R"("9876543210987654@")",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const json::Value f = tv::testing::frameValue(form);
    const std::string d = std::string(R"({"channel_id":)") + form + R"(,"members":[{"user_id":)" + form +
                          R"(,"connection_count":)" + form + "}]}";
    const json::Value data = tv::testing::frameValue(d);
    const json::Value entry = normalizeVoiceChannelPayload(&data, "c", nullptr);
    const std::int64_t channel = safeInteger(&f);
    EXPECT_EQ(text(*entry.get("channel_id")), std::to_string(channel > 0 ? channel : 0));
    const std::int64_t user = accountReference(json::Value::object({{"user_id", f}}), {"user_id"});
    const json::Value& members = *entry.get("members");
    if (user <= 0) {
      EXPECT_EQ(text(members), "[]");
      continue;
    }
    ASSERT_EQ(members.size(), 1u);
    const std::int64_t count = safeInteger(&f);
    EXPECT_EQ(text(*members.items()[0].get("user_id")), std::to_string(user));
    EXPECT_EQ(text(*members.items()[0].get("connection_count")), std::to_string(count < 1 ? 1 : count));
  }
}

// Through the router: the snapshot a sequence of voice channel frames leaves
// is the one replacing each channel's entry leaves, also when an entry of
// another shape was put in its place in between.
TEST(VoiceChannelEntry, RoutedFramesLeaveTheSnapshotOfReplacedEntries) {
  testing::RecordingDesktop desktop;
  App::Options o;
  o.credentials = std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<App> app = App::NewApp(std::move(o));
  app->setDesktop(&desktop);
  std::string attempt = "1";
  WSConnectionPtr conn;
  bool seen = false;
  text::LogCapture log;

  json::Value want = tv::testing::frameValue(R"({"channels":{},"guild_id":"g","joined":true})");
  struct Step {
    const char* channelKeys;  // the frame's channel members
    std::string_view channelText;
    const char* rawChannel;  // the frame's "channel_id", nullptr: absent
    std::size_t data;        // index into channelData()
  };
  const Step steps[] = {
      {R"("channel_id_str":"c")", "c", nullptr, 3}, {R"("channel_id_str":"c")", "c", nullptr, 4},
      {R"("channel_id":11)", "11", "11", 3},        {R"("channel_id_str":"c")", "c", nullptr, 5},
      {R"("channel_id_str":"c")", "c", nullptr, 9}, {R"("channel_id_str":"c","channel_id":7)", "c", "7", 6},
      {R"("channel_id":11)", "11", "11", 7},        {R"("channel_id_str":"c")", "c", nullptr, 12},
      {R"("channel_id_str":"c")", "c", nullptr, 3}, {R"("channel_id_str":"c")", "c", nullptr, 10},
  };
  int n = 0;
  for (const Step& s : steps) {
    const std::string& d = channelData()[s.data];
    SCOPED_TRACE(d);
    for (const char* type : {"VOICE_CHANNEL_STATE", "VOICE_CHANNEL_PRESENCE_UPDATED"}) {
      const std::string frame = std::string(R"({"type":")") + type + R"(","guild_id":"g",)" + s.channelKeys +
                                R"(,"data":)" + d + "}";
      app->inboundFrames().route(OnlineWSFrame{frame, false, attempt, conn, seen});
      // What the router hands the snapshot: the data with the channel keys.
      json::Value data = tv::testing::frameValue(d);
      if (!data.is_object()) data = json::Value::object();
      json::Value raw = s.rawChannel != nullptr ? tv::testing::frameValue(s.rawChannel) : json::Value();
      data.set("channel_id_str", s.channelText);
      if (data.get("channel_id") == nullptr) data.set("channel_id", raw);
      replaceEntry(want["channels"], &data, s.channelText, &raw);
      ASSERT_EQ(text(app->channelChat().getGuildVoiceState("g")), text(want)) << frame;
    }
    // Every third step, entries of another shape take the channels' places.
    if (++n % 3 == 0) {
      for (const char* key : {"c", "11"}) {
        const json::Value odd = tv::testing::frameValue(R"({"channel_id_str":"x","members":[{"user_id":1}]})");
        app->channelChat().setGuildVoiceState("g", [&](json::Value state) {
          state["channels"].set(key, odd);
          return state;
        });
        want["channels"].set(key, odd);
      }
    }
  }
}

}  // namespace
}  // namespace tv::app
