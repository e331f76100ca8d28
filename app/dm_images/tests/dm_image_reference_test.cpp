// Which references the store takes, and the key it files them under.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/dm_images/dm_image_mutation.h"
#include "app/dm_images/dm_image_reference.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

// Takes `base` by value and returns a copy with one key set or overwritten, so the const base
// references can be reused across cases.
NativeDMReference with(NativeDMReference base, std::string key, std::string value) {
  base[key] = std::move(value);
  return base;
}

TEST(NativeDMReference, AcceptsOnlyWhatNamesOneImage) {
  const NativeDMReference att = {{"kind", "attachment"}, {"id", "5"}, {"dm_id", "9"}, {"account_id", "7"}};
  const NativeDMReference drv = {{"kind", "drive-ref"},
                                 {"id", "5b0c2d4e-7f80-4a1b-9c2d-3e4f5a6b7c8d"},
                                 {"dm_id", "9"},
                                 {"scope", "guild"}};
  // Each case gives a reference and whether it must be accepted. On `dm_id`, zero, a leading zero
  // or a sign are refused. The largest signed 64-bit value, 9223372036854775807, passes and one
  // more fails. Other rules shown here: `view_once` is refused only when it is "true", unknown
  // keys and kinds are refused, and `revision` may be at most 256 bytes. A drive scope must match
  // in case and must not be empty. Drive ids pass with braces, an urn:uuid prefix or no hyphens.
  struct Case {
    NativeDMReference ref;
    bool ok;
  } cases[] = {
      {att, true},
      {drv, true},
      {with(att, "dm_id", "0"), false},
      {with(att, "dm_id", "01"), false},
      {with(att, "dm_id", "+1"), false},
      {with(att, "dm_id", "9223372036854775807"), true},
      {with(att, "dm_id", "9223372036854775808"), false},
      {with(att, "id", "-5"), false},
      {with(att, "view_once", "true"), false},
      {with(att, "view_once", "false"), true},
      {with(att, "scope", "anything"), true},
      {with(att, "kind", "image"), false},
      {with(att, "colour", "red"), false},
      {with(att, "revision", std::string(256, 'r')), true},
      {with(att, "revision", std::string(257, 'r')), false},
      {with(drv, "scope", "Guild"), false},
      {with(drv, "scope", ""), false},
      {with(drv, "id", "00000000-0000-0000-0000-000000000000"), false},
      {with(drv, "id", "{5B0C2D4E-7F80-4A1B-9C2D-3E4F5A6B7C8D}"), true},
      {with(drv, "id", "urn:uuid:5b0c2d4e-7f80-4a1b-9c2d-3e4f5a6b7c8d"), true},
      {with(drv, "id", "5b0c2d4e7f804a1b9c2d3e4f5a6b7c8d"), true},
      {with(drv, "id", "7"), false},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Values are cut to 40 bytes so that the 256- and 257-byte revisions do not flood the failure
    // message.
    for (const auto& [k, v] : c.ref) shown += k + "=" + v.substr(0, 40) + " ";
    EXPECT_EQ(validNativeDMReference(c.ref), c.ok) << shown;
  }
}

// The key ignores `message_id`, `revision` and `expires_at`, so later sightings of the same image
// share one entry. It takes in the session generation, so a new session never reuses an old key.
TEST(NativeDMReference, KeyIgnoresMessageRevisionAndExpiryButNotTheGeneration) {
  const NativeDMReference a = {{"kind", "attachment"}, {"id", "5"}, {"dm_id", "9"}};
  NativeDMReference b = a;
  b["message_id"] = "m1";
  b["revision"] = "r2";
  b["expires_at"] = "2030-01-01T00:00:00Z";
  EXPECT_EQ(nativeDMImageKey(1, a), nativeDMImageKey(1, b));
  EXPECT_NE(nativeDMImageKey(1, a), nativeDMImageKey(2, a));
  // The key is 64 lowercase hex characters.
  EXPECT_EQ(nativeDMImageKey(1, a).size(), 64u);
  EXPECT_EQ(nativeDMImageKey(1, a).find_first_not_of("0123456789abcdef"), std::string::npos);
}

