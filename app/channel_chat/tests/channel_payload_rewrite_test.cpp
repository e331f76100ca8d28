// The channel chat shapes are built by walking the members they read once;
// they were first written as one lookup per key. These tables hold the
// walking builders to the bytes of the lookups, kept here as they were, over
// inputs of every odd form: members missing, null, of the wrong kind or
// repeated, IDs beyond 64 bits, texts beyond ASCII, names next to the ones
// read, objects built by the program (kept in insertion order) as well as
// decoded ones.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/app_identity.h"
#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/text_values.h"
#include "internal/core/clock.h"
#include "internal/encoding/times.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using namespace std::chrono;


// Writes the value as JSON text for comparison; when writing fails, both sides read
// "<unwritable>", so two unwritable results still compare equal.
std::string text(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

// The same object with its members in insertion order, as the program
// builds objects of its own (nested objects too).
json::Value asRecord(const json::Value& v) {
  // Arrays are rebuilt item by item, so objects nested inside arrays are converted too.
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : v.items()) out.push_back(asRecord(item));
    return out;
  }
  // Scalars and null come back unchanged; only objects and arrays are rebuilt.
  if (!v.is_object()) return v;
  json::Value out = json::Value::record();
  // Reversed, so that the order differs from the decoded one.
  const auto members = v.members();
  // Members are set from last to first, so a decoded {"a":1,"b":2} becomes a record holding b
  // before a, and each member value is converted recursively.
  for (auto it = members.rbegin(); it != members.rend(); ++it) out.set(it->key(), asRecord(it->value));
  return out;
}

// A fixed instant with a 750 ms fraction, so any message without created_at or ts shows whether
// the builders drop that fraction the same way.
WallTime noon() { return sys_days{year{2025} / 3 / 1} + hours(12) + milliseconds(750); }

// --- the lookups as first written ---------------------------------------------

constexpr std::array<std::string_view, 9> kCopiedKeys = {
    "edited_at", "deleted_at", "attachment_ids", "attachments", "drive_ref_ids",
    "drive_refs", "preview", "reactions", "poll"};
// Each mention key is copied only when present, and its "_str" twin is looked up and copied on its
// own.
constexpr std::array<std::string_view, 12> kMentionKeys = {
    "mentions",         "mention_user_ids",    "mention_users",   "user_mentions",
    "role_mentions",    "mention_role_ids",    "mention_roles",   "channel_mentions",
    "mention_channel_ids", "mention_channels", "mention_everyone", "mention_here"};
// Appended to each mention key to form the twin key, e.g. "mentions" gives "mentions_str".
constexpr std::string_view kTwinSuffix = "_str";

// Floors to whole seconds before formatting, so noon()'s 750 ms never appear; a formatting failure
// yields an empty string.
std::string utcSeconds(WallTime now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  return encoding::format_rfc3339(encoding::from_wall(secs, 0)).value_or("");
}

