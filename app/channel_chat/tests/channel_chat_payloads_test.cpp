// The shapes of channel chat: messages, pinned messages, unread data and
// voice channels, each from the loose forms the service sends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/text_values.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using namespace std::chrono;


// Writes a value as JSON text so a whole shape is compared as one string; a value that cannot be
// written yields "<unwritable>", which then shows up as a mismatch. The expected texts list their
// keys in byte order.
std::string text(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

// A fixed clock of 2025-03-01 12:00:00.750 UTC. The 750 ms is floored away when created_at falls
// back to the clock, so the expected fallback text is "2025-03-01T12:00:00Z".
WallTime noon() { return sys_days{year{2025} / 3 / 1} + hours(12) + milliseconds(750); }

// One table row: a label shown through SCOPED_TRACE, the input as JSON text, and the exact JSON
// text expected back.
struct Case {
  const char* name;
  const char* input;
  const char* want;
};

// Every form the service sends must come out as the same eighteen-key object. Absent values are
// null for the copied keys and "" for the text keys, and content_type falls back to "text".
TEST(ChannelMessagePayload, OneShapeFromEveryForm) {
  // Traced examples: an empty "message" object falls back to "data". A blank actor_id " " gives
  // way to user_id 5, written "5". A "null" display_name is skipped, so the name becomes "Ada"
  // plus the frame's "Lovelace". A frame-level message_id or actor_id beats the message's own.
  const Case cases[] = {
      {"empty message object falls back to data",
       R"({"data":{"message":{},"content":"from data","id":"d1"}})",
       R"({"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"from data","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"d1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})"},
      {"only top-level message_id and ts", R"({"message_id":"m1","ts":"2024-01-01T00:00:00.5Z"})",
       R"({"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2024-01-01T00:00:00.5Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})"},
      {"names, images and alternatives inside data.message",
       R"({"actor_id":" ","sender_name":"frame name","data":{"user_image":"d.png","message":{"uuid":"u1","user_id":5,"first_name":"Ada","content":42,"content_type":"markdown","created_at":"c","reply_to_id":7,"client_msg_id":"k","edited_at":"e","poll":{"q":1},"mentions":null,"mention_user_ids_str":["3"],"mention_here":false}}})",
       R"({"attachment_ids":null,"attachments":null,"author_id":"5","client_msg_id":"k","content":"42","content_type":"markdown","created_at":"c","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":"e","mention_here":false,"mention_user_ids_str":["3"],"mentions":null,"message_id":"u1","poll":{"q":1},"preview":null,"reactions":null,"reply_to_id":"7","sender_name":"frame name","user_image":"d.png"})"},
      {"first name alone, without a trailing blank", R"({"data":{"first_name":"Ada","id":1,"created_at":"c"}})",
       R"({"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"c","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Ada","user_image":""})"},
      {"first and last name from different places, null texts skipped",
       R"({"last_name":"Lovelace","data":{"message":{"author_first_name":"Ada","display_name":"null","created_at":"c"}}})",
       R"({"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"c","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Ada Lovelace","user_image":""})"},
      {"frame message_id wins over the message's own",
       R"({"message_id":"top","actor_id":9,"data":{"message":{"id":"inner","author_id":8,"created_at":"c"}}})",
       R"({"attachment_ids":null,"attachments":null,"author_id":"9","client_msg_id":"","content":"","content_type":"text","created_at":"c","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"top","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})"},
      {"not an object at all", R"("text")",
       R"({"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value frame = tv::testing::frameValue(c.input);
    // The frame is passed by const reference and only copied from; this copy checks that no member
    // was moved out of it or changed.
    const json::Value before = frame;
    // A non-object frame still yields the full shape, with only content_type and the clock-based
    // created_at filled.
    EXPECT_EQ(text(normalizeChannelMessagePayload(frame, noon())), c.want);
    EXPECT_EQ(frame, before) << "the frame is not changed";
  }
}