// `json::decode` returns a falsy value on success, which is why the test expects false. The one
// decoded value is passed as a one-element span, as the event hook receives payloads.
std::map<std::string, bool> walk(std::string_view name, std::string_view payload) {
  json::Value v;
  EXPECT_FALSE(json::decode(payload, v)) << payload;
  return findMutatedMessages(name, std::span<const json::Value>(&v, 1));
}

// Wraps `inner` in `depth` layers of {"data":...}. For example, depth 2 around X gives
// {"data":{"data":X}}, which puts X at depth 2.
std::string nested(int depth, std::string_view inner) {
  std::string out(inner);
  for (int i = 0; i < depth; ++i) out = R"({"data":)" + out + "}";
  return out;
}

TEST(NativeDMImageMutation, WalksTypedObjectsToDepthFiveAndTheFirstThousandItems) {
  using Found = std::map<std::string, bool>;
  // A top-level array of 1001 edit objects, with ids m0 to m1000, to test the item cap.
  std::string many = "[";
  for (int i = 0; i < 1001; ++i) {
    if (i) many += ",";
    many += R"({"type":"chat_message_edit","message_id":"m)" + std::to_string(i) + R"("})";
  }
  many += "]";
  struct Case {
    std::string name, payload;
    Found want;
  } cases[] = {
      {"dm_chat_event", R"({"type":"chat_message_delete","message_id":"m1"})", {{"m1", true}}},
      {"dm_chat_event", R"({"type":"chat_message_edit","uuid":"m1"})", {{"m1", false}}},
      {"dm_chat_event", R"({"type":"chat_message_edit","message_id":"m1","uuid":"m2"})", {{"m1", false}, {"m2", false}}},
      // Edited here, deleted further down: deleted wins.
      {"dm_chat_event",
       R"({"type":"chat_message_edit","message_id":"m1","data":{"type":"chat_message_delete","message_id":"m1"}})",
       {{"m1", true}}},
      // The inner type counts under an object without one.
      {"dm_chat_event", R"({"data":{"type":"chat_message_update","message_id":"m3"}})", {{"m3", false}}},
      // Untyped items of a delete's "messages" inherit the deletion.
      {"dm_chat_event", R"({"type":"dm_message_deleted","messages":[{"message_id":"a"},{"uuid":"b"}]})",
       {{"a", true}, {"b", true}}},
      // The event name is the type inherited at the top.
      {"chat_delete", R"({"message_id":"m4"})", {{"m4", true}}},
      {"dm_chat_event", R"({"type":"chat_message_delete","message_id":42})", {}},
      {"dm_chat_event", R"({"type":"chat_message_delete","message_id":""})", {}},
      {"dm_chat_event", R"({"type":"chat_message","message_id":"m5"})", {}},
      {"dm_chat_event", nested(5, R"({"type":"chat_edit","message_id":"deep5"})"), {{"deep5", false}}},
      {"dm_chat_event", nested(6, R"({"type":"chat_edit","message_id":"deep6"})"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.name, c.payload), c.want) << c.name << " " << c.payload;

  // Built records may hold a key twice (members appended without a
  // search): the first one counts, as a lookup by key finds it.
  const auto one = [](std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Value v = json::Value::record();
    for (const auto& [k, m] : members) v.append(k, m);
    return findMutatedMessages("dm_chat_event", std::span<const json::Value>(&v, 1));
  };
  // The first "type" is chat_message, which is not a mutation, so the later chat_delete is never
  // seen and nothing is found.
  EXPECT_EQ(one({{"type", "chat_message"}, {"type", "chat_delete"}, {"message_id", "r1"}}), Found{});
  EXPECT_EQ(one({{"type", "chat_delete"}, {"message_id", "r2"}, {"message_id", "r3"}}), (Found{{"r2", true}}));
  // Type 7 is not text, so the top keeps the event's own type, which is not a mutation. Only the
  // first "data" record is walked, so r4 is found as an edit and r5 is not.
  EXPECT_EQ(one({{"type", 7},
                 {"data", json::Value::record({{"type", "chat_edit"}, {"uuid", "r4"}})},
                 {"data", json::Value::record({{"type", "chat_edit"}, {"uuid", "r5"}})}}),
            (Found{{"r4", false}}));
  // A type that is not a text, or an empty one, leaves the inherited type.
  EXPECT_EQ(walk("chat_delete", R"({"type":5,"message_id":"r6","message":{"type":"","uuid":"r7"}})"),
            (Found{{"r6", true}, {"r7", true}}));

  // The array's items sit at depth 1. The cap stops after the first 1000, m0 to m999, so m1000 is
  // never read.
  Found big = walk("dm_chat_event", many);
  EXPECT_EQ(big.size(), 1000u);
  EXPECT_TRUE(big.contains("m999"));
  EXPECT_FALSE(big.contains("m1000"));
}

// The walk as plainly as it can be written: each member found by a lookup,
// the mutation types from a list.
void plainWalk(const json::Value& v, std::string_view inherited, int depth, std::map<std::string, bool>& found) {
  // Depth counts every step into an array item or a child member, and nothing deeper than 5 is
  // read.
  if (depth > 5) return;
  if (v.is_array()) {
    std::size_t n = 0;
    for (const json::Value& item : v.items()) {
      // The post-increment breaks as the 1001st item comes up, so exactly items 0 to 999 are
      // walked.
      if (n++ == 1000) break;
      plainWalk(item, inherited, depth + 1, found);
    }
    return;
  }
  if (!v.is_object()) return;
  // An object's type is its own "type" only when that is a non-empty text; otherwise the type from
  // above carries on.
  std::string_view type = inherited;
  if (const json::Value* t = v.get("type"); t != nullptr && t->as_string() && !t->as_string()->empty()) {
    type = *t->as_string();
  }
  static const std::set<std::string_view> kTypes = {"chat_edit",           "chat_delete",        "chat_update",
                                                    "chat_message_edit",   "dm_message_deleted", "dm_message_updated",
                                                    "chat_message_delete", "chat_message_update"};
  if (kTypes.contains(type)) {
    // A type counts as a deletion if "delete" appears anywhere in it, so dm_message_deleted also
    // counts.
    const bool deletes = type.find("delete") != std::string_view::npos;
    for (std::string_view key : {"message_id", "uuid"}) {
      const json::Value* id = v.get(key);
      if (id == nullptr || !id->as_string() || id->as_string()->empty()) continue;
      bool& flag = found[std::string(*id->as_string())];
      // The flag is ORed, so once a message is seen deleted, a later edit of the same id cannot
      // clear it.
      flag = flag || deletes;
    }
  }
  for (std::string_view key : {"data", "message", "messages"}) {
    // Each child inherits this object's effective type, which is how untyped items under a
    // delete's "messages" become deletions.
    if (const json::Value* child = v.get(key)) plainWalk(*child, type, depth + 1, found);
  }
}

// Compares the real walk with `plainWalk` on awkward payloads under four event names, both one
// payload at a time and across all payloads together.
TEST(NativeDMImageMutation, TheWalkFindsWhatPlainLookupsFind) {
  // Odd kinds in every place read, names in other cases, non-ASCII texts,
  // lists where objects are expected and the other way round, and the
  // ordinary message beside them.
  const std::vector<std::string> payloads = {
      R"({"type":"chat_message","message":{"uuid":"u1","content":"hi","content_type":"text"},"message_id":"u1","uuid":"u1"})",
      R"({"type":"chat_message","message":{"uuid":"u1","type":"chat_message_edit","message_id":"m1"}})",
      R"({"type":"chat_message_delete","message_id":"m1","uuid":"m1","message":{"uuid":"m2","type":"chat_edit"}})",
      R"({"type":null,"message_id":"m1","uuid":null,"data":null,"message":null,"messages":null})",
      R"({"type":"","message_id":"m1","uuid":"","data":"{\"type\":\"chat_delete\",\"message_id\":\"x\"}"})",
      R"({"type":["chat_delete"],"message_id":["m1"],"uuid":{"id":"m2"},"data":7,"message":true,"messages":"m"})",
      R"({"Type":"chat_delete","TYPE":"chat_edit","Message_ID":"m1","UUID":"m2","Data":{"type":"chat_edit","uuid":"m3"}})",
      R"({"type":"Chat_Delete","message_id":"m1","message":{"type":"CHAT_MESSAGE_DELETE","uuid":"m2"}})",
      R"({"type":"chat_delete ","message_id":"m1","data":{"type":" chat_edit","uuid":"m2"}})",
      R"({"type":"chat_\u00e9dit","message_id":"m1","data":{"type":"dm_message_deleted","uuid":"\u00e9\u4e2d\ud83d\ude00"}})",
      R"({"type":"dm_message_updated","message_id":"m\u0000x","uuid":"  "})",
      R"({"messages":{"type":"chat_update","message_id":"as-object"},"message":[{"type":"chat_edit","uuid":"in-list"}]})",
      R"({"type":"dm_message_deleted","messages":[{"message_id":"a"},null,5,"b",[{"uuid":"nested-list"}],{"type":"chat_edit","uuid":"c"}]})",
      R"({"data":{"data":{"message":{"messages":[{"type":"chat_message_update","message_id":"deep"}]}}}})",
      R"({"data":{"data":{"data":{"message":{"messages":[{"type":"chat_message_update","message_id":"too-deep"}]}}}}})",
      R"({"type":"chat_edit","message_id":"same","data":{"type":"chat_delete","uuid":"same"},"messages":[{"uuid":"same"}]})",
      R"({"type":"chat_update","message_id":"m1","data":{"type":"chat_message","message_id":"m2","message":{"uuid":"m3"}}})",
      R"([{"type":"chat_delete","message_id":"top-list"},{"message":{"type":"chat_edit","uuid":"top-list-2"}}])",
      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"message_id":"big","type":"chat_delete","uuid":"big2","z":0})",
      R"("chat_delete")",
      "null",
      "{}",
  };
  std::vector<json::Value> values;
  for (const std::string& text : payloads) {
    json::Value v;
    ASSERT_FALSE(json::decode(text, v)) << text;
    values.push_back(std::move(v));
  }
  // Built records, whose keys may repeat and are in no order.
  const auto record = [](std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Value v = json::Value::record();
    for (const auto& [k, m] : members) v.append(k, m);
    return v;
  };
  // Records with repeated keys in no set order: `get` finds the first occurrence, and both walks
  // must agree on that.
  values.push_back(record({{"uuid", "r1"}, {"type", "chat_delete"}, {"type", "chat_message"}}));
  values.push_back(record({{"message", record({{"type", "chat_edit"}, {"uuid", "r2"}})},
                           {"message", record({{"type", "chat_edit"}, {"uuid", "r3"}})},
                           {"type", 1}}));
  values.push_back(record({{"messages", json::Value::array({record({{"uuid", "r4"}})})},
                           {"type", "dm_message_updated"},
                           {"uuid", ""},
                           {"uuid", "r5"},
                           {"message_id", "r6"},
                           {"message_id", "r7"}}));
  // dm_chat_event contributes no type of its own. The other three names act as the inherited type
  // at the top.
  for (std::string_view name : {"dm_chat_event", "chat_delete", "chat_message_update", "dm_message_deleted"}) {
    for (const json::Value& v : values) {
      std::map<std::string, bool> want;
      plainWalk(v, name, 0, want);
      EXPECT_EQ(findMutatedMessages(name, std::span<const json::Value>(&v, 1)), want)
          << name << " " << json::to_json(v).value_or("?");
    }
    // Several payload values: one walk over them all.
    std::map<std::string, bool> want;
    // One shared map across all values, so a deletion seen in any payload wins over an edit in
    // another.
    for (const json::Value& v : values) plainWalk(v, name, 0, want);
    EXPECT_EQ(findMutatedMessages(name, values), want) << name;
  }
}

