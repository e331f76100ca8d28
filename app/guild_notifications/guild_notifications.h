#pragma once
// The user's notification settings of guilds, categories and channels, read
// and changed over the realtime socket: one frame builder over a small table
// of the six operations, and the area that binds them (see
// guild_notifications.cpp). The area keeps no state and takes no lock; it
// writes through the realtime raw sender of the area services, and a session
// teardown has nothing of it to reset.
#include <string>
#include <string_view>

#include "app/shared/area.h"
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

class GuildNotifications final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "guild notifications"; }
  // The six operations below.
  void addOperations(platform::Bindings& bindings) override;

  // Each returns "" on success, else the refusal or the sender's reason.
  std::string FetchGuildNotificationSettingsWS(std::string_view guildID);
  std::string UpdateGuildNotificationSettingsWS(std::string_view guildID, const json::Value& settings);
  std::string FetchCategoryNotificationSettingsWS(std::string_view guildID, std::string_view categoryID);
  std::string UpdateCategoryNotificationSettingsWS(std::string_view guildID, std::string_view categoryID,
                                                   const json::Value& settings);
  std::string FetchChannelNotificationSettingsWS(std::string_view channelID);
  std::string UpdateChannelNotificationSettingsWS(std::string_view channelID, const json::Value& settings);

 private:
  // Builds the frame and writes it; the refusal or the sender's text.
  std::string send(GuildNotificationOp op, std::string_view firstID, std::string_view secondID,
                   const json::Value* settings);
};

}  // namespace tv::app
