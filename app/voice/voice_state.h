#pragma once
// The signed-in user's voice state as the realtime frames report it: the
// guilds whose voice channels the user follows, each guild's voice model and
// the user's own voice session. It is rebuilt for every session (the teardown
// resets it) and replayed onto each new realtime connection.
//
// Lock: mu_ guards the three values; it is taken alone, never across a call
// out of this object (events leave after it is released).
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/area.h"
#include "internal/json/value.h"

namespace tv::app {

// The user's media flags within the active voice session.
struct ActiveVoiceMediaState {
  bool MicEnabled = false;
  bool Deafened = false;
  bool CameraEnabled = false;
  bool ScreenEnabled = false;
  bool Speaking = false;
  bool RecordingEnabled = false;
};

// The signed-in user's own voice session; the zero value means none.
struct ActiveVoiceSession {
  std::string GuildID;
  std::string ChannelIDStr;
  std::string RTCID;
  bool Connected = false;
  ActiveVoiceMediaState Media;
};

// The voice state of one guild.
struct GuildVoiceStateModel {
  std::string GuildID;
  bool Joined = false;
};

class VoiceStateService final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "voice state"; }
  // Forgets every guild's voice state, the followed guilds and the session.
  void resetSession() override;

  ActiveVoiceSession GetActiveVoiceSession() const;
  // The operations that restore the user's voice state on a new realtime
  // connection: each followed guild (ascending ID text) joined and its voice
  // channels fetched, then the connected voice channel rejoined and its state
  // fetched.
  std::vector<json::Value> ReplayOps() const;
  // Tells the front end that the realtime socket dropped; no state changes.
  void markRealtimeDisconnected(std::string_view reason);
  // Applies one voice frame of the channel, guild and voice family (called
  // by the channel chat router for the voice types).
  void HandleEvent(std::string_view frameType, json::Value& frame);

  // Used by the voice operations that follow or leave guilds.
  void setGuildJoined(const std::string& guildID, bool joined);
  void setActiveSession(ActiveVoiceSession session);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, GuildVoiceStateModel> guilds_;  // mu_
  std::map<std::string, bool> joinedGuilds_;            // mu_
  ActiveVoiceSession activeSession_;                    // mu_
};

}  // namespace tv::app
