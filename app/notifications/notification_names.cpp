// The guild, channel and user names that channel-message notifications
// show, kept for one sign-in session and looked up through the chat service
// on a miss. Every lookup records the session generation and stores nothing
// when it moved; no lock is held across a request, and a failure stores
// nothing, so the next message of that guild asks again.
#include <mutex>
#include <shared_mutex>

#include "app/binding/rows.h"
#include "app/notifications/notification_payloads.h"
#include "app/notifications/notifications.h"
#include "app/shared/app_identity.h"
#include "controllers/tessik/channel_operations.h"
#include "controllers/tessik/guild_operations.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

std::string Notifications::getCachedNotificationGuildName(std::string_view guildIDIn) {
  const std::string guildID = trimmed(guildIDIn);
  if (guildID.empty()) return "";
  std::shared_lock lock(notificationMetaMu);
  auto it = notificationGuildNames.find(guildID);
  return it == notificationGuildNames.end() ? "" : it->second;
}

void Notifications::setCachedNotificationGuildName(std::string_view guildIDIn, std::string_view nameIn) {
  std::string guildID = trimmed(guildIDIn), name = trimmed(nameIn);
  if (guildID.empty() || name.empty()) return;
  std::unique_lock lock(notificationMetaMu);
  notificationGuildNames[std::move(guildID)] = std::move(name);
}

std::string Notifications::getCachedNotificationChannelName(std::string_view guildIDIn, std::string_view channelIDIn) {
  const std::string guildID = trimmed(guildIDIn), channelID = trimmed(channelIDIn);
  if (guildID.empty() || channelID.empty()) return "";
  std::shared_lock lock(notificationMetaMu);
  auto g = notificationChannelNames.find(guildID);
  if (g == notificationChannelNames.end()) return "";
  auto c = g->second.find(channelID);
  return c == g->second.end() ? "" : c->second;
}

void Notifications::setCachedNotificationChannelName(std::string_view guildIDIn, std::string_view channelIDIn,
                                                     std::string_view nameIn) {
  std::string guildID = trimmed(guildIDIn), channelID = trimmed(channelIDIn), name = trimmed(nameIn);
  if (guildID.empty() || channelID.empty() || name.empty()) return;
  std::unique_lock lock(notificationMetaMu);
  notificationChannelNames[std::move(guildID)][std::move(channelID)] = std::move(name);
}

std::optional<notifications::User> Notifications::getCachedNotificationGuildUser(std::string_view guildIDIn,
                                                                                 std::int64_t userID) {
  const std::string guildID = trimmed(guildIDIn);
  if (guildID.empty() || userID < 1) return std::nullopt;
  std::shared_lock lock(notificationMetaMu);
  auto g = notificationGuildUsers.find(guildID);
  if (g == notificationGuildUsers.end()) return std::nullopt;
  auto u = g->second.find(userID);
  if (u == g->second.end()) return std::nullopt;
  return u->second;
}

void Notifications::setCachedNotificationGuildUsers(std::string_view guildIDIn,
                                                    const std::map<std::int64_t, notifications::User>& users) {
  std::string guildID = trimmed(guildIDIn);
  if (guildID.empty()) return;
  std::unique_lock lock(notificationMetaMu);
  auto& cached = notificationGuildUsers[std::move(guildID)];
  for (const auto& [id, user] : users) {
    if (id >= 1) cached[id] = user;
  }
}

std::string Notifications::resolveNotificationGuildName(const Context& ctx, std::string_view guildID) {
  if (std::string cached = getCachedNotificationGuildName(guildID); !cached.empty()) return cached;
  const std::uint64_t generation = services().sessionGeneration();
  // An empty guild ID is refused by the row itself, as a failed lookup.
  const rows::ArgValue args[] = {std::string(guildID)};
  rows::Outcome out = runRow(services(), tessik::GetGuild, ctx, args);
  if (!out.answered || !out.error.empty() || services().sessionGeneration() != generation) return "";
  const json::Value& g = out.response;
  std::string name = firstNonEmptyString({g.get("name"), g.get("guild_name"), g.get("title")});
  setCachedNotificationGuildName(guildID, name);
  return name;
}

std::string Notifications::resolveNotificationChannelName(const Context& ctx, std::string_view guildID,
                                                          std::string_view channelID) {
  if (std::string cached = getCachedNotificationChannelName(guildID, channelID); !cached.empty()) return cached;
  const std::uint64_t generation = services().sessionGeneration();
  const rows::ArgValue args[] = {std::string(guildID)};
  rows::Outcome out = runRow(services(), tessik::ListGuildChannels, ctx, args);
  if (!out.answered || !out.error.empty() || services().sessionGeneration() != generation) return "";
  // One list names every channel of the guild.
  for (const json::Value& ch : toAnySlice(&out.response)) {
    std::string id = normalizeChannelIDStr(ch.get("channel_id_str"));
    if (id.empty()) id = normalizeChannelIDStr(ch.get("channel_id"));
    std::string name = firstNonEmptyString({ch.get("name"), ch.get("channel_name")});
    setCachedNotificationChannelName(guildID, id, name);
  }
  return getCachedNotificationChannelName(guildID, channelID);
}

notifications::User Notifications::resolveNotificationSender(const Context& ctx, std::string_view guildID,
                                                             std::int64_t actor, std::string payloadName,
                                                             std::string payloadAvatar) {
  notifications::User sender{actor, std::move(payloadName), std::move(payloadAvatar)};
  auto complete = [&sender] { return !sender.Name.empty() && !sender.AvatarURL.empty(); };
  auto fill = [&sender](const notifications::User& from) {
    if (sender.Name.empty()) sender.Name = from.Name;
    if (sender.AvatarURL.empty()) sender.AvatarURL = from.AvatarURL;
  };
  if (complete()) return sender;
  if (auto cached = getCachedNotificationGuildUser(guildID, actor)) {
    fill(*cached);
    if (complete()) return sender;
  }
  if (text::trim(guildID).empty() || actor < 1) return sender;
  const std::uint64_t generation = services().sessionGeneration();
  const rows::ArgValue args[] = {std::string(guildID), rows::QueryValues{{"include_inactive", "true"}}};
  rows::Outcome out = runRow(services(), tessik::ListGuildUsersWithQuery, ctx, args);
  if (!out.answered || !out.error.empty() || services().sessionGeneration() != generation) return sender;
  std::map<std::int64_t, notifications::User> users;
  for (const json::Value& raw : toAnySlice(&out.response)) {
    notifications::User u = buildNotificationUserFromRaw(&raw);
    if (u.ID > 0) users[u.ID] = std::move(u);
  }
  setCachedNotificationGuildUsers(guildID, users);
  if (auto it = users.find(actor); it != users.end()) fill(it->second);
  sender.ID = actor;
  return sender;
}

}  // namespace tv::app
