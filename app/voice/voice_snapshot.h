#pragma once
// The guild voice records written straight into the front end's form: every
// account ID (a "user_id" and the keys of the user maps) a decimal text,
// times as RFC 3339 texts with the fraction they need ("0001-01-01T00:00:00Z"
// for none), an empty member list as [] and empty maps as {}.
//
// A guild's state goes out on every change, while the voice state's write
// lock is held and the realtime socket's reader waits behind it; writing the
// text from the records once, instead of building a JSON value and rewriting
// its IDs for each event, keeps that short for large guilds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/voice_records.h"

namespace tv::app {

void appendVoiceUser(std::string& out, const VoiceUserState& u);
void appendVoiceChannel(std::string& out, const VoiceChannelState& c);
void appendGuildVoiceState(std::string& out, const GuildVoiceStateModel& m);
std::string voiceSessionJSON(const ActiveVoiceSession& s);

// The keys a transition adds to its guild snapshot beside "guild_id",
// "state" and "reason"; each is written when set.
struct SnapshotExtras {
  const std::string* channelIDStr = nullptr;          // "channel_id_str"
  const VoiceChannelState* channelState = nullptr;    // "channel_state"
  std::optional<std::int64_t> userID;                 // "user_id"
  std::optional<std::int64_t> status;                 // "status"
  const VoiceUserState* user = nullptr;               // "user"
};

// {"guild_id", "state", "reason", extras...} of one guild.
std::string guildSnapshotJSON(std::string_view guildID, const GuildVoiceStateModel& state, std::string_view reason,
                              const SnapshotExtras& extras = {});

std::string voiceUsersJSON(const std::vector<VoiceUserState>& users);
std::string guildVoiceStatesJSON(const std::map<std::string, GuildVoiceStateModel>& guilds);

}  // namespace tv::app