// Frame, data and message are each read as an empty object when they are not objects, so every
// get() on them finds nothing rather than failing.
json::Value messageByLookup(const json::Value& frame, WallTime now) {
  static const json::Value kEmpty = json::Value::object();
  const json::Value& F = frame.is_object() ? frame : kEmpty;
  const json::Value* data = F.get("data");
  const json::Value& D = (data != nullptr && data->is_object()) ? *data : kEmpty;
  const json::Value* inner = D.get("message");
  // The nested message is used only when it is a non-empty object; otherwise data itself is read
  // as the message, e.g. {"data":{"message":[1,2]}} reads message members from data.
  const json::Value& M = (inner != nullptr && inner->is_object() && !inner->empty()) ? *inner : D;

  // The name is searched in the message first, then in data, then in the frame.
  std::string senderName =
      firstNonEmptyString({M.get("sender_name"), M.get("display_name"), M.get("author_name"), M.get("username"),
                           D.get("sender_name"), F.get("sender_name")});
  // Without a name, first and last names are joined by one space and trimmed: "Ada" and "Lovelace"
  // give "Ada Lovelace", and an empty first name with "Only" gives "Only"; two empty names give
  // "".
  if (senderName.empty()) {
    std::string first = firstNonEmptyString(
        {M.get("first_name"), M.get("author_first_name"), D.get("first_name"), F.get("first_name")});
    std::string last =
        firstNonEmptyString({M.get("last_name"), M.get("author_last_name"), D.get("last_name"), F.get("last_name")});
    senderName = std::string(text::trim(first + " " + last));
  }

  // Room for the 10 fixed members, the 9 copied keys and up to 24 mention keys with their twins.
  json::Value out = json::Value::object();
  out.reserve(10 + kCopiedKeys.size() + 2 * kMentionKeys.size());
  // The frame's own message_id wins over any ID inside the message.
  out.set("message_id",
          firstNonEmptyString({F.get("message_id"), M.get("message_id"), M.get("id"), M.get("uuid")}));
  // The frame's actor_id wins over the message's author members.
  out.set("author_id",
          firstNonEmptyString({F.get("actor_id"), M.get("author_id"), M.get("actor_id"), M.get("user_id")}));
  out.set("sender_name", senderName);
  out.set("user_image", firstNonEmptyString({M.get("user_image"), M.get("avatar_url"), M.get("sender_image"),
                                             D.get("user_image"), F.get("user_image")}));
  out.set("content", firstNonEmptyString({M.get("content")}));
  std::string contentType = firstNonEmptyString({M.get("content_type")});
  // An empty or missing content type becomes "text".
  out.set("content_type", contentType.empty() ? std::string("text") : contentType);
  out.set("reply_to_id", firstNonEmptyString({M.get("reply_to_id")}));
  out.set("client_msg_id", firstNonEmptyString({M.get("client_msg_id")}));
  std::string createdAt = firstNonEmptyString({M.get("created_at"), F.get("ts")});
  // Falls back from the message's created_at to the frame's ts, and only then to the current time
  // in whole seconds.
  out.set("created_at", createdAt.empty() ? utcSeconds(now) : createdAt);
  // Every copied key is always written, as null when the message lacks it, so these nine members
  // are present in every output.
  for (std::string_view key : kCopiedKeys) {
    const json::Value* v = M.get(key);
    out.set(key, v != nullptr ? *v : json::Value());
  }
  // Output order follows kMentionKeys, each base key before its twin, independent of the message's
  // own member order.
  for (std::string_view key : kMentionKeys) {
    if (const json::Value* v = M.get(key)) out.set(key, *v);
    // The longest key, "mention_channel_ids", has 19 bytes; with the 4-byte suffix that is 23,
    // within the 32-byte buffer.
    std::array<char, 32> twin{};
    std::copy(key.begin(), key.end(), twin.begin());
    std::copy(kTwinSuffix.begin(), kTwinSuffix.end(), twin.begin() + static_cast<std::ptrdiff_t>(key.size()));
    const std::string_view twinKey(twin.data(), key.size() + kTwinSuffix.size());
    if (const json::Value* v = M.get(twinKey)) out.set(twinKey, *v);
  }
  return out;
}

// Returns a shared empty object for null or non-object input, so callers can call get() without
// checks.
const json::Value& asObject(const json::Value* v) {
  static const json::Value kEmpty = json::Value::object();
  return (v != nullptr && v->is_object()) ? *v : kEmpty;
}

// Items that are not objects read as empty objects; those, like any member whose user_id reference
// is not positive, are skipped.
json::Value voiceMembersByLookup(const json::Value* value) {
  json::Value members = json::Value::array();
  for (const json::Value& item : toAnySlice(value)) {
    const json::Value& m = asObject(&item);
    const std::int64_t userID = accountReference(m, {"user_id"});
    if (userID <= 0) continue;
    std::int64_t count = safeInteger(m.get("connection_count"));
    // A connection count below 1, including a missing one, becomes 1: 0 gives 1, 3 stays 3.
    if (count < 1) count = 1;
    members.push_back(json::Value::object({{"user_id", userID},
                                           {"joined_at", firstNonEmptyString({m.get("joined_at"), m.get("ts")})},
                                           {"connection_count", count},
                                           {"rtc_id", firstNonEmptyString({m.get("rtc_id")})}}));
  }
  return members;
}

// The text ID is taken from channel_id_str, then channel_id, then the trimmed channelID argument,
// then the raw value; when all are empty, the result is an empty object with no members.
json::Value voiceChannelByLookup(const json::Value* value, std::string_view channelID,
                                 const json::Value* channelIDValue) {
  const json::Value& D = asObject(value);
  std::string idText = normalizeChannelIDStr(D.get("channel_id_str"));
  if (idText.empty()) idText = normalizeChannelIDStr(D.get("channel_id"));
  if (idText.empty()) idText = std::string(text::trim(channelID));
  if (idText.empty()) idText = normalizeChannelIDStr(channelIDValue);
  if (idText.empty()) return json::Value::object();
  // The numeric ID comes from channel_id, falls back to the raw value only when not positive, and
  // any negative result is clamped to 0.
  std::int64_t id = safeInteger(D.get("channel_id"));
  if (id <= 0) id = safeInteger(channelIDValue);
  if (id < 0) id = 0;
  return json::Value::object({{"channel_id", id},
                              {"channel_id_str", idText},
                              {"name", firstNonEmptyString({D.get("name"), D.get("channel_name")})},
                              {"rtc_id", firstNonEmptyString({D.get("rtc_id")})},
                              {"members", voiceMembersByLookup(D.get("members"))}});
}