// Each of the twelve mention keys, and separately its "_str" twin, is copied only when the message
// holds it. Absence leaves the key out entirely rather than null.
TEST(ChannelMessagePayload, MentionKeysAreCopiedOnlyWhenPresent) {
  const char* mentions[] = {"mentions",         "mention_user_ids", "mention_users",       "user_mentions",
                            "role_mentions",    "mention_role_ids", "mention_roles",       "channel_mentions",
                            "mention_channel_ids", "mention_channels", "mention_everyone", "mention_here"};
  for (const char* key : mentions) {
    SCOPED_TRACE(key);
    json::Value m = json::Value::object({{"id", "1"}});
    json::Value frame = json::Value::object({{"data", json::Value::object({{"message", m}})}});
    json::Value out = normalizeChannelMessagePayload(frame, noon());
    EXPECT_FALSE(out.contains(key));
    // A null value still counts as present, so the key is copied as null. Presence, not value, is
    // what decides.
    frame["data"]["message"].set(key, json::Value());
    out = normalizeChannelMessagePayload(frame, noon());
    ASSERT_TRUE(out.contains(key));
    EXPECT_TRUE(out.get(key)->is_null());
    EXPECT_FALSE(out.contains(std::string(key) + "_str"));
    // The key is removed before the twin is added, so the next call sees the twin alone and must
    // not make up the key from it.
    frame["data"]["message"].erase(key);
    frame["data"]["message"].set(std::string(key) + "_str", json::Value::array({"7"}));
    out = normalizeChannelMessagePayload(frame, noon());
    EXPECT_FALSE(out.contains(key));
    EXPECT_EQ(text(*out.get(std::string(key) + "_str")), R"(["7"])");
  }
}

