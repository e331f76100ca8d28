#pragma once
// The notification-settings frames of the realtime socket: one builder over a
// small table of the six operations (see app_guild_notifications.cpp).
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

enum class GuildNotificationOp {
  kFetchGuild,
  kUpdateGuild,
  kFetchCategory,
  kUpdateCategory,
  kFetchChannel,
  kUpdateChannel,
};

struct GuildNotificationFrame {
  json::Value frame;    // null when refused
  std::string refusal;  // empty when the frame was built
};

// The frame of `op`. `firstID` is the guild ID (the channel ID for the
// channel operations), `secondID` the category ID; both are trimmed. The
// settings object of an update is merged in last, its members winning over
// the ones the builder set; it is ignored by the fetch operations.
GuildNotificationFrame buildGuildNotificationSettingsFrame(GuildNotificationOp op, std::string_view firstID,
                                                           std::string_view secondID, const json::Value* settings);

}  // namespace tv::app
