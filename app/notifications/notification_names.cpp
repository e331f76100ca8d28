// The guild, channel and user names that channel-message notifications
// show, kept for one sign-in session and looked up through the chat service
// on a miss. Every lookup records the session generation and stores nothing
// when it moved; no lock is held across a request, and a failure stores
// nothing, so the next message of that guild asks again. A guild's user list
// is asked for once at a time and trusted for a minute.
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

// Copies the trimmed text into an owned string, so cache keys and stored names never point into
// the caller's buffer.
std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// How long a guild's user list answers for its senders before it is asked
// for again: a sender without an avatar has none for that long.
constexpr Duration kGuildUsersFresh = std::chrono::minutes(1);

}  // namespace

// A blank ID or a miss gives ""; the setter never stores an empty name, so "" always means nothing
// is cached. Readers share the lock, so lookups from several tasks run side by side.
std::string Notifications::getCachedNotificationGuildName(std::string_view guildIDIn) {
  const std::string guildID = trimmed(guildIDIn);
  if (guildID.empty()) return "";
  std::shared_lock lock(notificationMetaMu);
  auto it = notificationGuildNames.find(guildID);
  return it == notificationGuildNames.end() ? "" : it->second;
}

// Refuses a blank ID or name, which keeps "" meaning a miss for the getter; a later name for the
// same guild replaces the earlier one.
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

// The guild's inner map is created with its first channel; a blank part stores nothing.
void Notifications::setCachedNotificationChannelName(std::string_view guildIDIn, std::string_view channelIDIn,
                                                     std::string_view nameIn) {
  std::string guildID = trimmed(guildIDIn), channelID = trimmed(channelIDIn), name = trimmed(nameIn);
  if (guildID.empty() || channelID.empty() || name.empty()) return;
  std::unique_lock lock(notificationMetaMu);
  notificationChannelNames[std::move(guildID)][std::move(channelID)] = std::move(name);
}

// IDs below 1 are refused; the user is returned by value, so the caller keeps it after the lock is
// released.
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

// Merges into the guild's users rather than replacing them: cached {5: A} and listed {5: A2, 7: B}
// give {5: A2, 7: B}, and a user missing from a later list keeps its old entry. IDs below 1 are
// skipped, and even an empty list creates the guild's entry.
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
  // Read before the request so that a sign-out during it can be seen afterwards.
  const std::uint64_t generation = services().sessionGeneration();
  // An empty guild ID is refused by the row itself, as a failed lookup.
  const rows::ArgValue args[] = {std::string(guildID)};
  rows::Outcome out = runRow(services(), tessik::GetGuild, ctx, args);
  // No answer, an error or a changed session each give "" and store nothing, so a name from an
  // earlier session is never cached.
  if (!out.answered || !out.error.empty() || services().sessionGeneration() != generation) return "";
  const json::Value& g = out.response;
  // When none of the three fields holds a name, the setter refuses the empty one and the next
  // message asks the service again.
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
    // Prefers the string form of the ID and falls back to channel_id; an entry with no ID or no
    // name is refused by the setter.
    std::string id = normalizeChannelIDStr(ch.get("channel_id_str"));
    if (id.empty()) id = normalizeChannelIDStr(ch.get("channel_id"));
    std::string name = firstNonEmptyString({ch.get("name"), ch.get("channel_name")});
    setCachedNotificationChannelName(guildID, id, name);
  }
  // Read back through the cache, which trims both IDs, so a channel the list did not name gives
  // "".
  return getCachedNotificationChannelName(guildID, channelID);
}

// Payload values win and the cache only fills empty fields. With a name but no avatar, a cached
// avatar ends the call without a request. Otherwise the guild's user list is asked for once and
// the cache is read again, so a user still unknown keeps what it had.
notifications::User Notifications::resolveNotificationSender(const Context& ctx, std::string_view guildIDIn,
                                                             std::int64_t actor, std::string payloadName,
                                                             std::string payloadAvatar) {
  notifications::User sender{actor, std::move(payloadName), std::move(payloadAvatar)};
  auto complete = [&sender] { return !sender.Name.empty() && !sender.AvatarURL.empty(); };
  auto fillFromCache = [&] {
    std::optional<notifications::User> cached = getCachedNotificationGuildUser(guildIDIn, actor);
    if (!cached) return;
    if (sender.Name.empty()) sender.Name = cached->Name;
    if (sender.AvatarURL.empty()) sender.AvatarURL = cached->AvatarURL;
  };
  if (complete()) return sender;
  fillFromCache();
  if (complete()) return sender;
  const std::string guildID = trimmed(guildIDIn);
  if (guildID.empty() || actor < 1) return sender;
  listGuildUsers(ctx, guildID);
  fillFromCache();
  return sender;
}

// Keeps one request per guild in flight. A caller that finds one running waits for that round to
// end and then returns without asking itself, even if the round failed. A successful list younger
// than kGuildUsersFresh skips the request.
void Notifications::listGuildUsers(const Context& ctx, const std::string& guildID) {
  {
    std::unique_lock lock(guildListingMu_);
    GuildListing& listing = guildListings_[guildID];
    if (listing.asking) {
      // The round counter is snapshotted so the wait ends when this round finishes, even if
      // another caller has already started the next one.
      const std::uint64_t answers = listing.answers;
      guildListingCv_.wait(lock, [&] {
        auto it = guildListings_.find(guildID);
        return it == guildListings_.end() || !it->second.asking || it->second.answers != answers;
      });
      return;
    }
    // listedAt is set only after a successful round, so a guild whose last list failed is asked
    // for again at once.
    if (listing.listedAt && services().clock.monotonic() - *listing.listedAt < kGuildUsersFresh) return;
    // The request is claimed under the lock, and the lock is then released so that other guilds
    // are not held up by this request.
    listing.asking = true;
  }
  const std::uint64_t generation = services().sessionGeneration();
  const rows::ArgValue args[] = {guildID, rows::QueryValues{{"include_inactive", "true"}}};
  rows::Outcome out = runRow(services(), tessik::ListGuildUsersWithQuery, ctx, args);
  const bool listed = out.answered && out.error.empty() && services().sessionGeneration() == generation;
  if (listed) {
    std::map<std::int64_t, notifications::User> users;
    for (const json::Value& raw : toAnySlice(&out.response)) {
      notifications::User u = buildNotificationUserFromRaw(&raw);
      // Entries without a positive ID are dropped; a repeated ID keeps its last entry.
      if (u.ID > 0) users[u.ID] = std::move(u);
    }
    setCachedNotificationGuildUsers(guildID, users);
  }
  std::lock_guard lock(guildListingMu_);
  GuildListing& listing = guildListings_[guildID];
  listing.asking = false;
  // Every round is counted, failed or not, and that count is what releases the waiters.
  ++listing.answers;
  // A failure keeps no time: the next message asks again.
  if (listed && services().sessionGeneration() == generation) listing.listedAt = services().clock.monotonic();
  // Wakes the waiters of every guild; each waiter's predicate checks only its own guild.
  guildListingCv_.notify_all();
}

}  // namespace tv::app
