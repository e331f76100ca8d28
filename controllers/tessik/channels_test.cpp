#include "controllers/tessik/channels.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::tessik {
namespace {

std::string js(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

json::Value parse(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

TEST(ChannelBodyRules, IdValues) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"42", "42"},
      {" 0042 ", "42"},
      {"+7", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", R"("9223372036854775808")"},
      {"-5", R"("-5")"},
      {"0", R"("0")"},
      {" abc ", R"("abc")"},
      {"12ab", R"("12ab")"},
      {"   ", R"("")"},
      {"+", R"("+")"},
  };
  for (const auto& c : cases) EXPECT_EQ(js(normalizeSnowflakeIDValue(c.in)), c.out) << c.in;
}

TEST(ChannelBodyRules, ColoursAndTypes) {
  struct ColourCase {
    std::string in;
    std::optional<std::string> out;
  } colours[] = {
      {"#A1B2C3", "#a1b2c3"}, {"  #ffeedd ", "#ffeedd"}, {"#abc", std::nullopt},      {"A1B2C3", std::nullopt},
      {"", std::nullopt},     {"#GGGGGG", std::nullopt}, {"#a1b2c3d", std::nullopt},
  };
  for (const auto& c : colours) EXPECT_EQ(normalizeChannelColorValue(c.in), c.out) << c.in;

  EXPECT_EQ(normalizeChannelType(""), "text");
  EXPECT_EQ(normalizeChannelType(" \t"), "text");
  EXPECT_EQ(normalizeChannelType("  Voice "), "voice");
  EXPECT_EQ(normalizeChannelType("CATEGORY"), "category");
}

TEST(ChannelBodyRules, CreatedChannelId) {
  struct Case {
    std::string record;
    std::string id;
  } cases[] = {
      {R"({"channel_id_str":"77","channel_id":1,"id":2})", "77"},
      {R"({"channel_id_str":"  ","channel_id":123456789012345678901,"id":2})", "123456789012345678901"},
      {R"({"channel_id_str":null,"channel_id":null,"id":" 9 "})", "9"},
      {R"({"channel_id":{},"id":[]})", ""},
      {R"({"name":"x"})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractChannelIDString(parse(c.record)), c.id) << c.record;
}

TEST(ChannelBodyRules, ReorderItems) {
  // Positions 2.7, the text 3, 0 and none: the first two kept as 2 and 3.
  EXPECT_EQ(js(normalizeReorderItems(parse(
                R"([{"channel_id":"10","position":2.7},{"channel_id":" 011 ","position":" 3 "},)"
                R"({"channel_id":"12","position":0},{"channel_id":"13"}])"))),
            R"([{"channel_id":10,"position":2},{"channel_id":11,"position":3}])");
  // Items without a usable ID or position, and things that are no items.
  EXPECT_EQ(js(normalizeReorderItems(parse(
                R"([{},{"channel_id":null,"position":1},{"channel_id":"  ","position":1},)"
                R"({"channel_id":"a","position":-2},{"channel_id":"b","position":"x"},)"
                R"({"channel_id":"c","position":1e30},{"channel_id":"d","position":true},)"
                R"(5,"e",{"channel_id":"f","position":1e2},{"channel_id":7,"position":1}])"))),
            R"([{"channel_id":"f","position":100},{"channel_id":7,"position":1}])");
  EXPECT_EQ(js(normalizeReorderItems(parse("null"))), "[]");
}

}  // namespace
}  // namespace tv::tessik
