/*
 * Tests emitFrontendEvent, which first passes the payload as given to the image hook and then
 * either delivers its rewritten JSON text or drops the event with one log line. A Recorder appends
 * hook calls and deliveries to one list, so the order between them is checked too. The cases show
 * that ID numbers become strings, number literals are kept, "<" is escaped, several values arrive
 * as one list and no values arrive as no payload. Either callback may be null: without a delivery
 * only the hook runs, and a drop is silent.
 */
#include "app/shared/event_emission.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using tv::testing::parsed;

// Records, in one sequence, what the image hook saw and what was delivered.
struct Recorder {
  // One entry for either callback; `what` tells which of the other fields is filled.
  struct Seen {
    std::string what;  // "hook" or "deliver"
    std::string name;
    std::vector<std::string> values;  // hook: each value's JSON
    std::optional<std::string> json;  // deliver: the payload text
  };
  std::vector<Seen> seen;

  EventImageHook hook() {
    return [this](std::string_view name, std::span<const json::Value> payload) {
      Seen s{"hook", std::string(name), {}, std::nullopt};
      // An unwritable value is recorded as "<unwritable>", so the hook entry is still kept.
      for (const auto& v : payload) s.values.push_back(json::to_json(v).value_or("<unwritable>"));
      seen.push_back(std::move(s));
    };
  }
  EventDelivery delivery() {
    return [this](std::string name, std::optional<std::string> json) {
      seen.push_back({"deliver", std::move(name), {}, std::move(json)});
    };
  }
};

TEST(EventEmission, RewritesDeliversOrDrops) {
  struct Case {
    std::string name;
    std::vector<std::string> payload;       // JSON of each value
    bool delivered;
    std::optional<std::string> json;        // the delivered payload
  };
  // In "presence" the number beyond 2^53 stays exact, and user_id is added from its twin. In
  // "bad_list" the twin lists differ in length, and in "second_bad" one bad value among several
  // drops the whole event.
  const std::vector<Case> cases = {
      {"dm_chat_event", {R"({"user_id":12,"text":"hi"})"}, true, R"({"text":"hi","user_id":"12"})"},
      {"presence", {R"({"user_id_str":"9007199254740993"})"}, true,
       R"({"user_id":"9007199254740993","user_id_str":"9007199254740993"})"},
      {"oauth:redirect", {}, true, std::nullopt},
      {"amounts", {R"({"amount":1.50,"n":1E+2})"}, true, R"({"amount":1.50,"n":1E+2})"},
      {"a-list", {R"([{"sender_id":3}])"}, true, R"([{"sender_id":"3"}])"},
      {"text", {R"("<script>")"}, true, R"("\u003cscript\u003e")"},
      {"two", {R"({"user_id":1})", R"(2)"}, true, R"([{"user_id":"1"},2])"},
      {"chat_delete", {R"({"message_id":"m1","user_id":6,"user_id_str":"5"})"}, false, std::nullopt},
      {"bad_list", {R"({"user_ids":[1],"user_ids_str":["1","2"]})"}, false, std::nullopt},
      {"second_bad", {R"({"user_id":1})", R"({"user_id":"x"})"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    text::LogCapture log;
    Recorder rec;
    std::vector<json::Value> payload;
    for (const auto& p : c.payload) payload.push_back(parsed(p));
    emitFrontendEvent(c.name, payload, rec.hook(), rec.delivery());

    // The hook always runs first and sees the payload as given.
    ASSERT_GE(rec.seen.size(), 1u) << c.name;
    EXPECT_EQ(rec.seen[0].what, "hook") << c.name;
    EXPECT_EQ(rec.seen[0].name, c.name);
    std::vector<std::string> given;
    // Every payload in the table can be written, so dereferencing to_json here does not fail.
    for (const auto& v : payload) given.push_back(*json::to_json(v));
    EXPECT_EQ(rec.seen[0].values, given) << c.name;

    const std::string dropped = "[identity] dropped invalid event name=" + c.name;
    if (c.delivered) {
      ASSERT_EQ(rec.seen.size(), 2u) << c.name;
      EXPECT_EQ(rec.seen[1].what, "deliver");
      EXPECT_EQ(rec.seen[1].name, c.name);
      EXPECT_EQ(rec.seen[1].json, c.json) << c.name;
      EXPECT_TRUE(log.lines().empty()) << c.name;
    } else {
      // A dropped event still reaches the hook first; only the delivery is left out.
      EXPECT_EQ(rec.seen.size(), 1u) << c.name << ": a dropped event must not be delivered";
      EXPECT_EQ(log.lines(), std::vector<std::string>{dropped}) << c.name;
    }
  }
}

TEST(EventEmission, WithoutAFrameworkOnlyTheHookRuns) {
  text::LogCapture log;
  Recorder rec;
  // Even a payload that would be dropped is lost silently.
  emitFrontendEvent("chat_delete", {parsed(R"({"user_id":6,"user_id_str":"5"})")}, rec.hook(), nullptr);
  emitFrontendEvent("dm_chat_event", {parsed(R"({"user_id":1})")}, rec.hook(), nullptr);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].name, "chat_delete");
  EXPECT_EQ(rec.seen[1].name, "dm_chat_event");
  EXPECT_TRUE(log.lines().empty());
}

// No values mean a delivery with no payload text at all, not "[]" or "null".
TEST(EventEmission, DeliversWithoutAHook) {
  Recorder rec;
  emitFrontendEvent("auth_logged_out", {}, nullptr, rec.delivery());
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].what, "deliver");
  EXPECT_EQ(rec.seen[0].json, std::nullopt);
}

}  // namespace
}  // namespace tv::app
