// The voice state replayed onto a new realtime connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/voice/voice_state.h"
#include "internal/core/clock.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using tv::testing::written;

// Builds the replay list step by step and checks its order: joined guilds in ascending byte order
// of their ID texts, so "100" comes before "20", then the connected session's channel last.
TEST(VoiceReplayOps, GuildsInOrderThenTheVoiceChannel) {
  Emitter emitter;
  // The service gets an emitter and the real clock, and every other slot is left default.
  AreaServices services{emitter, real_clock(), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  VoiceStateService v(services);
  EXPECT_TRUE(v.ReplayOps().empty());
  v.setGuildJoined("20", true);
  v.setGuildJoined("100", true);
  v.setGuildJoined("  ", true);  // blank IDs are never replayed
  v.setGuildJoined("30", true);
  // Guild "30" is joined and then unjoined, so ReplayOps skips it and sends nothing for it.
  v.setGuildJoined("30", false);
  ActiveVoiceSession s;
  s.GuildID = "20";
  s.ChannelIDStr = "7";
  s.Connected = true;
  v.setActiveSession(s);
  std::vector<std::string> got;
  for (const auto& op : v.ReplayOps()) got.push_back(written(op));
  // There are six ops: a JOIN and FETCH pair for each of guilds 100 and 20, then the pair for
  // channel 7 of guild 20.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"guild_id":"100","type":"JOIN_GUILD","v":1})",
                     R"({"guild_id":"100","type":"FETCH_GUILD_VOICE_CHANNELS","v":1})",
                     R"({"guild_id":"20","type":"JOIN_GUILD","v":1})",
                     R"({"guild_id":"20","type":"FETCH_GUILD_VOICE_CHANNELS","v":1})",
                     R"({"channel_id_str":"7","guild_id":"20","type":"JOIN_VOICE_CHANNEL","v":1})",
                     R"({"channel_id_str":"7","guild_id":"20","type":"FETCH_VOICE_CHANNEL_STATE","v":1})",
                 }));

  // A session that is not connected, or lacks its channel, is not rejoined.
  s.Connected = false;
  v.setActiveSession(s);
  // Only the two guilds' pairs remain, without the channel pair.
  EXPECT_EQ(v.ReplayOps().size(), 4u);
  s.Connected = true;
  s.ChannelIDStr.clear();
  v.setActiveSession(s);
  EXPECT_EQ(v.ReplayOps().size(), 4u);

  // resetSession clears the joined guilds as well as the session, so no op is left to replay.
  v.resetSession();
  EXPECT_TRUE(v.ReplayOps().empty());
  EXPECT_FALSE(v.GetActiveVoiceSession().Connected);
}

}  // namespace
}  // namespace tv::app
