#pragma once
// The signed-in user's guild voice state as the realtime frames report it:
// for each guild, who sits in which voice channel with which media flags,
// which members are online with which presence status, and whether the user
// follows the guild's voice feed; and the user's own voice session. The
// front end reads it through the getters and gets each change as a snapshot
// of the whole guild; the operations ask the service to follow guilds, join
// channels and publish media flags, changing the local state first. It is
// rebuilt for every session (the teardown resets it) and replayed onto each
// new realtime connection.
//
// Lock: mu_ guards the three values. Frames change them under the write
// lock and emit their events before releasing it (the emitter takes no lock
// and never waits), so the front end sees the changes in the order they
// were made. The operations take the lock only for their local change and
// send without it; the signed-in user's ID is an atomic read.
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/area.h"
#include "app/voice/voice_records.h"
#include "app/voice/voice_snapshot.h"
#include "internal/json/value.h"

namespace tv::app {

class VoiceStateService final : public Area {
 public:
  // What the voice state reaches beyond the area services: the channel chat
  // sender of realtime operations ("" on success, else the error text) and
  // the channel chat connection. Each is set.
  struct Links {
    std::function<std::string(json::Value* op)> sendChannelChatOp;
    std::function<std::string()> connectChannelChat;
  };

  VoiceStateService(const AreaServices& services, Links links);
  std::string_view name() const override { return "voice state"; }
  // The bound twins of the operations and getters (voice_operations.cpp).
  void addOperations(platform::Bindings& bindings) override;
  // Forgets every guild's voice state, the followed guilds and the session.
  void resetSession() override;

  // --- getters (copies) -------------------------------------------------------
  // A guild without a model gives a fresh one for its ID, not stored.
  GuildVoiceStateModel GetGuildVoiceState(std::string_view guildID) const;
  std::map<std::string, GuildVoiceStateModel> GetAllGuildVoiceStates() const;
  ActiveVoiceSession GetActiveVoiceSession() const;
  // In their stored order; an unknown guild or channel gives none.
  std::vector<VoiceUserState> GetVoiceChannelMembers(std::string_view guildID, std::string_view channelID) const;

  // --- inbound ------------------------------------------------------------------
  // Applies one frame of the twelve voice and guild types (others are
  // ignored), on the realtime socket's reader, before the channel chat's own
  // handling of the same object. Its only change to the frame is the
  // completion of a channel state's data "channel_id_str".
  void HandleEvent(std::string_view frameType, json::Value& frame);
  // Tell the front end the realtime socket is up or dropped; no state
  // changes, so the state survives to be replayed.
  void markRealtimeConnected();
  void markRealtimeDisconnected(std::string_view reason);

  // --- operations (voice_operations.cpp) ------------------------------------------
  // Each returns "" on success, else the refusal or the send's error text.
  std::string ConnectRealtime();
  void DisconnectRealtime();
  std::string JoinGuild(std::string_view guildID);
  std::string LeaveGuild(std::string_view guildID);
  std::string FetchGuildVoiceChannels(std::string_view guildID);
  std::string JoinVoiceChannel(std::string_view guildID, std::string_view channelID);
  std::string LeaveVoiceChannel(std::string_view guildID, std::string_view channelID);
  std::string FetchVoiceChannelState(std::string_view guildID, std::string_view channelID);
  std::string UpdateVoiceState(std::string_view guildID, std::string_view channelID, const VoiceStateInput& input);
  std::string SetMuted(std::string_view guildID, std::string_view channelID, bool value);
  std::string SetDeafened(std::string_view guildID, std::string_view channelID, bool value);
  std::string SetVideoEnabled(std::string_view guildID, std::string_view channelID, bool value);
  std::string SetScreenSharing(std::string_view guildID, std::string_view channelID, bool value);
  std::string SetSpeaking(std::string_view guildID, std::string_view channelID, bool value);
  // The operations that restore the user's voice state on a new realtime
  // connection: each followed guild (ascending ID text) joined and its voice
  // channels fetched, then the connected voice channel rejoined and its state
  // fetched.
  std::vector<json::Value> ReplayOps() const;

 private:
  // --- transitions (voice_transitions.cpp); "Locked": mu_ held for writing ---
  void applyGuildJoined(const std::string& guildID);
  void applyGuildLeft(const std::string& guildID);
  void applyGuildVoiceStates(const std::string& guildID, const json::Value& data);
  void applyGuildOnlineUsers(const std::string& guildID, const json::Value* users, const json::Value* statuses);
  void applyGuildUserOnlineStatus(const std::string& guildID, const json::Value& data);
  void applyGuildVoiceChannels(const std::string& guildID, const json::Value& data);
  void applyVoiceChannelState(const std::string& guildID, const json::Value& payload);
  void applyUserVoiceState(const std::string& guildID, const json::Value& data);
  void applyVoiceChannelLeft(const std::string& guildID, const std::string& channelID, const json::Value& data);
  GuildVoiceStateModel& ensureGuildStateLocked(const std::string& guildID);
  void syncActiveSessionLocked(const std::string& guildID, const GuildVoiceStateModel& m);
  void emitGuildSnapshotLocked(const std::string& guildID, const GuildVoiceStateModel& m, std::string_view event,
                               std::string_view reason, const SnapshotExtras& extras = {}) const;
  void emitSessionLocked() const;

  // --- operations' steps ----------------------------------------------------------
  std::string send(json::Value op) const;
  // The flags a media operation starts from, for this guild and channel.
  VoiceStateInput getVoiceStateInputLocked(const std::string& guildID, const std::string& channelID) const;
  // Checks the IDs, changes the flags under the lock and sends the update.
  std::string updateFlags(std::string_view guildID, std::string_view channelID,
                          const std::function<void(VoiceStateInput&)>& change, bool emitSession);

  const Links links_;
  mutable std::shared_mutex mu_;
  std::map<std::string, GuildVoiceStateModel> guilds_;  // mu_
  std::map<std::string, bool> joinedGuilds_;            // mu_; always true
  ActiveVoiceSession activeSession_;                    // mu_
};

}  // namespace tv::app
