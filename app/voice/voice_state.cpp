// The voice state's getters, reset, realtime status and the dispatch of
// inbound frames to their transitions (voice_transitions.cpp).
#include "app/voice/voice_state.h"

#include <mutex>
#include <utility>

#include "app/shared/app_identity.h"
#include "internal/identity/account_ids.h"
#include "internal/text/text.h"

namespace tv::app {

VoiceStateService::VoiceStateService(const AreaServices& services, Links links)
    : Area(services), links_(std::move(links)) {}

// The ID is trimmed before the lookup, so " g1 " finds "g1"; a missing guild gives a fresh model
// with that ID, which is never stored.
GuildVoiceStateModel VoiceStateService::GetGuildVoiceState(std::string_view guildID) const {
  const std::string id(text::trim(guildID));
  std::shared_lock lock(mu_);
  // Returns a copy made under the shared lock, so the caller may keep it after the lock is
  // released.
  if (auto it = guilds_.find(id); it != guilds_.end()) return it->second;
  GuildVoiceStateModel fresh;
  fresh.GuildID = id;
  return fresh;
}

std::map<std::string, GuildVoiceStateModel> VoiceStateService::GetAllGuildVoiceStates() const {
  std::shared_lock lock(mu_);
  return guilds_;
}

ActiveVoiceSession VoiceStateService::GetActiveVoiceSession() const {
  std::shared_lock lock(mu_);
  return activeSession_;
}

std::vector<VoiceUserState> VoiceStateService::GetVoiceChannelMembers(std::string_view guildID,
                                                                      std::string_view channelID) const {
  const std::string guild(text::trim(guildID));
  const std::string channel(text::trim(channelID));
  std::shared_lock lock(mu_);
  auto g = guilds_.find(guild);
  if (g == guilds_.end()) return {};
  auto c = g->second.Channels.find(channel);
  if (c == g->second.Channels.end()) return {};
  return c->second.Members;
}

void VoiceStateService::resetSession() {
  // The write lock makes the three values clear together, so no reader sees a half-reset state.
  std::unique_lock lock(mu_);
  guilds_.clear();
  joinedGuilds_.clear();
  activeSession_ = ActiveVoiceSession{};
}

void VoiceStateService::markRealtimeConnected() {
  services().emitter.emit("realtime:connected", json::Value::object({{"status", "connected"}}));
}

void VoiceStateService::markRealtimeDisconnected(std::string_view reason) {
  services().emitter.emit("realtime:disconnected",
                          json::Value::object({{"status", "disconnected"}, {"reason", text::trim(reason)}}));
}

void VoiceStateService::HandleEvent(std::string_view frameType, json::Value& frame) {
  if (!frame.is_object()) return;
  // The type is trimmed and upper-cased, so " guild_joined" dispatches as GUILD_JOINED.
  const std::string type = text::to_upper(text::trim(frameType));
  const std::string guildID = firstNonEmptyString({frame.get("guild_id")});
  json::Value detached = json::Value::object();
  json::Value* frameData = frame.get("data");
  // A missing or non-object "data" is replaced by a local empty object, and changes to that object
  // never reach the frame.
  json::Value& data = frameData != nullptr && frameData->is_object() ? *frameData : detached;

  if (type == "ERROR") {
    services().emitter.emit("voice:error", frame);
  } else if (type == "GUILD_JOINED") {
    applyGuildJoined(guildID);
  } else if (type == "GUILD_LEFT") {
    applyGuildLeft(guildID);
  } else if (type == "GUILD_VOICE_STATES") {
    applyGuildVoiceStates(guildID, data);
  } else if (type == "GUILD_ONLINE_USERS") {
    // The users come under "users" or "user_ids", either as a "_str" twin
    // list of texts (which must read whole) or plain; without either, the
    // frame's data itself (which may be the list).
    json::Value twinIDs;
    const json::Value* users = nullptr;
    bool found = false;
    for (std::string_view key : {std::string_view("users"), std::string_view("user_ids")}) {
      // For each key the "_str" twin wins over the plain list, and "users" is tried before
      // "user_ids".
      if (data.contains(std::string(key) + "_str")) {
        identity::IDListResult ids = identity::StringIDs(data, key);
        // A "_str" twin that does not read whole drops the frame with no change.
        if (ids.err) return;
        twinIDs = json::Value::array();
        for (std::string& id : ids.ids) twinIDs.push_back(json::Value(std::move(id)));
        users = &twinIDs;
        found = true;
        break;
      }
      if (const json::Value* plain = data.get(key)) {
        users = plain;
        found = true;
        break;
      }
    }
    // The raw data is used here rather than data, because a list would have been replaced by the
    // empty object above.
    if (!found) users = frame.get("data");
    // Statuses are read from data, so when the frame's data is a list there are none.
    applyGuildOnlineUsers(guildID, users, data.get("statuses"));
  } else if (type == "GUILD_USER_ONLINE_STATUS") {
    applyGuildUserOnlineStatus(guildID, data);
  } else if (type == "GUILD_VOICE_CHANNELS") {
    applyGuildVoiceChannels(guildID, data);
  } else if (type == "VOICE_CHANNEL_STATE" || type == "VOICE_CHANNEL_PRESENCE_UPDATED") {
    // The channel may be named only at the top of the frame; the completion
    // stays in the frame's own data for the channel chat's handling after.
    if (normalizeChannelIDStr(data.get("channel_id_str")).empty()) {
      const json::Value* top = frame.get("channel_id_str");
      data.set("channel_id_str", top != nullptr ? *top : json::Value());
    }
    applyVoiceChannelState(guildID, data);
  } else if (type == "VOICE_CHANNEL_JOINED") {
    // The payload is built fresh: the channel comes only from the top of the frame, and name,
    // rtc_id and members are copied only when present, so the frame itself is left unchanged.
    json::Value payload = json::Value::object({{"channel_id_str", normalizeChannelIDStr(frame.get("channel_id_str"))}});
    for (std::string_view key : {"name", "rtc_id", "members"}) {
      if (const json::Value* v = data.get(key)) payload.set(key, *v);
    }
    applyVoiceChannelState(guildID, payload);
  } else if (type == "VOICE_CHANNEL_LEFT") {
    // The channel is the frame's top-level channel_id_str, normalized, not a member of data.
    applyVoiceChannelLeft(guildID, normalizeChannelIDStr(frame.get("channel_id_str")), data);
  } else if (type == "USER_VOICE_STATE") {
    applyUserVoiceState(guildID, data);
  }
}

}  // namespace tv::app
