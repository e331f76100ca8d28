// A guild's voice snapshot is lent to its emissions rather than copied for
// them: an update that comes while a snapshot is being emitted must leave
// that one as it is and still be kept, whether it comes from the delivery
// itself or from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/channel_chat/channel_chat.h"
#include "app/tests/recording_desktop.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/system/memory_credential_store.h"

namespace tv::app {
namespace {

using testing::RecordingDesktop;

struct VoiceApp {
  RecordingDesktop desktop;
  std::unique_ptr<App> app;
  std::string attempt = "1";
  WSConnectionPtr conn;
  bool seen = false;

  VoiceApp() {
    App::Options o;
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
  }
  void route(const std::string& frame) { app->inboundFrames().route(OnlineWSFrame{frame, false, attempt, conn, seen}); }
  ChannelChat& chat() { return app->channelChat(); }
};

std::string stateFrame(const std::string& guild, int channel) {
  return R"({"type":"VOICE_CHANNEL_STATE","guild_id":")" + guild + R"(","channel_id":)" + std::to_string(channel) +
         R"(,"data":{"members":[{"user_id":4,"connection_count":1}]}})";
}

// The channel keys of a snapshot, in order.
std::string channelKeys(const json::Value& snapshot) {
  std::string keys;
  if (const json::Value* c = snapshot.get("channels")) {
    for (const json::Member& m : c->members()) keys += std::string(m.key()) + " ";
  }
  return keys;
}

std::vector<std::string> deliveredSnapshots(const RecordingDesktop& desktop) {
  std::vector<std::string> out;
  for (const auto& e : desktop.recorded()) {
    if (e.name != "channel_chat_guild_voice_state" || !e.payload) continue;
    json::Value v;
    EXPECT_FALSE(json::decode(*e.payload, v)) << *e.payload;
    out.push_back(channelKeys(v));
  }
  return out;
}

TEST(GuildVoiceSnapshot, AnUpdateDuringItsDeliveryIsKeptAndLeavesItAlone) {
  VoiceApp v;
  text::LogCapture log;
  v.route(stateFrame("g", 11));
  bool updated = false;
  std::string seenDuringDelivery;
  v.desktop.on_event([&](const RecordingDesktop::Event& e) {
    if (e.name != "channel_chat_guild_voice_state" || updated) return;
    updated = true;
    // The snapshot being delivered is lent out right now.
    v.chat().setGuildVoiceState("g", [](json::Value s) {
      s["channels"].set("99", json::Value::object({{"channel_id_str", "99"}}));
      return s;
    });
    seenDuringDelivery = channelKeys(v.chat().getGuildVoiceState("g"));
  });
  v.route(stateFrame("g", 12));
  v.route(stateFrame("g", 13));
  EXPECT_EQ(seenDuringDelivery, "11 12 99 ");
  EXPECT_EQ(deliveredSnapshots(v.desktop), (std::vector<std::string>{"11 ", "11 12 ", "11 12 13 99 "}));
  EXPECT_EQ(channelKeys(v.chat().getGuildVoiceState("g")), "11 12 13 99 ");
}

// Frames of one guild routed on two threads while a third reads and
// re-emits the snapshot: every delivered snapshot is whole, and the last one
// holds every channel.
TEST(GuildVoiceSnapshot, ThreadsUpdatingAndEmittingOneGuildSeeWholeSnapshots) {
  VoiceApp v;
  text::LogCapture log;
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  auto router = [&v](int first) {
    for (int i = 0; i < kRounds; ++i) v.route(stateFrame("g", first + i % 5));
  };
  std::thread a(router, 100);
  std::thread b(router, 200);
  std::thread reader([&v, &done] {
    while (!done.load()) {
      v.chat().emitGuildVoiceState("g", "test");
      const json::Value s = v.chat().getGuildVoiceState("g");
      if (!s.empty()) {
        EXPECT_EQ(s.get("guild_id")->as_string(), std::optional<std::string_view>("g"));
      }
    }
  });
  a.join();
  b.join();
  done.store(true);
  reader.join();
  // Channels only ever join, each router's in turn: every snapshot holds a
  // first run of each router's channels.
  for (const std::string& keys : deliveredSnapshots(v.desktop)) {
    std::string want;
    for (int first : {100, 200}) {
      for (int c = first; c < first + 5 && keys.find(std::to_string(c) + " ") != std::string::npos; ++c) {
        want += std::to_string(c) + " ";
      }
    }
    EXPECT_EQ(keys, want);
  }
  EXPECT_EQ(channelKeys(v.chat().getGuildVoiceState("g")), "100 101 102 103 104 200 201 202 203 204 ");
}

// A guild's snapshots emptied (by the cache clearing or the session's end)
// and its frames seen again: the guild is stored afresh, holding only the
// channels that came after, whichever guild was written last before.
TEST(GuildVoiceSnapshot, AGuildSeenAgainAfterTheSnapshotsWentStartsAfresh) {
  struct Case {
    const char* name;
    void (*empty)(ChannelChat&);
  };
  const Case cases[] = {
      {"cache cleared", [](ChannelChat& c) { c.clearAllGuildVoiceState("test"); }},
      {"session ended", [](ChannelChat& c) { c.resetSession(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* lastBefore : {"g", "h"}) {
      VoiceApp v;
      text::LogCapture log;
      v.route(stateFrame("h", 21));
      v.route(stateFrame("g", 11));
      v.route(stateFrame(lastBefore, 12));
      c.empty(v.chat());
      EXPECT_EQ(v.chat().guildVoiceStateCount(), 0u);
      v.route(stateFrame("g", 13));
      v.route(stateFrame("g", 14));
      EXPECT_EQ(v.chat().guildVoiceStateCount(), 1u);
      EXPECT_EQ(channelKeys(v.chat().getGuildVoiceState("g")), "13 14 ");
      EXPECT_TRUE(v.chat().getGuildVoiceState("h").empty());
    }
  }
}

}  // namespace
}  // namespace tv::app