// Entries are keyed by their channel_id_str; items that yield no non-empty ID are left out of the
// index.
json::Value voiceIndexByLookup(const json::Value* value) {
  json::Value index = json::Value::object();
  for (const json::Value& item : toAnySlice(value)) {
    // No channel ID is passed, so each entry can be named only by its own members.
    json::Value entry = voiceChannelByLookup(&item, "", nullptr);
    const json::Value* key = entry.get("channel_id_str");
    if (key == nullptr) continue;
    auto text = key->as_string();
    if (!text || text->empty()) continue;
    std::string k(*text);
    index.set(k, std::move(entry));
  }
  return index;
}

// --- the tables ---------------------------------------------------------------

// Messages in each place a frame carries them, with members of every odd form.
const std::vector<std::string>& messageFrames() {
  // Built once; each body is placed four ways: under data.message, as data itself, under a frame
  // whose own members are all filled in, and under a frame whose members are sparse or blank.
  static const std::vector<std::string> frames = [] {
    const std::vector<std::string> bodies = {
        R"({})",
        R"({"id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","author_id":"412345678901234567","sender_name":"Mara Lindqvist","user_image":"https://cdn.example.com/avatars/4123.png","content":"@Jonas the build is green","content_type":"text","created_at":"2026-12-14T16:21:09.004Z","mention_user_ids":["412345678901234001"],"mentions":[{"user_id":"412345678901234001"}],"mention_everyone":false,"reactions":[],"attachment_ids":[]})",
        R"({"uuid":" u1 ","user_id":18446744073709551616,"display_name":"  ","author_name":"null","username":"<nil>","first_name":"Åsa","last_name":"Öberg","avatar_url":"a.png","content":{"x":1},"content_type":"","reply_to_id":7,"client_msg_id":1.50,"edited_at":null,"poll":{"q":[1,2]},"mentions_str":["3"],"mention_here_str":true})",
        R"({"message_id":"","id":0,"actor_id":-12,"author_first_name":"Ada","author_last_name":"Lovelace","sender_image":"s.png","content":["a"],"created_at":"","deleted_at":"d","drive_refs":[{"id":1}],"drive_ref_ids":[1],"preview":"p","mention_roles":[],"mention_roles_str":[],"role_mentions":null,"user_mentions_str":"x","channel_mentions":[5],"mention_channel_ids_str":["5"],"mention_channels":{},"mention_users":[1],"mention_role_ids":[2],"mention_everyone_str":"1"})",
        R"({"id":"a","id":"b","content":"first","content":"second","mentions":1,"mentions":2,"mention_":1,"mentions_":2,"mentions_strx":3,"ID":"upper","Content":"upper","sender_name":" \u00e9l\u00e8ve ","created_at":true})",
        R"({"content":"a content well beyond twenty-two bytes","created_at":" 2026-12-14T16:21:09.004123456Z","client_msg_id":"client-message-id-beyond-twenty-two","reply_to_id":"reply-to-id-beyond-twenty-two-bytes ","user_image":"https://cdn.example.com/avatars/4123.png","uuid":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","edited_at":123456789012345678901234567890,"preview":"a preview text beyond twenty-two bytes","mention_here_str":"a mention text beyond twenty-two bytes","mention_roles":[[1],{"a":{"b":[2]}}]})",
        R"({"author_id":null,"actor_id":"","user_id":"5","display_name":4,"content":"\u65e5\u672c","content_type":"markdown","reply_to_id":"r","client_msg_id":"k","attachments":"none","reactions":{"+1":2}})",
    };
    std::vector<std::string> out;
    for (const std::string& body : bodies) {
      // The nested form, where a non-empty message object takes the place of data.
      out.push_back(R"({"type":"CHANNEL_MESSAGE_CREATED","data":{"message":)" + body + "}}");
      // Data as the message, since no nested message member exists unless the body carries one.
      out.push_back(R"({"type":"CHANNEL_MESSAGE_CREATED","data":)" + body + "}");
      // Frame and data carry every fallback member, so each can be seen losing to the message's
      // own value or winning when it lacks one.
      out.push_back(R"({"message_id":"top","actor_id":412345678901234567,"ts":"t0","sender_name":"frame","first_name":"F","last_name":"L","user_image":"f.png","data":{"sender_name":"data","user_image":"d.png","first_name":"D","message":)" +
                    body + "}}");
      // An empty ts leaves created_at to the current time when the body has none.
      out.push_back(R"({"ts":"","first_name":" ","last_name":"Only","data":{"last_name":"D","message":)" + body + "}}");
    }
    // The frame's own members repeated, of odd kinds, and beside keys of
    // their lengths.
    out.push_back(R"({"ts":"t1","ts":"t2","message_id":"m1","message_id":"m2","actor_id":"1","actor_id":"2","data":{"id":"x"}})");
    // Frame members of wrong kinds, each beside a key differing only in its last byte, so a
    // builder matching by length or prefix would read the wrong one.
    out.push_back(R"({"ts":5,"tz":"z","actor_id":null,"actor_ix":"9","message_id":[1],"message_ix":"y","first_name":7,"first_namf":"n","user_image":{},"user_imagf":"i","sender_name":" ","sender_namf":"s","last_name":"","last_namf":"l","data":{"message":{"id":"m"}}})");
    // Keys sorting just before and after "data" must not be taken for it.
    out.push_back(R"({"dat":{"message":{"id":"no"}},"data":{"message":{"id":"yes"}},"datb":1})");
    // Data that is not an object, so the message is read from an empty object.
    out.push_back(R"({"data":"not an object","message_id":5})");
    // A message array that is not an object, so data itself is read as the message.
    out.push_back(R"({"data":{"message":[1,2]},"ts":"t"})");
    // Frames that are not objects at all.
    out.push_back(R"([1,2])");
    out.push_back(R"("text")");
    return out;
  }();
  return frames;
}

