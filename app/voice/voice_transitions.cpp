// The transitions of the guild voice state: each takes the write lock, looks
// the guild up (storing a fresh model the first time), changes it, emits the
// guild's snapshot (and the session where it may have changed) and releases
// the lock. Payloads that decide whether anything happens at all are read
// before the lock is taken.
#include <mutex>
#include <utility>

#include "app/shared/app_identity.h"
#include "app/voice/voice_payloads.h"
#include "app/voice/voice_state.h"

namespace tv::app {
namespace {

constexpr std::string_view kGuildSnapshot = "guild:voice_state_snapshot";
constexpr std::string_view kPresenceUpdated = "guild:voice_presence_updated";

// Every channel keeps its record with an empty member list; then each
// active user with a channel, in ascending user ID, joins the members of
// that channel (made with only its ID when it is not known).
void rebuildMembersFromUsers(GuildVoiceStateModel& m) {
  for (auto& [id, c] : m.Channels) c.Members.clear();
  for (const auto& [id, u] : m.Users) {
    if (!u.Active || u.VoiceChannelIDStr.empty()) continue;
    VoiceChannelState& c = m.Channels[u.VoiceChannelIDStr];
    c.ChannelIDStr = u.VoiceChannelIDStr;
    c.Members.push_back(u);
  }
}

bool keptAsUser(const VoiceUserState& u) { return u.UserID != 0 && u.Active; }

}  // namespace

GuildVoiceStateModel& VoiceStateService::ensureGuildStateLocked(const std::string& guildID) {
  auto [it, fresh] = guilds_.try_emplace(guildID);
  if (fresh) it->second.GuildID = guildID;
  return it->second;
}

void VoiceStateService::syncActiveSessionLocked(const std::string& guildID, const GuildVoiceStateModel& m) {
  const std::int64_t self = services().signedInUserID();
  if (self <= 0) return;
  auto it = m.Users.find(static_cast<std::uint64_t>(self));
  if (it != m.Users.end() && it->second.Active && !it->second.VoiceChannelIDStr.empty()) {
    // Assigned member by member: the session's texts keep their storage.
    const VoiceUserState& u = it->second;
    ActiveVoiceSession& s = activeSession_;
    s.GuildID = guildID;
    s.ChannelIDStr = u.VoiceChannelIDStr;
    const auto c = m.Channels.find(u.VoiceChannelIDStr);
    s.RTCID = c != m.Channels.end() ? std::string_view(c->second.RTCID) : std::string_view();
    s.Connected = true;
    s.Media = mediaOf(flagsOf(u));
    // Recording is the user's own choice in this client, never the server's.
    s.Media.RecordingEnabled = false;
  } else if (activeSession_.GuildID == guildID) {
    activeSession_ = ActiveVoiceSession{};
  }
}

void VoiceStateService::emitGuildSnapshotLocked(const std::string& guildID, const GuildVoiceStateModel& m,
                                                std::string_view event, std::string_view reason,
                                                const SnapshotExtras& extras) const {
  if (guildID.empty()) return;
  // Written once in the front end's form and delivered as it is under both
  // names.
  const std::string payload = guildSnapshotJSON(guildID, m, reason, extras);
  services().emitter.emitJSON(event, std::string_view(payload));
  if (event != kGuildSnapshot) services().emitter.emitJSON(kGuildSnapshot, std::string_view(payload));
}

void VoiceStateService::emitSessionLocked() const {
  services().emitter.emitJSON("voice:session_updated", voiceSessionJSON(activeSession_));
}

void VoiceStateService::applyGuildJoined(const std::string& guildID) {
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  joinedGuilds_[guildID] = true;
  emitGuildSnapshotLocked(guildID, m, kGuildSnapshot, "guild_joined");
}

void VoiceStateService::applyGuildLeft(const std::string& guildID) {
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = false;
  m.Users.clear();
  m.Channels.clear();
  m.OnlineUsers.clear();
  m.PresenceStatuses.clear();
  joinedGuilds_.erase(guildID);
  if (activeSession_.GuildID == guildID) {
    activeSession_ = ActiveVoiceSession{};
    emitSessionLocked();
  }
  emitGuildSnapshotLocked(guildID, m, kGuildSnapshot, "guild_left");
}

void VoiceStateService::applyGuildVoiceStates(const std::string& guildID, const json::Value& data) {
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  m.Users.clear();
  for (const json::Value& e : toAnySlice(data.get("users"))) {
    VoiceUserState u = voiceUserStateFromPayload(&e, guildID, "");
    if (keptAsUser(u)) m.Users.insert_or_assign(u.UserID, std::move(u));
  }
  rebuildMembersFromUsers(m);
  joinedGuilds_[guildID] = true;
  syncActiveSessionLocked(guildID, m);
  emitGuildSnapshotLocked(guildID, m, kGuildSnapshot, "guild_voice_states");
  emitSessionLocked();
}

void VoiceStateService::applyGuildOnlineUsers(const std::string& guildID, const json::Value* users,
                                              const json::Value* statuses) {
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  const std::map<std::uint64_t, std::int64_t> read = guildPresenceStatusesFromPayload(statuses);
  m.OnlineUsers.clear();
  m.PresenceStatuses.clear();
  for (std::uint64_t id : guildOnlineUserIDsFromPayload(users)) {
    m.OnlineUsers[id] = true;
    auto s = read.find(id);
    m.PresenceStatuses[id] = s != read.end() ? s->second : 1;
  }
  joinedGuilds_[guildID] = true;
  emitGuildSnapshotLocked(guildID, m, kGuildSnapshot, "guild_online_users");
}

void VoiceStateService::applyGuildUserOnlineStatus(const std::string& guildID, const json::Value& data) {
  const std::int64_t user = accountReference(data, {"user_id", "id"});
  if (user <= 0) return;
  const std::int64_t status = safeInteger(data.get("status"));
  const auto id = static_cast<std::uint64_t>(user);
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  if (status >= 1 && status <= 4) {
    m.OnlineUsers[id] = true;
    m.PresenceStatuses[id] = status;
  } else {
    m.OnlineUsers.erase(id);
    m.PresenceStatuses.erase(id);
  }
  joinedGuilds_[guildID] = true;
  SnapshotExtras extras;
  extras.userID = user;
  extras.status = status;
  emitGuildSnapshotLocked(guildID, m, kGuildSnapshot, "guild_user_online_status", extras);
}

void VoiceStateService::applyGuildVoiceChannels(const std::string& guildID, const json::Value& data) {
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  m.Channels.clear();
  m.Users.clear();
  // Member lists stay as received (inactive members included); only the
  // active ones count as the guild's users, a later one for a user winning.
  for (const json::Value& e : toAnySlice(data.get("channels"))) {
    VoiceChannelState c = voiceChannelStateFromPayload(&e, guildID, "");
    if (c.ChannelIDStr.empty()) continue;
    for (const VoiceUserState& u : c.Members) {
      if (keptAsUser(u)) m.Users.insert_or_assign(u.UserID, u);
    }
    std::string id = c.ChannelIDStr;
    m.Channels.insert_or_assign(std::move(id), std::move(c));
  }
  joinedGuilds_[guildID] = true;
  syncActiveSessionLocked(guildID, m);
  emitGuildSnapshotLocked(guildID, m, "guild:voice_channels_snapshot", "guild_voice_channels");
  emitSessionLocked();
}

void VoiceStateService::applyVoiceChannelState(const std::string& guildID, const json::Value& payload) {
  VoiceChannelState c = voiceChannelStateFromPayload(&payload, guildID, "");
  if (c.ChannelIDStr.empty()) return;
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  std::erase_if(m.Users, [&c](const auto& entry) { return entry.second.VoiceChannelIDStr == c.ChannelIDStr; });
  for (const VoiceUserState& u : c.Members) {
    if (keptAsUser(u)) m.Users.insert_or_assign(u.UserID, u);
  }
  // Other channels keep their member lists: a user who moved here may still
  // be listed there until that channel is reported or rebuilt.
  const VoiceChannelState& stored = m.Channels.insert_or_assign(c.ChannelIDStr, std::move(c)).first->second;
  syncActiveSessionLocked(guildID, m);
  SnapshotExtras extras;
  extras.channelIDStr = &stored.ChannelIDStr;
  extras.channelState = &stored;
  emitGuildSnapshotLocked(guildID, m, kPresenceUpdated, "voice_channel_state", extras);
  emitSessionLocked();
}

void VoiceStateService::applyUserVoiceState(const std::string& guildID, const json::Value& data) {
  const VoiceUserState u = voiceUserStateFromPayload(&data, guildID, "");
  if (u.UserID == 0) return;
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  m.Joined = true;
  if (u.Active && !u.VoiceChannelIDStr.empty()) {
    m.Users.insert_or_assign(u.UserID, u);
  } else {
    m.Users.erase(u.UserID);
  }
  rebuildMembersFromUsers(m);
  syncActiveSessionLocked(guildID, m);
  SnapshotExtras extras;
  extras.user = &u;
  emitGuildSnapshotLocked(guildID, m, "guild:user_voice_state_updated", "user_voice_state", extras);
  emitSessionLocked();
}

void VoiceStateService::applyVoiceChannelLeft(const std::string& guildID, const std::string& channelID,
                                              const json::Value& data) {
  const std::int64_t read = accountReference(data, {"user_id"});
  const std::uint64_t user = read > 0 ? static_cast<std::uint64_t>(read) : 0;
  std::unique_lock lock(mu_);
  GuildVoiceStateModel& m = ensureGuildStateLocked(guildID);
  if (user != 0) m.Users.erase(user);
  if (!channelID.empty()) {
    // An unknown channel is thereby stored as an empty record.
    std::erase_if(m.Channels[channelID].Members, [user](const VoiceUserState& u) { return u.UserID == user; });
  }
  rebuildMembersFromUsers(m);
  if (activeSession_.GuildID == guildID && activeSession_.ChannelIDStr == channelID &&
      static_cast<std::int64_t>(user) == services().signedInUserID()) {
    activeSession_ = ActiveVoiceSession{};
  }
  SnapshotExtras extras;
  extras.channelIDStr = &channelID;
  emitGuildSnapshotLocked(guildID, m, kPresenceUpdated, "voice_channel_left", extras);
  emitSessionLocked();
}

}  // namespace tv::app