// The result is a pair: the list, and the list wrapped as {"channels": list}. Other keys are
// dropped, and anything that is not a list, or an object holding one, gives an empty list.
TEST(ChannelUnreadData, ChannelsListFromAnObjectOrAList) {
  const Case cases[] = {
      {"object with channels", R"({"channels":[1,2],"other":3})", R"({"channels":[1,2]})"},
      {"bare list", R"([1])", R"({"channels":[1]})"},
      {"empty object", R"({})", R"({"channels":[]})"},
      {"number", R"(7)", R"({"channels":[]})"},
      {"channels not a list", R"({"channels":{"a":1}})", R"({"channels":[]})"},
      {"null", R"(null)", R"({"channels":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value in = tv::testing::frameValue(c.input);
    auto [wrapped, list] = normalizeChannelUnreadData(&in);
    EXPECT_EQ(text(wrapped), c.want);
    EXPECT_TRUE(list.is_array());
    // The bare list must be the same list the wrapper holds.
    EXPECT_EQ(text(json::Value::object({{"channels", list}})), c.want);
  }
  // A null pointer is treated like a missing value and still gives the wrapper with an empty list.
  auto [wrapped, list] = normalizeChannelUnreadData(nullptr);
  EXPECT_EQ(text(wrapped), R"({"channels":[]})");
}

// A pin snapshot is either all fifteen keys or {}. It is {} when there is no message ID or the
// input is not an object.
TEST(ChannelPinSnapshot, FifteenKeysOrNothing) {
  // An empty author_id is still the first author key present, so user_id 5 is not consulted and
  // the author reads 0. pinned_by and pinned_by_str that disagree (8 versus "9") also read as 0.
  const Case cases[] = {
      {"no message ID", R"({"content":"x","pinned_by":3})", R"({})"},
      {"not an object", R"(["m1"])", R"({})"},
      {"first key present decides the author", R"({"uuid":"u","author_id":"","user_id":5})",
       R"({"attachment_ids":null,"attachments":null,"author_id":0,"bucket":null,"content":"","content_type":"text","created_at":"","edited_at":null,"message_id":"u","pinned_at":"","pinned_by":0,"pinned_reason":"","preview":"","reply_to_id":"","snapshot_updated_at":""})"},
      {"alternatives and twins",
       R"({"id":12,"bucket":3,"pinned_by_str":"9","pinned_at":"p","reason":"r","updated_at":"s","created_by_id":4,"content":"hi","content_type":"image","preview":"pv","ts":"t","edited_at":"e","attachment_ids":[1],"attachments":[],"reply_to_id":"m0"})",
       R"({"attachment_ids":[1],"attachments":[],"author_id":4,"bucket":3,"content":"hi","content_type":"image","created_at":"t","edited_at":"e","message_id":"12","pinned_at":"p","pinned_by":9,"pinned_reason":"r","preview":"pv","reply_to_id":"m0","snapshot_updated_at":"s"})"},
      {"pinned_by forms that disagree read as none", R"({"message_id":"m","pinned_by":8,"pinned_by_str":"9"})",
       R"({"attachment_ids":null,"attachments":null,"author_id":0,"bucket":null,"content":"","content_type":"text","created_at":"","edited_at":null,"message_id":"m","pinned_at":"","pinned_by":0,"pinned_reason":"","preview":"","reply_to_id":"","snapshot_updated_at":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value in = tv::testing::frameValue(c.input);
    EXPECT_EQ(text(normalizeChannelPinSnapshot(&in)), c.want);
  }
  EXPECT_EQ(text(normalizeChannelPinSnapshot(nullptr)), "{}");

  // Only object entries with a message ID survive, in their original order; the number 5 and the
  // ID-less entry are dropped.
  json::Value list = tv::testing::frameValue(R"([{"id":"a"},{"content":"no id"},5,{"uuid":"b"}])");
  json::Value pins = normalizeChannelPinList(&list);
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(text(*pins.at(0)->get("message_id")), R"("a")");
  EXPECT_EQ(text(*pins.at(1)->get("message_id")), R"("b")");
  // An object that is not a list gives an empty list, even if it would itself be a valid pin.
  json::Value notList = tv::testing::frameValue(R"({"id":"a"})");
  EXPECT_EQ(text(normalizeChannelPinList(&notList)), "[]");
}

// Members without a positive user ID are left out; both the bare 7 and user_id -1 are dropped. A
// connection_count of 0 is raised to 1, joined_at falls back to ts, and user_id_str "5" becomes
// the number 5.
TEST(VoiceChannelPayload, MembersAndChannelsFromLooseForms) {
  const Case members[] = {
      {"members without ID left out, counts raised to 1",
       R"([{"user_id":4,"connection_count":0,"ts":"t"},{"name":"x"},{"user_id_str":"5","connection_count":3,"joined_at":"j","rtc_id":"r"},7,{"user_id":-1}])",
       R"([{"connection_count":1,"joined_at":"t","rtc_id":"","user_id":4},{"connection_count":3,"joined_at":"j","rtc_id":"r","user_id":5}])"},
      {"not a list", R"({"user_id":4})", R"([])"},
  };
  for (const Case& c : members) {
    SCOPED_TRACE(c.name);
    json::Value in = tv::testing::frameValue(c.input);
    EXPECT_EQ(text(normalizeVoiceMembersPayload(&in)), c.want);
  }

  // channelText and channelValue are the arguments passed beside the data. channelValue is JSON
  // text parsed into a raw value, or nullptr for no raw value at all.
  struct ChannelCase {
    const char* name;
    const char* data;
    const char* channelText;
    const char* channelValue;  // nullptr: none
    const char* want;
  };
  // Values are trimmed, so " a " in the data and " 9 " in the arguments become "a" and "9". The
  // text ID wins for channel_id_str while channel_id keeps the number 3. With no ID anywhere, the
  // result is {}.
  const ChannelCase channels[] = {
      {"ID from the data", R"({"channel_id":"12","channel_name":"general"})", "", nullptr,
       R"({"channel_id":12,"channel_id_str":"12","members":[],"name":"general","rtc_id":""})"},
      {"text wins over the number", R"({"channel_id_str":" a ","channel_id":3,"name":"n","rtc_id":"r"})", "", nullptr,
       R"({"channel_id":3,"channel_id_str":"a","members":[],"name":"n","rtc_id":"r"})"},
      {"ID from the arguments", R"({})", " 9 ", "9",
       R"({"channel_id":9,"channel_id_str":"9","members":[],"name":"","rtc_id":""})"},
      {"number only in the raw value", R"({})", "", "15",
       R"({"channel_id":15,"channel_id_str":"15","members":[],"name":"","rtc_id":""})"},
      {"no ID anywhere", R"({"name":"n"})", "", nullptr, R"({})"},
  };
  for (const ChannelCase& c : channels) {
    SCOPED_TRACE(c.name);
    json::Value data = tv::testing::frameValue(c.data);
    json::Value raw;
    if (c.channelValue != nullptr) raw = tv::testing::frameValue(c.channelValue);
    EXPECT_EQ(text(normalizeVoiceChannelPayload(&data, c.channelText, c.channelValue ? &raw : nullptr)), c.want);
  }

  // The index is keyed by channel ID text. The later entry for "1" replaces the earlier one, and
  // the entry without an ID is dropped. An entry that has only channel_id_str gets channel_id 0,
  // because the number is not parsed from the text here.
  json::Value list = tv::testing::frameValue(R"([{"channel_id":1,"name":"a"},{"name":"none"},{"channel_id_str":"1","name":"b"},{"channel_id":2}])");
  EXPECT_EQ(
      text(normalizeVoiceChannelsIndex(&list)),
      R"({"1":{"channel_id":0,"channel_id_str":"1","members":[],"name":"b","rtc_id":""},"2":{"channel_id":2,"channel_id_str":"2","members":[],"name":"","rtc_id":""}})");
  // A non-list input gives an empty index.
  json::Value notList = tv::testing::frameValue(R"({"channel_id":1})");
  EXPECT_EQ(text(normalizeVoiceChannelsIndex(&notList)), "{}");
}

// Both parts are trimmed and joined with ':'. Two empty parts still give ":", not an empty key.
TEST(ChannelPinKey, TrimsBothParts) {
  EXPECT_EQ(channelPinKey(" g ", "\tc\n"), "g:c");
  EXPECT_EQ(channelPinKey("", ""), ":");
}

}  // namespace
}  // namespace tv::app
