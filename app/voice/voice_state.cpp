#include "app/voice/voice_state.h"

#include <mutex>
#include <utility>

#include "internal/text/text.h"

namespace tv::app {

ActiveVoiceSession VoiceStateService::GetActiveVoiceSession() const {
  std::shared_lock lock(mu_);
  return activeSession_;
}

void VoiceStateService::resetSession() {
  std::unique_lock lock(mu_);
  guilds_.clear();
  joinedGuilds_.clear();
  activeSession_ = ActiveVoiceSession{};
}

void VoiceStateService::setGuildJoined(const std::string& guildID, bool joined) {
  std::unique_lock lock(mu_);
  if (joined) joinedGuilds_[guildID] = true;
  else joinedGuilds_.erase(guildID);
}

void VoiceStateService::setActiveSession(ActiveVoiceSession session) {
  std::unique_lock lock(mu_);
  activeSession_ = std::move(session);
}

std::vector<json::Value> VoiceStateService::ReplayOps() const {
  std::shared_lock lock(mu_);
  std::vector<json::Value> ops;
  // std::map walks the guild IDs in ascending byte order of their texts.
  for (const auto& [guildID, joined] : joinedGuilds_) {
    if (!joined || text::trim(guildID).empty()) continue;
    ops.push_back(json::Value::object({{"type", "JOIN_GUILD"}, {"v", 1}, {"guild_id", guildID}}));
    ops.push_back(
        json::Value::object({{"type", "FETCH_GUILD_VOICE_CHANNELS"}, {"v", 1}, {"guild_id", guildID}}));
  }
  const auto& s = activeSession_;
  if (s.Connected && !s.GuildID.empty() && !s.ChannelIDStr.empty()) {
    ops.push_back(json::Value::object({{"type", "JOIN_VOICE_CHANNEL"},
                                       {"v", 1},
                                       {"guild_id", s.GuildID},
                                       {"channel_id_str", s.ChannelIDStr}}));
    ops.push_back(json::Value::object({{"type", "FETCH_VOICE_CHANNEL_STATE"},
                                       {"v", 1},
                                       {"guild_id", s.GuildID},
                                       {"channel_id_str", s.ChannelIDStr}}));
  }
  return ops;
}

void VoiceStateService::markRealtimeDisconnected(std::string_view reason) {
  services().emitter.emit("realtime:disconnected",
                          json::Value::object({{"status", "disconnected"}, {"reason", text::trim(reason)}}));
}

void VoiceStateService::HandleEvent(std::string_view, json::Value&) {
  // The voice frames are applied by the voice subsystem; until it is built
  // they change nothing here.
}

}  // namespace tv::app