// The state texts are written by hand from the shared data URL; they must
// be exactly what the JSON writer makes of the same record, escapes and
// broken UTF-8 included.
TEST(NativeDMImageState, TextsAreTheJSONWritersBytes) {
  auto shared = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  NativeDMImageSnapshot ready;
  ready.Key = "ab12";
  ready.StateVersion = "7";
  ready.Status = "ready";
  // A data URL of about 100 KB that ends in the base64 characters needing no JSON escape, to check
  // the hand-written text on a large input.
  ready.URL = shared("data:image/png;base64," + std::string(100000, 'Q') + "+/=");
  NativeDMImageSnapshot odd;
  odd.Key = "k\"<&>";
  odd.Status = "error";
  odd.URL = shared("data:x,\xff\xe2\x80\xa8\n\u00e9");
  odd.Error = "Image unavailable. Try again.\t\x01";
  // The cases are a ready snapshot, one with odd bytes and escapes in every text field, the
  // refusal snapshot and a default-constructed one.
  for (const NativeDMImageSnapshot& s : {ready, odd, nativeDMImageError(), NativeDMImageSnapshot{}}) {
    EXPECT_EQ(nativeDMImageSnapshotJSON(s), json::to_json(toJSON(s)).value()) << s.Key;
    // Subscription id lists that are empty, hold one id, or hold several with one containing a
    // quote that must be escaped.
    for (const std::vector<std::string>& ids : {std::vector<std::string>{}, std::vector<std::string>{"a"},
                                                std::vector<std::string>{"a", "b\"c", "d"}}) {
      json::Value list = json::Value::array();
      for (const auto& id : ids) list.push_back(json::Value(id));
      const json::Value payload = json::Value::record({{"subscription_ids", list}, {"image", toJSON(s)}});
      EXPECT_EQ(nativeDMImageStateJSON(ids, s), json::to_json(payload).value()) << s.Key << ids.size();
    }
  }
}

