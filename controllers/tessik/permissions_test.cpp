#include "controllers/tessik/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/json/write.h"

namespace tv::tessik {
namespace {

using Names = std::vector<std::string>;

std::int64_t bits(std::initializer_list<int> numbers) {
  std::int64_t v = 0;
  for (int n : numbers) v |= permissionMask(n);
  return v;
}

TEST(PermissionTable, EveryNameHasItsOwn64BitMask) {
  // Every bit from 0 to 38 exactly once, and the high ones really above 31.
  EXPECT_EQ(channelOverridePermissionBitset(Names(
                [] {
                  Names all;
                  for (const auto& e : channelOverridePermissionBits) all.emplace_back(e.name);
                  return all;
                }())),
            549755813887);
  struct Case {
    std::string name;
    std::optional<int> bit;
    std::int64_t mask;
  } cases[] = {
      {"viewchannels", 0, 1},
      {"SendMessages", 12, 4096},
      {"ViewPrivateChannels", 28, 268435456},
      {"createprivatethreads", 31, 2147483648},
      {"EmbedLinks", 32, 4294967296},
      {"attachfiles", 33, 8589934592},
      {" BypassSlowMode\t", 38, 274877906944},
      {"bypass slowmode", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"administrator", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channelOverridePermissionBit(c.name), c.bit) << c.name;
    EXPECT_EQ(channelOverridePermissionBitset(Names{c.name}), c.mask) << c.name;
  }
}

TEST(PermissionNames, CleaningAndMembership) {
  EXPECT_EQ(normalizeChannelOverridePermissionNames(
                Names{" SendMessages ", "sendmessages", "", "  ", "nope", "Speak", "SPEAK", "video"}),
            (Names{"SendMessages", "Speak", "video"}));
  EXPECT_TRUE(normalizeChannelOverridePermissionNames(Names{}).empty());

  const Names list{" ViewChannels", "speak"};
  EXPECT_TRUE(channelOverridePermissionNamesContain(list, "viewchannels "));
  EXPECT_TRUE(channelOverridePermissionNamesContain(list, "SPEAK"));
  EXPECT_FALSE(channelOverridePermissionNamesContain(list, "video"));
  EXPECT_FALSE(channelOverridePermissionNamesContain(Names{"", " "}, " "));
}

TEST(PermissionOverride, ByNames) {
  struct Case {
    const char* what;
    bool isPrivate;
    Names allowed;
    Names denied;
    std::int64_t allow;
    std::int64_t deny;
  } cases[] = {
      {"view-private dropped on a public channel before the view rule", false, {"ViewPrivateChannels"}, {}, 0, 0},
      {"granting view-private grants view and lifts its denial", true, {"ViewPrivateChannels"}, {"ViewChannels"},
       268435457, 0},
      {"withholding view-private wins over granting it", true, {"ViewPrivateChannels"}, {"ViewPrivateChannels"},
       268435456, 268435457},
      {"case, blanks and unknown names", false, {"viewchannels", "VIEWCHANNELS", " ", "Teleport"}, {}, 1, 0},
      {"nothing asked", true, {}, {}, 0, 0},
      {"only unknown names", true, {"fly"}, {"swim"}, 0, 0},
      {"high bits survive", false, {"EmbedLinks", "MentionEveryone"}, {"AttachFiles"}, bits({32, 37}), bits({33})},
      {"view-private denied on a public channel is dropped, view stays allowed", false, {"ViewChannels"},
       {"ViewPrivateChannels"}, 1, 0},
      {"denied view-private takes view from the allowed list", true, {"ViewChannels", "Speak"},
       {"viewprivatechannels"}, bits({22}), bits({0, 28})},
  };
  for (const auto& c : cases) {
    auto o = normalizeChannelOverridePermissionPayload(c.isPrivate, c.allowed, c.denied);
    EXPECT_EQ(o.allow, c.allow) << c.what;
    EXPECT_EQ(o.deny, c.deny) << c.what;
  }
}

TEST(PermissionOverride, Presets) {
  struct Case {
    const char* what;
    RoleOverridePreset preset;
    std::int64_t allow;
    std::int64_t deny;
  } cases[] = {
      {"blocked private voice", {"voice", true, true, true, true, true}, 0, bits({0, 21, 22, 28})},
      {"text, view and participate", {"text", false, true, false, true, false}, 4097, 0},
      {"private forum, view private and participate", {"forum", true, false, true, true, false},
       bits({0, 12, 13, 28}), 0},
      {"public channel, view private only", {"text", false, false, true, false, false}, 1, 0},
      {"blocked public category", {"category", false, false, false, false, true}, 0, 1},
      {"blocked private category", {" Category ", true, false, false, false, true}, 0, bits({0, 28})},
      {"blank type participates by sending", {"  ", false, false, false, true, false}, 4096, 0},
      {"unknown type participates by sending", {"stage", false, true, false, true, false}, 4097, 0},
      {"type matched regardless of case", {" VOICE ", false, true, false, true, false}, bits({0, 21, 22}), 0},
      {"nothing chosen", {"text", true, false, false, false, false}, 0, 0},
  };
  for (const auto& c : cases) {
    auto o = roleOverrideFromPreset(c.preset);
    EXPECT_EQ(o.allow, c.allow) << c.what;
    EXPECT_EQ(o.deny, c.deny) << c.what;
  }
}

TEST(PermissionOverride, BodyHoldsExactlyTheTwoIntegers) {
  PermissionOverride o{bits({0, 38}), 0};
  EXPECT_EQ(json::to_json(o.body()).value_or(""), R"({"allow_perm":274877906945,"deny_perm":0})");
}

}  // namespace
}  // namespace tv::tessik
