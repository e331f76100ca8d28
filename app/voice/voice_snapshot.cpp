#include "app/voice/voice_snapshot.h"

#include <charconv>

#include "controllers/chat/identity.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

template <class Int>
void appendNumber(std::string& out, Int n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// A JSON text holding the decimal ID.
void appendIDText(std::string& out, std::uint64_t id) {
  out.push_back('"');
  appendNumber(out, id);
  out.push_back('"');
}

// An account reference: its decimal text, or null for nobody.
void appendAccount(std::string& out, std::int64_t id) {
  if (id == 0) {
    out.append("null");
    return;
  }
  out.push_back('"');
  appendNumber(out, id);
  out.push_back('"');
}

void appendBool(std::string& out, bool b) { out.append(b ? "true" : "false"); }

void appendTime(std::string& out, const encoding::Time& t) {
  const json::Value v = chat::TimeCodec::write(t);
  json::append_quoted(out, v.as_string().value_or(std::string_view()));
}

// ,"key": (the comma left out for the first member).
void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out.push_back(',');
  json::append_quoted(out, k);
  out.push_back(':');
}

}  // namespace

void appendVoiceUser(std::string& out, const VoiceUserState& u) {
  out.push_back('{');
  key(out, "active", true);
  appendBool(out, u.Active);
  key(out, "connection_count");
  appendNumber(out, u.ConnectionCount);
  key(out, "deafened");
  appendBool(out, u.Deafened);
  key(out, "guild_id");
  json::append_quoted(out, u.GuildID);
  key(out, "joined_at");
  appendTime(out, u.JoinedAt);
  key(out, "muted");
  appendBool(out, u.Muted);
  key(out, "recording_enabled");
  appendBool(out, u.RecordingEnabled);
  key(out, "screen_sharing");
  appendBool(out, u.ScreenSharing);
  key(out, "speaking");
  appendBool(out, u.Speaking);
  key(out, "updated_at");
  appendTime(out, u.UpdatedAt);
  key(out, "user_id");
  appendAccount(out, static_cast<std::int64_t>(u.UserID));
  key(out, "video_enabled");
  appendBool(out, u.VideoEnabled);
  key(out, "voice_channel_id");
  appendNumber(out, u.VoiceChannelID);
  key(out, "voice_channel_id_str");
  json::append_quoted(out, u.VoiceChannelIDStr);
  out.push_back('}');
}

void appendVoiceChannel(std::string& out, const VoiceChannelState& c) {
  out.push_back('{');
  key(out, "channel_id_str", true);
  json::append_quoted(out, c.ChannelIDStr);
  key(out, "members");
  out.push_back('[');
  for (std::size_t i = 0; i < c.Members.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendVoiceUser(out, c.Members[i]);
  }
  out.push_back(']');
  key(out, "name");
  json::append_quoted(out, c.Name);
  key(out, "rtc_id");
  json::append_quoted(out, c.RTCID);
  out.push_back('}');
}

void appendGuildVoiceState(std::string& out, const GuildVoiceStateModel& m) {
  out.push_back('{');
  key(out, "channels", true);
  out.push_back('{');
  bool first = true;
  for (const auto& [id, c] : m.Channels) {
    key(out, id, first);
    first = false;
    appendVoiceChannel(out, c);
  }
  out.push_back('}');
  key(out, "guild_id");
  json::append_quoted(out, m.GuildID);
  key(out, "joined");
  appendBool(out, m.Joined);
  key(out, "online_users");
  out.push_back('{');
  first = true;
  for (const auto& [id, online] : m.OnlineUsers) {
    if (!first) out.push_back(',');
    first = false;
    appendIDText(out, id);
    out.push_back(':');
    appendBool(out, online);
  }
  out.push_back('}');
  key(out, "presence_statuses");
  out.push_back('{');
  first = true;
  for (const auto& [id, status] : m.PresenceStatuses) {
    if (!first) out.push_back(',');
    first = false;
    appendIDText(out, id);
    out.push_back(':');
    appendNumber(out, status);
  }
  out.push_back('}');
  key(out, "users");
  out.push_back('{');
  first = true;
  for (const auto& [id, u] : m.Users) {
    if (!first) out.push_back(',');
    first = false;
    appendIDText(out, id);
    out.push_back(':');
    appendVoiceUser(out, u);
  }
  out.push_back('}');
  out.push_back('}');
}

std::string guildSnapshotJSON(std::string_view guildID, const GuildVoiceStateModel& state, std::string_view reason,
                              const SnapshotExtras& extras) {
  std::string out;
  // About what a guild's online members and voice users take, so that a
  // large guild's text is not copied over and over while it grows.
  out.reserve(256 + 24 * state.OnlineUsers.size() + 420 * state.Users.size());
  out.push_back('{');
  key(out, "guild_id", true);
  json::append_quoted(out, guildID);
  key(out, "state");
  appendGuildVoiceState(out, state);
  key(out, "reason");
  json::append_quoted(out, reason);
  if (extras.channelIDStr != nullptr) {
    key(out, "channel_id_str");
    json::append_quoted(out, *extras.channelIDStr);
  }
  if (extras.channelState != nullptr) {
    key(out, "channel_state");
    appendVoiceChannel(out, *extras.channelState);
  }
  if (extras.userID) {
    key(out, "user_id");
    appendAccount(out, *extras.userID);
  }
  if (extras.status) {
    key(out, "status");
    appendNumber(out, *extras.status);
  }
  if (extras.user != nullptr) {
    key(out, "user");
    appendVoiceUser(out, *extras.user);
  }
  out.push_back('}');
  return out;
}

std::string voiceUsersJSON(const std::vector<VoiceUserState>& users) {
  std::string out = "[";
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendVoiceUser(out, users[i]);
  }
  out.push_back(']');
  return out;
}

std::string guildVoiceStatesJSON(const std::map<std::string, GuildVoiceStateModel>& guilds) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, m] : guilds) {
    key(out, id, first);
    first = false;
    appendGuildVoiceState(out, m);
  }
  out.push_back('}');
  return out;
}

}  // namespace tv::app