// Each frame is checked both as decoded and with its objects in reversed insertion order, against
// the same fixed time.
TEST(ChannelPayloadRewrite, MessageShapeKeepsTheBytesOfTheLookups) {
  for (const std::string& f : messageFrames()) {
    SCOPED_TRACE(f);
    const json::Value decoded = tv::testing::frameValue(f);
    EXPECT_EQ(text(normalizeChannelMessagePayload(decoded, noon())), text(messageByLookup(decoded, noon())));
    const json::Value built = asRecord(decoded);
    EXPECT_EQ(text(normalizeChannelMessagePayload(built, noon())), text(messageByLookup(built, noon())));
  }
}

// The voice channel data a frame carries, in every odd form.
const std::vector<std::string>& voiceData() {
  // Channel data of every kind: empty, not an object, members that are not an array, IDs out of
  // range or of the wrong kind, repeated and near-miss keys.
  static const std::vector<std::string> data = {
      R"({})",
      R"([])",
      R"(null)",
      R"("text")",
      R"({"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1},{"user_id":"412345678901234567","connection_count":2}]})",
      R"({"channel_id":"301234567890124100","channel_id_str":"  301234567890124100 ","channel_name":"\u00e9t\u00e9","members":[{"user_id":4,"connection_count":0,"ts":"t"},{"name":"x"},{"user_id_str":"5","connection_count":3,"joined_at":"j","rtc_id":"r"},7,{"user_id":-1},null,[1],{"user_id":6,"joined_at":"j6","ts":"t6","rtc_id":" r6 "}]})",
      R"({"channel_id":18446744073709551616,"name":null,"rtc_id":12,"members":{"user_id":4}})",
      R"({"channel_id":-5,"channel_id_str":"","name":" ","members":[{"user_id":"4","user_id_str":"5"},{"user_id":"0"},{"user_id":"abc"},{"user_id":4.0},{"user_id":"4","joined_at":"null","ts":" t2 ","connection_count":"3","rtc_id":"<nil>"}]})",
      R"({"channel_id":1.50,"channel_id_str":null,"name":"n","name":"dup","members":[{"user_id":9,"user_id":10,"connection_count":2.0}]})",
      R"({"channel_id":true,"channel_id_str":{"a":1},"members":[{"USER_ID":3,"user_id ":4}]})",
      R"({"channel_id":"0","channel_id_str":"\u65e5\u672c","members":[]})",
  };
  return data;
}

