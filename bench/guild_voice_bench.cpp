// One presence change in a large guild: a GUILD_USER_ONLINE_STATUS in a
// guild of 10,000 online members and 300 voice users through the voice
// state's frame handling to a desktop that takes the events, against one
// account-ID rewrite (identity::Marshal) of the same guild snapshot, timed in
// the same iterations. The voice state writes the whole guild while the
// realtime reader waits behind its lock, so this holds up every realtime
// event: the goal is at most 2x the one rewrite ("ratio", ours the frame
// handling, theirs the rewrite).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "app/voice/voice_state.h"
#include "bench/timed_pair.h"
#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "internal/userid/userid.h"
#include "platform/headless/event_sink_desktop.h"

namespace {

using namespace tv;

constexpr int kOnline = 10000;
constexpr int kVoiceUsers = 300;
constexpr std::uint64_t kFirstID = 412345678901230000;

json::Value frameOf(const std::string& text) {
  json::Value v;
  if (userid::Decode(text, v)) std::abort();
  return v;
}

void BM_OnlineStatusInLargeGuild(benchmark::State& state) {
  std::size_t delivered = 0;
  std::string lastSnapshot;
  platform::EventSinkDesktop desktop([&](std::string_view name, std::optional<std::string_view> payload) {
    delivered += payload ? payload->size() : 0;
    if (name == "guild:voice_state_snapshot" && payload && lastSnapshot.empty()) lastSnapshot.assign(*payload);
  });
  app::Emitter emitter;
  emitter.attach(&desktop);
  app::AreaServices services{emitter, real_clock(), {}, {}, [] { return std::int64_t{42}; }, {}, {}, {}, {}, {}, {}, {},
                             {}};
  app::VoiceStateService voice(services, {});

  // The guild: its online members with their statuses, then its voice users
  // spread over 30 channels.
  std::string online = R"({"type":"GUILD_ONLINE_USERS","guild_id":"301234567890123456","data":{"users":[)";
  std::string statuses;
  for (int i = 0; i < kOnline; ++i) {
    const std::string id = std::to_string(kFirstID + i);
    online += (i ? "," : "") + id;
    statuses += (i ? ",\"" : "\"") + id + "\":" + std::to_string(i % 4 + 1);
  }
  online += R"(],"statuses":{)" + statuses + "}}}";
  std::string voiceStates = R"({"type":"GUILD_VOICE_STATES","guild_id":"301234567890123456","data":{"users":[)";
  for (int i = 0; i < kVoiceUsers; ++i) {
    voiceStates += std::string(i ? "," : "") + R"({"user_id":")" + std::to_string(kFirstID + i * 7) +
                   R"(","voice_channel_id_str":"3012345678901241)" + std::to_string(10 + i % 30) +
                   R"(","joined_at":"2026-12-14T16:20:55.123Z","updated_at":"2026-12-14T16:21:00Z","connection_count":1,"muted":true})";
  }
  voiceStates += "]}}";
  {
    text::LogCapture quiet;
    json::Value f = frameOf(online);
    voice.HandleEvent("GUILD_ONLINE_USERS", f);
    f = frameOf(voiceStates);
    voice.HandleEvent("GUILD_VOICE_STATES", f);
  }
  // The same member's status again and again: the guild keeps its size.
  json::Value away = frameOf(R"({"type":"GUILD_USER_ONLINE_STATUS","guild_id":"301234567890123456","data":{"user_id":")" +
                             std::to_string(kFirstID + 5) + R"(","status":2}})");
  voice.HandleEvent("GUILD_USER_ONLINE_STATUS", away);
  // The same snapshot as a decoded value, for the rewrite to work on.
  json::Value snapshot;
  if (userid::Decode(lastSnapshot, snapshot)) std::abort();

  tv::bench::timePair(
      state, [&] { voice.HandleEvent("GUILD_USER_ONLINE_STATUS", away); },
      [&] {
        identity::MarshalResult m = identity::Marshal(snapshot);
        benchmark::DoNotOptimize(m.json.data());
      });
  state.counters["snapshot_KiB"] = static_cast<double>(lastSnapshot.size()) / 1024;
  benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_OnlineStatusInLargeGuild)->Unit(benchmark::kMillisecond);

}  // namespace
