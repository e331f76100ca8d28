// The voice state's outgoing side: following guilds, joining and leaving
// voice channels and publishing media flags over the realtime socket, the
// replay list of a new connection, the realtime status calls and the bound
// twins the front end calls. Each operation changes the local state first,
// under the write lock, and sends without it; a failed send leaves the
// change in place (it is replayed on the next connection).
#include <mutex>
#include <utility>

#include "app/binding/typed_binding.h"
#include "app/voice/voice_snapshot.h"
#include "app/voice/voice_state.h"
#include "internal/text/text.h"
#include "platform/call_lanes.h"

namespace tv::app {

// A flag input that does not read refuses the call with the reader's text.
template <>
struct RecordCodec<VoiceStateInput> {
  // A decode error becomes a refused read carrying the error's message, so the bound operation is
  // never invoked with half-read flags.
  static ArgRead read(const json::Value& v, VoiceStateInput& out) {
    if (Error err = json::from_value(v, out)) return ArgRead::refused(err.message());
    return ArgRead::ok();
  }
};

// The guild records go out in the front end's form as the snapshots do.
template <>
struct ResultWriter<GuildVoiceStateModel> {
  // The record is written with appendGuildVoiceState, the same writer the snapshots use, so
  // GetGuildVoiceState returns a guild the way guild events carry it.
  static CallResult write(const GuildVoiceStateModel& m) {
    std::string out;
    appendGuildVoiceState(out, m);
    return CallResult::success(std::move(out));
  }
};
template <>
struct ResultWriter<std::map<std::string, GuildVoiceStateModel>> {
  // Every stored guild is written by guildVoiceStatesJSON into one JSON text keyed by guild ID.
  static CallResult write(const std::map<std::string, GuildVoiceStateModel>& guilds) {
    return CallResult::success(guildVoiceStatesJSON(guilds));
  }
};
template <>
struct ResultWriter<ActiveVoiceSession> {
  static CallResult write(const ActiveVoiceSession& s) { return CallResult::success(voiceSessionJSON(s)); }
};
template <>
struct ResultWriter<std::vector<VoiceUserState>> {
  // A channel with no members gives "[]".
  static CallResult write(const std::vector<VoiceUserState>& users) {
    return CallResult::success(voiceUsersJSON(users));
  }
};

namespace {

// Callers read a result that trims to empty as success. These texts are returned before any state
// change or send.
constexpr std::string_view kGuildRequired = "guildID is required";
constexpr std::string_view kChannelRequired = "guildID and channelIDStr are required";

// Builds a version-1 op naming only a guild. Written out it is, for example,
// {"guild_id":"20","type":"JOIN_GUILD","v":1}.
json::Value guildOp(std::string_view type, const std::string& guild) {
  return json::Value::object({{"type", type}, {"v", 1}, {"guild_id", guild}});
}

// Same as guildOp, with the channel's text ID added under "channel_id_str".
json::Value channelOp(std::string_view type, const std::string& guild, const std::string& channel) {
  return json::Value::object({{"type", type}, {"v", 1}, {"guild_id", guild}, {"channel_id_str", channel}});
}

// Both IDs must match exactly and the callers trim them first. The session's Connected flag is not
// checked here.
bool inSession(const ActiveVoiceSession& s, const std::string& guild, const std::string& channel) {
  return s.GuildID == guild && s.ChannelIDStr == channel;
}

// The getters and DisconnectRealtime touch no network; the rest share the
// lane of the channel chat sender they go through.
constexpr BoundOperation<VoiceStateService> kVoiceOperations[] = {
    bind<&VoiceStateService::ConnectRealtime>("ConnectRealtime"),
    bind<&VoiceStateService::DisconnectRealtime>("DisconnectRealtime", platform::kLocalLane),
    bind<&VoiceStateService::JoinGuild>("JoinGuild"),
    // App's own LeaveGuild leaves the guild itself.
    bind<&VoiceStateService::LeaveGuild>("LeaveGuildRealtime"),
    bind<&VoiceStateService::FetchGuildVoiceChannels>("FetchGuildVoiceChannels"),
    bind<&VoiceStateService::JoinVoiceChannel>("JoinVoiceChannel"),
    bind<&VoiceStateService::LeaveVoiceChannel>("LeaveVoiceChannel"),
    bind<&VoiceStateService::FetchVoiceChannelState>("FetchVoiceChannelState"),
    bind<&VoiceStateService::UpdateVoiceState>("UpdateVoiceState"),
    bind<&VoiceStateService::SetMuted>("SetMuted"),
    bind<&VoiceStateService::SetDeafened>("SetDeafened"),
    bind<&VoiceStateService::SetVideoEnabled>("SetVideoEnabled"),
    bind<&VoiceStateService::SetScreenSharing>("SetScreenSharing"),
    bind<&VoiceStateService::SetSpeaking>("SetSpeaking"),
    bind<&VoiceStateService::GetGuildVoiceState>("GetGuildVoiceState", platform::kLocalLane),
    bind<&VoiceStateService::GetAllGuildVoiceStates>("GetAllGuildVoiceStates", platform::kLocalLane),
    bind<&VoiceStateService::GetActiveVoiceSession>("GetActiveVoiceSession", platform::kLocalLane),
    bind<&VoiceStateService::GetVoiceChannelMembers>("GetVoiceChannelMembers", platform::kLocalLane),
};

}  // namespace

void VoiceStateService::addOperations(platform::Bindings& bindings) {
  // Each kVoiceOperations entry is registered under the "App" prefix, and the front end looks it
  // up as, for example, "App.GetVoiceChannelMembers".
  registerAll("App", *this, kVoiceOperations, bindings);
}

// All outgoing ops go through the channel chat link. Its text is handed back unchanged, empty or
// blank meaning the send worked.
std::string VoiceStateService::send(json::Value op) const { return links_.sendChannelChatOp(&op); }

std::string VoiceStateService::ConnectRealtime() {
  std::string result = links_.connectChannelChat();
  // A non-blank result is a failure and returns without marking the connection up.
  if (!text::trim(result).empty()) return result;
  // The socket may still be dialling: the front end hears of it at once.
  markRealtimeConnected();
  return result;
}

void VoiceStateService::DisconnectRealtime() {
  // The link is marked down with the reason "requested", and the front end gets a "closed"
  // channel_chat_status at once.
  markRealtimeDisconnected("requested");
  services().emitter.emit("channel_chat_status", json::Value::object({{"status", "closed"}}));
}

std::string VoiceStateService::JoinGuild(std::string_view guildID) {
  // IDs are trimmed first, so " 7 " and "7" name the same guild and a blank ID is refused.
  const std::string guild(text::trim(guildID));
  if (guild.empty()) return std::string(kGuildRequired);
  {
    std::unique_lock lock(mu_);
    // The guild is recorded before the send, so ReplayOps rejoins it on the next connection even
    // if this send fails.
    joinedGuilds_[guild] = true;
  }
  return send(guildOp("JOIN_GUILD", guild));
}

std::string VoiceStateService::LeaveGuild(std::string_view guildID) {
  const std::string guild(text::trim(guildID));
  if (guild.empty()) return std::string(kGuildRequired);
  {
    // The model stays until the server's GUILD_LEFT empties it.
    std::unique_lock lock(mu_);
    // Erasing the entry rather than setting it false takes the guild out of ReplayOps straight
    // away.
    joinedGuilds_.erase(guild);
  }
  return send(guildOp("LEAVE_GUILD", guild));
}

std::string VoiceStateService::FetchGuildVoiceChannels(std::string_view guildID) {
  const std::string guild(text::trim(guildID));
  if (guild.empty()) return std::string(kGuildRequired);
  // This is a read request: nothing changes locally, so nothing is replayed for it.
  return send(guildOp("FETCH_GUILD_VOICE_CHANNELS", guild));
}

std::string VoiceStateService::JoinVoiceChannel(std::string_view guildID, std::string_view channelID) {
  const std::string guild(text::trim(guildID));
  const std::string channel(text::trim(channelID));
  if (guild.empty() || channel.empty()) return std::string(kChannelRequired);
  {
    std::unique_lock lock(mu_);
    // Joining a channel also follows its guild, so a reconnect replays the guild's ops before the
    // channel's.
    joinedGuilds_[guild] = true;
    // Repeating the join for the current session keeps its room and flags. Any other channel
    // replaces the session, and the old one is dropped locally without a leave op.
    if (!inSession(activeSession_, guild, channel)) {
      // The media flags carry over; the room and the real flags arrive with
      // the server's frames.
      ActiveVoiceSession s;
      s.GuildID = guild;
      s.ChannelIDStr = channel;
      s.Connected = true;
      s.Media = activeSession_.Media;
      activeSession_ = std::move(s);
    }
  }
  return send(channelOp("JOIN_VOICE_CHANNEL", guild, channel));
}

std::string VoiceStateService::LeaveVoiceChannel(std::string_view guildID, std::string_view channelID) {
  const std::string guild(text::trim(guildID));
  const std::string channel(text::trim(channelID));
  if (guild.empty() || channel.empty()) return std::string(kChannelRequired);
  {
    std::unique_lock lock(mu_);
    // Only the matching session is cleared. Leaving any other channel changes nothing locally, but
    // the op is still sent.
    if (inSession(activeSession_, guild, channel)) activeSession_ = ActiveVoiceSession{};
  }
  return send(channelOp("LEAVE_VOICE_CHANNEL", guild, channel));
}

std::string VoiceStateService::FetchVoiceChannelState(std::string_view guildID, std::string_view channelID) {
  const std::string guild(text::trim(guildID));
  const std::string channel(text::trim(channelID));
  if (guild.empty() || channel.empty()) return std::string(kChannelRequired);
  return send(channelOp("FETCH_VOICE_CHANNEL_STATE", guild, channel));
}

// The current flags come from the session's media when it is connected to this exact channel.
// Otherwise they come from the signed-in user's stored state in that guild, if it sits in this
// channel. Failing both, all flags are false. The caller must hold mu_.
VoiceStateInput VoiceStateService::getVoiceStateInputLocked(const std::string& guildID,
                                                            const std::string& channelID) const {
  const ActiveVoiceSession& s = activeSession_;
  if (s.Connected && inSession(s, guildID, channelID)) return flagsOf(s.Media);
  const std::int64_t self = services().signedInUserID();
  // Without a signed-in user, meaning an ID of zero or below, there is no own state to read.
  if (self <= 0) return {};
  // A guild without a model counts as empty (and is not stored).
  auto g = guilds_.find(guildID);
  if (g == guilds_.end()) return {};
  auto u = g->second.Users.find(static_cast<std::uint64_t>(self));
  // A stored state in another channel does not carry over, so the flags start from defaults.
  if (u == g->second.Users.end() || u->second.VoiceChannelIDStr != channelID) return {};
  return flagsOf(u->second);
}

std::string VoiceStateService::updateFlags(std::string_view guildID, std::string_view channelID,
                                           const std::function<void(VoiceStateInput&)>& change, bool emitSession) {
  const std::string guild(text::trim(guildID));
  const std::string channel(text::trim(channelID));
  if (guild.empty() || channel.empty()) return std::string(kChannelRequired);
  json::Value op;
  {
    std::unique_lock lock(mu_);
    // Reading, changing and storing the flags happen under one write lock, so two flag calls
    // cannot both start from the same old flags.
    VoiceStateInput in = getVoiceStateInputLocked(guild, channel);
    change(in);
    if (inSession(activeSession_, guild, channel)) {
      // Changing a flag on the session's channel marks the session connected again.
      activeSession_.Connected = true;
      activeSession_.Media = mediaOf(in);
    }
    // The op always carries all six flags, not only the changed one. For example, SetMuted(true)
    // sends muted=true and speaking=false, with the other four as read.
    op = channelOp("VOICE_STATE_UPDATE", guild, channel);
    op.set("muted", in.Muted);
    op.set("deafened", in.Deafened);
    op.set("video_enabled", in.VideoEnabled);
    op.set("screen_sharing", in.ScreenSharing);
    op.set("speaking", in.Speaking);
    op.set("recording_enabled", in.RecordingEnabled);
  }
  // The send happens after the lock is released. If it fails, the flags already stored stay
  // changed.
  std::string result = send(std::move(op));
  // Only UpdateVoiceState asks for the session event, and it goes out only when the send worked.
  // The single-flag setters change the session without emitting.
  if (emitSession && text::trim(result).empty()) {
    // Frames may have changed the session meanwhile: it goes out as it is now.
    std::unique_lock lock(mu_);
    emitSessionLocked();
  }
  return result;
}

std::string VoiceStateService::UpdateVoiceState(std::string_view guildID, std::string_view channelID,
                                                const VoiceStateInput& input) {
  // Every flag is replaced by the caller's input, recording_enabled included, which the
  // single-flag setters never touch.
  return updateFlags(guildID, channelID, [&input](VoiceStateInput& in) { in = input; }, true);
}

std::string VoiceStateService::SetMuted(std::string_view guildID, std::string_view channelID, bool value) {
  return updateFlags(
      guildID, channelID,
      [value](VoiceStateInput& in) {
        in.Muted = value;
        // Muting also stops speaking. Unmuting leaves speaking as it was read, so it stays false
        // after an earlier mute.
        if (value) in.Speaking = false;
      },
      false);
}

std::string VoiceStateService::SetDeafened(std::string_view guildID, std::string_view channelID, bool value) {
  return updateFlags(
      guildID, channelID,
      [value](VoiceStateInput& in) {
        in.Deafened = value;
        // Deafening stops speaking by the same rule as muting.
        if (value) in.Speaking = false;
      },
      false);
}

std::string VoiceStateService::SetVideoEnabled(std::string_view guildID, std::string_view channelID, bool value) {
  return updateFlags(guildID, channelID, [value](VoiceStateInput& in) { in.VideoEnabled = value; }, false);
}

std::string VoiceStateService::SetScreenSharing(std::string_view guildID, std::string_view channelID, bool value) {
  return updateFlags(guildID, channelID, [value](VoiceStateInput& in) { in.ScreenSharing = value; }, false);
}

std::string VoiceStateService::SetSpeaking(std::string_view guildID, std::string_view channelID, bool value) {
  return updateFlags(guildID, channelID, [value](VoiceStateInput& in) { in.Speaking = value; }, false);
}

std::vector<json::Value> VoiceStateService::ReplayOps() const {
  // ReplayOps only reads, so a shared lock lets it run alongside the getters.
  std::shared_lock lock(mu_);
  std::vector<json::Value> ops;
  // std::map walks the guild IDs in ascending byte order of their texts.
  for (const auto& [guildID, joined] : joinedGuilds_) {
    // Guilds marked false are skipped, and so are IDs that trim to blank, such as the empty ID
    // under which guild-less frames are stored.
    if (!joined || text::trim(guildID).empty()) continue;
    ops.push_back(guildOp("JOIN_GUILD", guildID));
    ops.push_back(guildOp("FETCH_GUILD_VOICE_CHANNELS", guildID));
  }
  const ActiveVoiceSession& s = activeSession_;
  // The channel pair comes after every guild op, and only for a connected session with both IDs. A
  // session without a channel ID yields the guild ops alone.
  if (s.Connected && !s.GuildID.empty() && !s.ChannelIDStr.empty()) {
    ops.push_back(channelOp("JOIN_VOICE_CHANNEL", s.GuildID, s.ChannelIDStr));
    ops.push_back(channelOp("FETCH_VOICE_CHANNEL_STATE", s.GuildID, s.ChannelIDStr));
  }
  return ops;
}

}  // namespace tv::app