TEST(NativeDMImageMutation, OnlyTheMutationEventsAreRead) {
  for (std::string_view name : {"dm_chat_event", "chat_edit", "chat_delete", "chat_update", "chat_message_edit",
                                "dm_message_deleted", "dm_message_updated", "chat_message_delete",
                                "chat_message_update"}) {
    EXPECT_TRUE(isNativeDMImageMutationEvent(name)) << name;
    // Every name here is read by the hook. dm_chat_event carries no mutation type of its own,
    // while each of the others is its own type.
    EXPECT_EQ(nativeDMImageMutationType(name), name != "dm_chat_event") << name;
  }
  // Among them texts of the very lengths of the names, one byte off.
  for (std::string_view name :
       {"chat_message", "drive_upload_progress", "native_dm_image_state", "", "chat_", "dm_", "c", "chat",
        "channel_chat_event", "channel_chat_message_updated", "dm_chat_events", "xchat_edit", "Chat_edit",
        "dm_message_deleted ", "dm_chat_evenT", "dm_chat_evens", "em_chat_event", "chat_edix", "CHAT_EDIT",
        "chat_delets", "chat_updatE", "chat_deleted", "chat_message_edi_", "dm_message_deletes",
        "dm_message_updatex", "em_message_deleted", "chat_message_deletd", "chat_message_updat3",
        "chat_message_Update", "chat_\xc3\xa9" "dit", "dm_message_delet\xc3\xa9"}) {
    EXPECT_FALSE(isNativeDMImageMutationEvent(name)) << name;
    EXPECT_FALSE(nativeDMImageMutationType(name)) << name;
  }
}

}  // namespace
}  // namespace tv::app
