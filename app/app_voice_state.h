#pragma once
// The guild voice state kept from realtime frames, and the loose boolean
// reader that the frame parsers share.
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/value.h"

namespace tv::app {

class App;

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

class VoiceStateService {
 public:
  explicit VoiceStateService(App* app) : app_(app) {}

  ActiveVoiceSession GetActiveVoiceSession() const;
  // Forgets every guild's voice state, the followed guilds and the session.
  void ResetSession();
  // The operations that restore the user's voice state on a new realtime
  // connection: each followed guild (ascending ID text) joined and its voice
  // channels fetched, then the connected voice channel rejoined and its state
  // fetched.
  std::vector<json::Value> ReplayOps() const;
  // Tells the front end that the realtime socket dropped; no state changes.
  void markRealtimeDisconnected(std::string_view reason);
  // Applies one voice frame to the guild voice state.
  void HandleEvent(std::string_view frameType, json::Value& frame);

  // Used by the voice operations that follow or leave guilds.
  void setGuildJoined(const std::string& guildID, bool joined);
  void setActiveSession(ActiveVoiceSession session);

 private:
  App* app_;
  mutable std::shared_mutex mu;
  std::map<std::string, GuildVoiceStateModel> guilds;  // mu
  std::map<std::string, bool> joinedGuilds;            // mu
  ActiveVoiceSession activeSession;                    // mu
};

// Loose truth of one decoded JSON value: true, a non-zero number whose text
// reads as a non-zero integer (or a non-zero built double), or the texts
// "true", "1", "yes" (trimmed, any case). Everything else, absent values
// included, is false.
bool boolFromAny(const json::Value* v);

}  // namespace tv::app
