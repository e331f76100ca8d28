// The drive operations with logic of their own: the bulk action and the
// public-link pair, which pick the personal or a guild's endpoint by their
// scope (and the folder or file endpoint by an item type), and the guild
// listing with its log lines.
#include <vector>

#include "app/binding/rows.h"
#include "app/drive/drive_area.h"
#include "app/drive/public_links.h"
#include "controllers/tessik/drive_attachments/drive_operations.h"
#include "controllers/tessik/drive_attachments/guild_drive_operations.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

namespace t = tessik;

bool isWord(std::string_view value, std::string_view word) { return text::to_lower(text::trim(value)) == word; }

// The guild ID reaches the request only in the guild's scope.
bool guildScope(std::string_view scope) { return isWord(scope, "guild"); }
bool folderItem(std::string_view itemType) { return isWord(itemType, "folder"); }

// [guild scope][folder item]
constexpr const rows::OperationRow* kCreateLink[2][2] = {
    {&t::CreateDriveFilePublicLink, &t::CreateDriveFolderPublicLink},
    {&t::CreateGuildDriveFilePublicLink, &t::CreateGuildDriveFolderPublicLink},
};
constexpr const rows::OperationRow* kDeleteLink[2][2] = {
    {&t::DeleteDriveFilePublicLink, &t::DeleteDriveFolderPublicLink},
    {&t::DeleteGuildDriveFilePublicLink, &t::DeleteGuildDriveFolderPublicLink},
};

// The path arguments of a scoped call: the guild ID first in the guild's
// scope, then the item ID when there is one.
std::vector<rows::ArgValue> scopedArgs(bool guild, std::string_view guildID, std::optional<std::string_view> itemID) {
  std::vector<rows::ArgValue> args;
  if (guild) args.emplace_back(std::string(guildID));
  if (itemID) args.emplace_back(std::string(*itemID));
  return args;
}

rows::Body bodyOf(const json::Value* body) { return rows::Body{body ? *body : json::Value()}; }

}  // namespace

rows::Outcome DriveArea::DriveBulkAction(std::string_view scope, std::string_view guildID, json::Value* body) {
  const bool guild = guildScope(scope);
  std::vector<rows::ArgValue> args = scopedArgs(guild, guildID, std::nullopt);
  args.emplace_back(bodyOf(body));
  rows::Outcome r = runRow(services(), guild ? t::GuildDriveBulkAction : t::DriveBulkAction, args);
  // Only the exact action "delete" removes items (case and blanks count).
  const json::Value* action = body && body->is_object() ? body->get("action") : nullptr;
  const bool deletes = action && action->as_string() && *action->as_string() == "delete";
  if (deletes && r.succeeded()) refreshDriveImages();
  return r;
}

rows::Outcome DriveArea::DriveCreatePublicLink(std::string_view scope, std::string_view guildID,
                                               std::string_view itemType, std::string_view itemID, json::Value* body) {
  const bool guild = guildScope(scope);
  std::vector<rows::ArgValue> args = scopedArgs(guild, guildID, itemID);
  args.emplace_back(bodyOf(body));
  rows::Outcome r = runRow(services(), *kCreateLink[guild][folderItem(itemType)], args);
  if (!r.err && r.answered) r.response = normalizeDrivePublicLink(chatBaseURL(), &r.response);
  return r;
}

rows::Outcome DriveArea::DriveDeletePublicLink(std::string_view scope, std::string_view guildID,
                                               std::string_view itemType, std::string_view itemID) {
  const bool guild = guildScope(scope);
  const bool folder = folderItem(itemType);
  rows::Outcome out = runRow(services(), *kDeleteLink[guild][folder], scopedArgs(guild, guildID, itemID));
  if (!out.answered) {
    // No reply: status 0 and the error, never null.
    out.answered = true;
    out.status = 0;
    out.response = json::Value();
  }
  if (out.err) {
    out.error = out.err.message();
    return out;
  }
  // Whatever the service's body held, the page gets the revoked link.
  out.response = json::Value::object({{"ok", true},
                                      {"enabled", false},
                                      {"is_public", false},
                                      {"allow_download", false},
                                      {"item_id", json::Value(itemID)},
                                      {"item_type", json::Value(text::to_lower(text::trim(itemType)))}});
  if (out.status == 0) out.status = 200;
  return out;
}

rows::Outcome DriveArea::GuildDriveListItems(std::string_view guildID,
                                             const std::map<std::string, std::string>& query) {
  // Keys only, never values; the map holds them in byte order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : query) keys.push_back(key);
  text::log_print(text::sprintf("[drive-share] GuildDriveListItems start guildID=%s query_keys=%v", guildID, keys));
  std::vector<rows::ArgValue> args{std::string(guildID), rows::QueryValues(query)};
  rows::Outcome r = runRow(services(), t::ListGuildDriveItems, args);
  if (r.err) {
    text::log_print(text::sprintf("[drive-share] GuildDriveListItems failed: %v", r.err));
  } else {
    text::log_print(text::sprintf("[drive-share] GuildDriveListItems success status=%d", r.status));
  }
  return r;
}

}  // namespace tv::app
