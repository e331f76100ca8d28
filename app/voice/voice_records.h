#pragma once
// The records of the guild voice state: one user's voice state, one voice
// channel, one guild's model, the signed-in user's own session and the media
// flags the front end asks to publish.
//
// The flag input is a mapped record (json::record_traits), read from the
// front end; everything else goes out through the snapshot writer
// (voice_snapshot.h), which writes it straight in the front end's form.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "internal/encoding/times.h"
#include "internal/json/record.h"

namespace tv::app {

// One user's voice state as the service reports it.
struct VoiceUserState {
  std::uint64_t UserID = 0;
  std::string GuildID;
  std::int64_t VoiceChannelID = 0;  // 0 when the channel was not given as a number
  std::string VoiceChannelIDStr;    // empty when the user is in no channel
  encoding::Time JoinedAt = encoding::kZeroTime;
  std::int64_t ConnectionCount = 1;  // at least 1
  bool Muted = false;
  bool Deafened = false;
  bool VideoEnabled = false;
  bool ScreenSharing = false;
  bool Speaking = false;
  bool RecordingEnabled = false;
  encoding::Time UpdatedAt = encoding::kZeroTime;
  bool Active = false;  // inactive states are never kept among a guild's users
};

// One voice channel and the users in it, in the order the last update gave.
struct VoiceChannelState {
  std::string ChannelIDStr;
  std::string Name;
  std::string RTCID;
  std::vector<VoiceUserState> Members;
};

// The voice state of one guild.
struct GuildVoiceStateModel {
  std::string GuildID;
  bool Joined = false;  // the user follows the guild's voice feed
  // The users sitting in a voice channel of the guild: non-zero IDs, active.
  std::map<std::uint64_t, VoiceUserState> Users;
  std::map<std::string, VoiceChannelState> Channels;
  // The online members (always true) and their presence status, 1 to 4;
  // the two have the same keys.
  std::map<std::uint64_t, bool> OnlineUsers;
  std::map<std::uint64_t, std::int64_t> PresenceStatuses;
};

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

// The media flags a voice state update publishes.
struct VoiceStateInput {
  bool Muted = false;
  bool Deafened = false;
  bool VideoEnabled = false;
  bool ScreenSharing = false;
  bool Speaking = false;
  bool RecordingEnabled = false;
};

// The flags of a user's voice state, of the session's media, and the media
// that publishes given flags (the microphone is on when not muted; camera and
// screen are video and screen sharing).
inline VoiceStateInput flagsOf(const VoiceUserState& u) {
  return {u.Muted, u.Deafened, u.VideoEnabled, u.ScreenSharing, u.Speaking, u.RecordingEnabled};
}
inline VoiceStateInput flagsOf(const ActiveVoiceMediaState& m) {
  return {!m.MicEnabled, m.Deafened, m.CameraEnabled, m.ScreenEnabled, m.Speaking, m.RecordingEnabled};
}
inline ActiveVoiceMediaState mediaOf(const VoiceStateInput& in) {
  return {!in.Muted, in.Deafened, in.VideoEnabled, in.ScreenSharing, in.Speaking, in.RecordingEnabled};
}

}  // namespace tv::app

template <>
struct tv::json::record_traits<tv::app::VoiceStateInput> {
  using R = tv::app::VoiceStateInput;
  static constexpr std::string_view not_object = "voice state must be a JSON object";
  static constexpr auto fields = std::tuple{
      field("muted", &R::Muted),
      field("deafened", &R::Deafened),
      field("video_enabled", &R::VideoEnabled),
      field("screen_sharing", &R::ScreenSharing),
      field("speaking", &R::Speaking),
      field("recording_enabled", &R::RecordingEnabled),
  };
};