TEST(ChannelPayloadRewrite, VoiceShapesKeepTheBytesOfTheLookups) {
  // One argument pair for the channel builder: the channel ID text, and the JSON text of the raw
  // channel ID value.
  struct Given {
    const char* text;
    const char* value;  // nullptr: none
  };
  // Covers no arguments, padded text with a number, numeric, string, negative and object raw
  // values, and text beside a negative value.
  const Given given[] = {{"", nullptr}, {" 9 ", "9"}, {"", "15"}, {"", "\"77\""}, {"c", "-3"}, {"", "{\"x\":1}"}};
  for (const std::string& d : voiceData()) {
    SCOPED_TRACE(d);
    const json::Value decoded = tv::testing::frameValue(d);
    // Each data value is tried as decoded and as an insertion-ordered record.
    for (const json::Value& v : {decoded, asRecord(decoded)}) {
      EXPECT_EQ(text(normalizeVoiceMembersPayload(v.get("members"))), text(voiceMembersByLookup(v.get("members"))));
      // The whole data value is also passed as the member list, so non-array and object inputs
      // reach the member builders.
      EXPECT_EQ(text(normalizeVoiceMembersPayload(&v)), text(voiceMembersByLookup(&v)));
      for (const Given& g : given) {
        SCOPED_TRACE(g.text);
        json::Value raw;
        if (g.value != nullptr) raw = tv::testing::frameValue(g.value);
        const json::Value* rawPtr = g.value != nullptr ? &raw : nullptr;
        // Both channel builders get the same pointer, or null when the case has no raw value.
        EXPECT_EQ(text(normalizeVoiceChannelPayload(&v, g.text, rawPtr)), text(voiceChannelByLookup(&v, g.text, rawPtr)));
      }
    }
  }
  // With no data and no arguments at all, both builders must still agree.
  EXPECT_EQ(text(normalizeVoiceChannelPayload(nullptr, "", nullptr)), text(voiceChannelByLookup(nullptr, "", nullptr)));
  std::string list = "[";
  // Joins the voice data into one array, with a comma before every element after the first, so the
  // index sees every form, including repeated channel IDs.
  for (const std::string& d : voiceData()) list += (list.size() > 1 ? "," : "") + d;
  list += "]";
  const json::Value all = tv::testing::frameValue(list);
  EXPECT_EQ(text(normalizeVoiceChannelsIndex(&all)), text(voiceIndexByLookup(&all)));
}

// The readings as JSON texts give the texts of their namesakes.
TEST(ChannelPayloadRewrite, TextReadingsGiveTheirNamesakesTexts) {
  // Strings with blanks, control and non-ASCII whitespace, null-like words, long digit runs,
  // numbers beyond 64 bits and every JSON kind.
  std::vector<json::Value> values;
  for (const char* t : {R"("")", R"("  ")", R"(" a ")", R"("a b")", R"("a\u00a0")", R"("\u3000a")", R"("\ta")",
                        R"("a\r\n")", R"("\u0085")", R"("\u00e9")", R"("a\u007f")", R"("<nil>")", R"(" null ")", R"("NULL")", R"("\u00a0x\u00a0")",
                        R"("412345678901234567890123456789")", R"(0)", R"(-12)", R"(1.50)", R"(18446744073709551616)",
                        R"(true)", R"(false)", R"(null)", R"({"a":1})", R"([])", R"([null])"}) {
    values.push_back(tv::testing::frameValue(t));
  }
  // Values built by the program rather than decoded: signed, unsigned maximum, fractional, raw
  // JSON and an insertion-ordered record.
  values.push_back(json::Value(std::int64_t{-7}));
  values.push_back(json::Value(std::uint64_t{18446744073709551615u}));
  values.push_back(json::Value(0.25));
  values.push_back(json::Value::raw(R"({"r":1})"));
  values.push_back(json::Value::record({{"b", 1}, {"a", 2}}));
  for (const json::Value& v : values) {
    SCOPED_TRACE(text(v));
    // textOf on the new readers' results must equal the old functions' strings for each value
    // alone.
    EXPECT_EQ(textOf(channelIDText(&v)), normalizeChannelIDStr(&v));
    EXPECT_EQ(textOf(firstText({&v})), firstNonEmptyString({&v}));
    for (const json::Value& w : values) {
      // Every ordered pair, with a null pointer between them, checks that the null is passed over
      // and that the first value wins when it has text.
      EXPECT_EQ(textOf(firstText({&v, nullptr, &w})), firstNonEmptyString({&v, nullptr, &w}));
    }
  }
  // A null pointer and an empty list must give the same results from old and new readers.
  EXPECT_EQ(textOf(channelIDText(nullptr)), normalizeChannelIDStr(nullptr));
  EXPECT_EQ(textOf(firstText({})), firstNonEmptyString(std::initializer_list<const json::Value*>{}));
}

}  // namespace
}  // namespace tv::app
