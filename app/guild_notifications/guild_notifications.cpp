// The user's notification settings of a guild, a category and a channel are
// read and changed over the realtime socket, not over REST. Each operation
// builds one frame and writes it through the raw-frame sender; the settings
// come back later as inbound frames that the channel chat router delivers,
// so nothing here waits for an answer.
//
// All six operations are one builder over the table below: a row names the
// frame type, which IDs the frame carries and whether the caller's settings
// object is merged in.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/guild_notifications/guild_notifications.h"

#include "app/binding/typed_binding.h"
#include "internal/text/integer.h"
#include "internal/text/text.h"

namespace tv::app {

namespace {

// Which IDs a frame carries.
enum class SettingsScope { kGuild, kCategory, kChannel };

struct SettingsFrameRow {
  GuildNotificationOp op;
  std::string_view type;
  SettingsScope scope;
  bool update;  // merges the caller's settings object into the frame
};

constexpr SettingsFrameRow kSettingsFrames[] = {
    {GuildNotificationOp::kFetchGuild, "FETCH_GUILD_NOTIFICATION_SETTINGS", SettingsScope::kGuild, false},
    {GuildNotificationOp::kUpdateGuild, "UPDATE_GUILD_NOTIFICATION_SETTINGS", SettingsScope::kGuild, true},
    {GuildNotificationOp::kFetchCategory, "FETCH_CATEGORY_NOTIFICATION_SETTINGS", SettingsScope::kCategory, false},
    {GuildNotificationOp::kUpdateCategory, "UPDATE_CATEGORY_NOTIFICATION_SETTINGS", SettingsScope::kCategory, true},
    {GuildNotificationOp::kFetchChannel, "FETCH_CHANNEL_NOTIFICATION_SETTINGS", SettingsScope::kChannel, false},
    {GuildNotificationOp::kUpdateChannel, "UPDATE_CHANNEL_NOTIFICATION_SETTINGS", SettingsScope::kChannel, true},
};

const SettingsFrameRow& settingsFrameRow(GuildNotificationOp op) {
  for (const auto& row : kSettingsFrames) {
    if (row.op == op) return row;
  }
  return kSettingsFrames[0];  // unreachable: every operation has its row
}


// Sets `key`_str to the ID's text, and `key` to it as an integer when the
// text is a positive decimal number (leading zeros dropped).
void setIDTwins(json::Value& frame, std::string_view key, std::string_view id) {
  frame.set(std::string(key) + "_str", id);
  if (auto n = text::parse_int<std::int64_t>(id); n && *n > 0) frame.set(key, *n);
}

}  // namespace

GuildNotificationFrame buildGuildNotificationSettingsFrame(GuildNotificationOp op, std::string_view firstID,
                                                           std::string_view secondID, const json::Value* settings) {
  const SettingsFrameRow& row = settingsFrameRow(op);
  GuildNotificationFrame out;
  const std::string_view first = text::trim(firstID);
  const std::string_view second = text::trim(secondID);
  json::Value frame = json::Value::object({{"type", row.type}});
  switch (row.scope) {
    case SettingsScope::kGuild:
      if (first.empty()) {
        out.refusal = "guild_id is required";
        return out;
      }
      frame.set("guild_id", first);
      break;
    case SettingsScope::kCategory:
      if (first.empty()) {
        out.refusal = "guild_id is required";
        return out;
      }
      if (second.empty()) {
        out.refusal = "category_id is required";
        return out;
      }
      frame.set("guild_id", first);
      setIDTwins(frame, "category_id", second);
      break;
    case SettingsScope::kChannel:
      if (first.empty()) {
        out.refusal = "channel_id is required";
        return out;
      }
      setIDTwins(frame, "channel_id", first);
      break;
  }
  // The caller's members come last and win over the ones set above, the
  // type included: the service defines them, the program passes them on.
  if (row.update && settings != nullptr && settings->is_object()) {
    for (const auto& m : settings->members()) frame.set(m.key(), m.value);
  }
  out.frame = std::move(frame);
  return out;
}

std::string GuildNotifications::send(GuildNotificationOp op, std::string_view firstID, std::string_view secondID,
                                     const json::Value* settings) {
  GuildNotificationFrame built = buildGuildNotificationSettingsFrame(op, firstID, secondID, settings);
  if (!built.refusal.empty()) return built.refusal;
  return services().sendRealtimeRaw(built.frame);
}

std::string GuildNotifications::FetchGuildNotificationSettingsWS(std::string_view guildID) {
  return send(GuildNotificationOp::kFetchGuild, guildID, "", nullptr);
}

std::string GuildNotifications::UpdateGuildNotificationSettingsWS(std::string_view guildID,
                                                                  const json::Value& settings) {
  return send(GuildNotificationOp::kUpdateGuild, guildID, "", &settings);
}

std::string GuildNotifications::FetchCategoryNotificationSettingsWS(std::string_view guildID,
                                                                    std::string_view categoryID) {
  return send(GuildNotificationOp::kFetchCategory, guildID, categoryID, nullptr);
}

std::string GuildNotifications::UpdateCategoryNotificationSettingsWS(std::string_view guildID,
                                                                     std::string_view categoryID,
                                                                     const json::Value& settings) {
  return send(GuildNotificationOp::kUpdateCategory, guildID, categoryID, &settings);
}

std::string GuildNotifications::FetchChannelNotificationSettingsWS(std::string_view channelID) {
  return send(GuildNotificationOp::kFetchChannel, channelID, "", nullptr);
}

std::string GuildNotifications::UpdateChannelNotificationSettingsWS(std::string_view channelID,
                                                                    const json::Value& settings) {
  return send(GuildNotificationOp::kUpdateChannel, channelID, "", &settings);
}

namespace {

constexpr BoundOperation<GuildNotifications> kGuildNotificationOperations[] = {
    bind<&GuildNotifications::FetchGuildNotificationSettingsWS>("FetchGuildNotificationSettingsWS"),
    bind<&GuildNotifications::UpdateGuildNotificationSettingsWS>("UpdateGuildNotificationSettingsWS"),
    bind<&GuildNotifications::FetchCategoryNotificationSettingsWS>("FetchCategoryNotificationSettingsWS"),
    bind<&GuildNotifications::UpdateCategoryNotificationSettingsWS>("UpdateCategoryNotificationSettingsWS"),
    bind<&GuildNotifications::FetchChannelNotificationSettingsWS>("FetchChannelNotificationSettingsWS"),
    bind<&GuildNotifications::UpdateChannelNotificationSettingsWS>("UpdateChannelNotificationSettingsWS"),
};

}  // namespace

void GuildNotifications::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kGuildNotificationOperations, bindings);
}

}  // namespace tv::app
