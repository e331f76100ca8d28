/*
 * Holds the signed-in user's voice state behind one reader-writer lock. The voice operations
 * record followed guilds and the active session through the setters, readers copy under a shared
 * lock, and ResetSession empties everything under an exclusive lock. ReplayOps turns that stored
 * state into the operations a fresh realtime connection sends, and markRealtimeDisconnected only
 * emits an event.
 */
#include "app/app_voice_state.h"

#include <mutex>
#include <utility>

#include "app/app.h"
#include "internal/json/number.h"
#include "internal/text/text.h"

namespace tv::app {

ActiveVoiceSession VoiceStateService::GetActiveVoiceSession() const {
  std::shared_lock lock(mu);
  return activeSession;
}

void VoiceStateService::ResetSession() {
  std::unique_lock lock(mu);
  guilds.clear();
  joinedGuilds.clear();
  // A default session has Connected false and empty IDs, so ReplayOps adds no voice channel ops
  // after a reset.
  activeSession = ActiveVoiceSession{};
}

void VoiceStateService::setGuildJoined(const std::string& guildID, bool joined) {
  std::unique_lock lock(mu);
  // Unfollowing erases the entry rather than storing false; erasing an ID that is not there does
  // nothing.
  if (joined) joinedGuilds[guildID] = true;
  else joinedGuilds.erase(guildID);
}

void VoiceStateService::setActiveSession(ActiveVoiceSession session) {
  std::unique_lock lock(mu);
  activeSession = std::move(session);
}

std::vector<json::Value> VoiceStateService::ReplayOps() const {
  std::shared_lock lock(mu);
  std::vector<json::Value> ops;
  // std::map walks the guild IDs in ascending byte order of their texts.
  for (const auto& [guildID, joined] : joinedGuilds) {
    // A blank ID is skipped, and a kept ID goes into the ops untrimmed.
    if (!joined || text::trim(guildID).empty()) continue;
    ops.push_back(json::Value::object({{"type", "JOIN_GUILD"}, {"v", 1}, {"guild_id", guildID}}));
    ops.push_back(
        json::Value::object({{"type", "FETCH_GUILD_VOICE_CHANNELS"}, {"v", 1}, {"guild_id", guildID}}));
  }
  const auto& s = activeSession;
  // Both IDs are needed. For example, two followed guilds and a connected channel give six ops:
  // two per guild, then two for the channel.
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
  // Without an owning App the call does nothing.
  if (app_ == nullptr) return;
  app_->emitEvent("realtime:disconnected",
                  {json::Value::object({{"status", "disconnected"}, {"reason", text::trim(reason)}})});
}

void VoiceStateService::HandleEvent(std::string_view, json::Value&) {
  // The voice frames are applied by the voice subsystem; until it is built
  // they change nothing here.
}

bool boolFromAny(const json::Value* v) {
  if (v == nullptr) return false;
  if (auto b = v->as_bool()) return *b;
  switch (v->number_kind()) {
    case json::NumberKind::kLiteral: {
      // Only a text that reads as a base-10 integer counts: "1.0" or "1e2" do not.
      auto i = json::literal_to_int64(*v->literal());
      return i.has_value() && *i != 0;
    }
    case json::NumberKind::kInt:
      // Built numbers are compared with zero, so -1 and 0.5 both read as true.
      return *v->as_int64() != 0;
    case json::NumberKind::kUint:
      return *v->as_uint64() != 0;
    case json::NumberKind::kDouble:
      return *v->as_double() != 0;
    case json::NumberKind::kNone:
      break;
  }
  if (auto s = v->as_string()) {
    // " YES " trims and lowers to "yes", which is true; "on" and "2" are false.
    const std::string t = text::to_lower(text::trim(*s));
    return t == "true" || t == "1" || t == "yes";
  }
  return false;
}

}  // namespace tv::app
