// The channel operations of the front end that carry rules of their own:
// channel creation (with a category made on the way when the user named a
// new one), update, placement, reorder, delete with its children flag, and
// the permission overrides built from a preset or from permission names.
// The plain channel calls are rows of controllers/tessik/channel_operations.h,
// bound with them here.
//
// Every request takes the binding path of the chat-service operations: the
// token, the context, the shared API client and the chat-service base URL of
// the area services; an error that comes back beside an envelope has its
// text copied into `error`, and no envelope at all is JSON null.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/binding/rows.h"
#include "app/channels/channels_area.h"
#include "app/binding/typed_binding.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/channel_operations.h"
#include "controllers/tessik/channels.h"
#include "controllers/tessik/permissions.h"
#include "internal/identity/account_ids.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

using tessik::Body;
using tessik::QueryValues;

// --- the binding path ------------------------------------------------------

// One row's outcome; no envelope when the shared client is missing or the
// request failed before any answer.
rows::Outcome runChannelRow(Channels& area, const rows::OperationRow& row,
                            std::initializer_list<rows::ArgValue> args) {
  // The span covers the initializer list's own array, which lives until this call returns, so it
  // stays valid for all of runRow; the arguments must come in the row's parameter order.
  return runRow(area.services(), row, std::span(args.begin(), args.size()));
}

// --- channel creation --------------------------------------------------------

struct ChannelCreateRequest {
  // Trimmed by createGuildChannelWithAllOptions before use, as are categoryID, categoryName, name
  // and topic.
  std::string guildID;
  std::string name;
  std::string type;
  std::string topic;
  bool isPrivate = false;
  // When non-empty it wins over categoryName, and no category is created.
  std::string categoryID;
  std::string categoryName;
  // Each must parse as an account ID, or the whole creation is refused with status 400 before any
  // request is sent.
  std::vector<std::string> privateUserIDs;
  // Non-positive and repeated IDs are dropped when the body is built.
  std::vector<std::int64_t> privateRoleIDs;
  // Sent only when normalizeChannelColorValue gives a value for it.
  std::string color;
  bool inheritCategoryPermissions = false;
  // Also makes a category created on the way carry the request's colour.
  bool inheritCategoryColor = false;
};

// Creates the category a new channel goes into. Either the category's ID
// or the outcome that ends the channel creation.
struct CategoryOutcome {
  // Empty means the creation has to stop and return stop as its outcome.
  std::string id;
  rows::Outcome stop;
};

// The category body holds only a name and the type "category"; the guild ID passed in is the
// trimmed one.
CategoryOutcome createCategoryForChannel(Channels& area, std::string_view guildID, std::string_view categoryName,
                                         const ChannelCreateRequest& req) {
  json::Value body = json::Value::object({{"name", json::Value(categoryName)}, {"type", json::Value("category")}});
  if (req.inheritCategoryColor) {
    if (auto color = tessik::normalizeChannelColorValue(req.color)) body.set("channel_color", json::Value(*color));
  }
  rows::Outcome created =
      runChannelRow(area, tessik::CreateGuildChannel, {std::string(guildID), Body{std::move(body)}});
  // With no answer at all, a refusal with status 0 and a fixed text is returned in place of the
  // outcome.
  if (!created.answered) return {{}, rows::refuse(tessik::CreateGuildChannel, 0, "failed to create category")};
  // An answered request with an error is returned unchanged, so the caller sees the service's
  // error text.
  if (!created.error.empty()) return {{}, std::move(created)};
  std::string id = tessik::extractChannelIDString(created.response);
  // An answered request without an error that still yields no ID becomes a failure with its own
  // error text.
  if (id.empty()) {
    // The category stays: nothing is rolled back.
    created.error = "created category missing channel_id";
    return {{}, std::move(created)};
  }
  return {std::move(id), {}};
}

// User IDs are checked first, so a bad one stops the call before any request, including a category
// creation.
rows::Outcome createGuildChannelWithAllOptions(Channels& area, const ChannelCreateRequest& req) {
  for (const auto& id : req.privateUserIDs) {
    if (identity::Int(id).err) return rows::refuse(tessik::CreateGuildChannel, 400, "Invalid private channel user ID");
  }
  // The type is normalized before it is compared with "category" and before it goes in the body.
  const std::string type = tessik::normalizeChannelType(req.type);
  const std::string guildID(text::trim(req.guildID));
  const std::string_view categoryID = text::trim(req.categoryID);
  const std::string_view categoryName = text::trim(req.categoryName);

  json::Value body = json::Value::object({{"name", json::Value(text::trim(req.name))},
                                          {"type", json::Value(type)},
                                          {"is_private", json::Value(req.isPrivate)}});
  if (auto color = tessik::normalizeChannelColorValue(req.color)) body.set("channel_color", json::Value(*color));

  // A category gets only name, type, is_private and colour; topic, placement, inheritance flags
  // and the private lists are left out for it.
  if (type != "category") {
    body.set("inherit_category_permissions", json::Value(req.inheritCategoryPermissions));
    body.set("inherit_category_color", json::Value(req.inheritCategoryColor));
    if (std::string_view topic = text::trim(req.topic); !topic.empty()) body.set("topic", json::Value(topic));
    if (!categoryID.empty()) {
      body.set("category_id", tessik::normalizeSnowflakeIDValue(categoryID));
    } else if (!categoryName.empty() && !text::equal_fold(categoryName, "general")) {
      CategoryOutcome category = createCategoryForChannel(area, guildID, categoryName, req);
      // When creating the category fails, the channel is never requested and the category's
      // outcome is returned.
      if (category.id.empty()) return std::move(category.stop);
      body.set("category_id", tessik::normalizeSnowflakeIDValue(category.id));
    }
    // The private lists are sent only for a private channel, and each list only when it has
    // entries.
    if (req.isPrivate) {
      if (!req.privateUserIDs.empty()) {
        json::Value users = json::Value::array();
        // User IDs go out as the texts the caller gave, untrimmed; they were only checked above.
        for (const auto& id : req.privateUserIDs) users.push_back(json::Value(id));
        body.set("private_user_ids", std::move(users));
      }
      std::vector<std::int64_t> roles;
      // Duplicates are dropped and first-seen order is kept, e.g. {3, 0, 3, 5, -1} gives [3, 5].
      for (std::int64_t id : req.privateRoleIDs) {
        if (id > 0 && std::find(roles.begin(), roles.end(), id) == roles.end()) roles.push_back(id);
      }
      if (!roles.empty()) {
        json::Value list = json::Value::array();
        for (std::int64_t id : roles) list.push_back(json::Value(id));
        body.set("private_role_ids", std::move(list));
      }
    }
  }
  return runChannelRow(area, tessik::CreateGuildChannel, {guildID, Body{std::move(body)}});
}

// The three creation operations: the fields every variant shares, then the
// private-access lists, then the colour and inheritance flags.
ChannelCreateRequest privateRequest(std::string_view guildID, std::string_view name, std::string_view type,
                                    std::string_view topic, bool isPrivate, std::string_view categoryID,
                                    std::string_view categoryName, const std::vector<std::string>& userIDs,
                                    const std::vector<std::int64_t>& roleIDs) {
  // Copies the views into owned strings; the colour stays empty and both inheritance flags false
  // unless the caller sets them afterwards.
  ChannelCreateRequest req;
  req.guildID = guildID;
  req.name = name;
  req.type = type;
  req.topic = topic;
  req.isPrivate = isPrivate;
  req.categoryID = categoryID;
  req.categoryName = categoryName;
  req.privateUserIDs = userIDs;
  req.privateRoleIDs = roleIDs;
  return req;
}

// Passes empty private lists, so a private channel made here is sent with is_private only.
rows::Outcome createChannel(Channels& area, std::string_view guildID, std::string_view name, std::string_view type,
                             std::string_view topic, bool isPrivate, std::string_view categoryID,
                             std::string_view categoryName) {
  return createGuildChannelWithAllOptions(
      area, privateRequest(guildID, name, type, topic, isPrivate, categoryID, categoryName, {}, {}));
}

rows::Outcome createChannelWithPrivateAccess(Channels& area, std::string_view guildID, std::string_view name,
                                              std::string_view type, std::string_view topic, bool isPrivate,
                                              std::string_view categoryID, std::string_view categoryName,
                                              const std::vector<std::string>& userIDs,
                                              const std::vector<std::int64_t>& roleIDs) {
  return createGuildChannelWithAllOptions(
      area, privateRequest(guildID, name, type, topic, isPrivate, categoryID, categoryName, userIDs, roleIDs));
}

// The only creation variant that sets the colour and the inheritance flags.
rows::Outcome createChannelExtended(Channels& area, std::string_view guildID, std::string_view name,
                                     std::string_view type, std::string_view topic, bool isPrivate,
                                     std::string_view categoryID, std::string_view categoryName,
                                     const std::vector<std::string>& userIDs,
                                     const std::vector<std::int64_t>& roleIDs, std::string_view color,
                                     bool inheritPermissions, bool inheritColor) {
  ChannelCreateRequest req =
      privateRequest(guildID, name, type, topic, isPrivate, categoryID, categoryName, userIDs, roleIDs);
  req.color = color;
  req.inheritCategoryPermissions = inheritPermissions;
  req.inheritCategoryColor = inheritColor;
  return createGuildChannelWithAllOptions(area, req);
}

// --- update and placement -------------------------------------------------------

rows::Outcome updateChannelExtended(Channels& area, std::string_view guildID, std::string_view channelID,
                                     std::string_view name, std::string_view rawType, std::string_view topic,
                                     bool isPrivate, std::string_view categoryID, bool clearCategory,
                                     std::string_view color, bool inheritPermissions, bool inheritColor) {
  // The type is normalized first, because the "category" test below uses the normalized value.
  const std::string type = tessik::normalizeChannelType(rawType);

  // Name, type and is_private are always sent, so the name goes out trimmed even when it is empty.
  json::Value body = json::Value::object({{"name", json::Value(text::trim(name))},
                                          {"type", json::Value(type)},
                                          {"is_private", json::Value(isPrivate)}});
  if (auto c = tessik::normalizeChannelColorValue(color)) body.set("channel_color", json::Value(*c));
  if (type != "category") {
    body.set("inherit_category_permissions", json::Value(inheritPermissions));
    body.set("inherit_category_color", json::Value(inheritColor));
    if (std::string_view t = text::trim(topic); !t.empty()) body.set("topic", json::Value(t));
    // clearCategory sends category_id as JSON null and takes precedence over any categoryID given.
    if (clearCategory) {
      body.set("category_id", json::Value(nullptr));
    } else if (!text::trim(categoryID).empty()) {
      body.set("category_id", tessik::normalizeSnowflakeIDValue(categoryID));
    }
  }
  // Guild and channel IDs are trimmed here, unlike in deleteChannelWithOptions.
  return runChannelRow(area, tessik::UpdateGuildChannel,
                {std::string(text::trim(guildID)), std::string(text::trim(channelID)), Body{std::move(body)}});
}

rows::Outcome updateChannel(Channels& area, std::string_view guildID, std::string_view channelID,
                             std::string_view name, std::string_view type, std::string_view topic, bool isPrivate,
                             std::string_view categoryID, bool clearCategory) {
  // Passes an empty colour and both inheritance flags as false, so a non-category channel's update
  // always sends both flags as false.
  return updateChannelExtended(area, guildID, channelID, name, type, topic, isPrivate, categoryID, clearCategory, "",
                               false, false);
}

// Sends only the placement fields; as with updates, clearCategory wins over categoryID.
rows::Outcome updateChannelPlacement(Channels& area, std::string_view guildID, std::string_view channelID,
                                      std::string_view categoryID, bool clearCategory, std::int64_t position) {

  json::Value body = json::Value::object();
  if (clearCategory) {
    body.set("category_id", json::Value(nullptr));
  } else if (!text::trim(categoryID).empty()) {
    body.set("category_id", tessik::normalizeSnowflakeIDValue(categoryID));
  }
  // Only a positive position is sent, so position 0 or below means the position is left unchanged.
  if (position > 0) body.set("position", json::Value(position));
  // With nothing to change, e.g. clearCategory false, a blank categoryID and position 0, the call
  // is refused with status 0 before any request.
  if (body.empty()) return rows::refuse(tessik::UpdateGuildChannel, 0, "no placement fields to update");
  return runChannelRow(area, tessik::UpdateGuildChannel,
                {std::string(text::trim(guildID)), std::string(text::trim(channelID)), Body{std::move(body)}});
}

// --- reorder and delete ---------------------------------------------------------

// The items are objects or nulls.
rows::Outcome reorderChannels(Channels& area, std::string_view guildID,
                             const std::vector<std::optional<json::Value>>& items) {
  json::Value list = json::Value::array();
  // An absent item becomes JSON null, so normalizeReorderItems sees the items in their original
  // order.
  for (const auto& item : items) list.push_back(item ? *item : json::Value());
  json::Value kept = tessik::normalizeReorderItems(list);
  const rows::OperationRow& row = tessik::ReorderGuildChannels;
  // The item check comes before the client check, so an empty list is reported as such even
  // without a client.
  if (kept.empty()) return rows::refuse(row, 0, "no reorder items to update");
  // A missing shared client is refused here with status 0, before the row is run.
  if (!area.apiClient()) return rows::refuse(row, 0, "chat service unavailable");
  rows::Outcome r = runChannelRow(
      area, row, {std::string(text::trim(guildID)), Body{json::Value::object({{"items", std::move(kept)}})}});
  // Any failure, answered or not, is reported without the service's status.
  if (r.err) return rows::refuse(row, 0, r.err.message());
  return r;
}

rows::Outcome deleteChannelWithOptions(Channels& area, std::string_view guildID, std::string_view channelID,
                                      bool deleteChildren, bool includeFlag) {
  // Without the flag, the plain delete row is used and no delete_childs query is sent; the IDs are
  // passed untrimmed on both paths.
  if (!includeFlag) return runChannelRow(area, tessik::DeleteGuildChannel, {std::string(guildID), std::string(channelID)});
  // The flag goes out as the text "true" or "false".
  QueryValues query{{"delete_childs", deleteChildren ? "true" : "false"}};
  return runChannelRow(area, tessik::DeleteGuildChannelWithOptions,
                {std::string(guildID), std::string(channelID), std::move(query)});
}

// --- permission overrides ---------------------------------------------------------

rows::Outcome upsertRoleOverrideWithOptions(Channels& area, std::string_view channelID, std::int64_t roleID,
                                             std::string_view channelType, bool channelIsPrivate, bool canView,
                                             bool canViewPrivate, bool canParticipate, bool blocked) {
  // Copies the caller's flags into the preset, and roleOverrideFromPreset turns them into the
  // override body.
  tessik::RoleOverridePreset preset;
  preset.channelType = channelType;
  preset.channelIsPrivate = channelIsPrivate;
  preset.canView = canView;
  preset.canViewPrivate = canViewPrivate;
  preset.canParticipate = canParticipate;
  preset.blocked = blocked;
  json::Value body = tessik::roleOverrideFromPreset(preset).body();
  // The role ID is passed as a number, after the channel ID.
  return runChannelRow(area, tessik::UpsertChannelRolePermissionOverride, {std::string(channelID), roleID, Body{body}});
}

rows::Outcome upsertRoleOverrideByNames(Channels& area, std::string_view channelID, std::int64_t roleID,
                                         bool isPrivate, const std::vector<std::string>& allowed,
                                         const std::vector<std::string>& denied) {
  // The same payload builder serves both the role override and the user override below.
  json::Value body = tessik::normalizeChannelOverridePermissionPayload(isPrivate, allowed, denied).body();
  return runChannelRow(area, tessik::UpsertChannelRolePermissionOverride, {std::string(channelID), roleID, Body{body}});
}

rows::Outcome upsertUserOverrideByNames(Channels& area, std::string_view channelID, std::string_view userID,
                                         bool isPrivate, const std::vector<std::string>& allowed,
                                         const std::vector<std::string>& denied) {
  // The allowed and denied names are turned into the override body before the user ID is checked.
  json::Value body = tessik::normalizeChannelOverridePermissionPayload(isPrivate, allowed, denied).body();
  // The row refuses a user ID that is no account ID before anything is sent.
  return runChannelRow(area, tessik::UpsertChannelUserPermissionOverride,
                {std::string(channelID), std::string(userID), Body{body}});
}

// Each entry binds a function under its exported operation name; the bound function's arguments
// after the Channels reference are filled from the caller's arguments in order.
constexpr BoundOperation<Channels> kHandWrittenOperations[] = {
    bind<&createChannel>("CreateGuildChannelWithOptions"),
    bind<&createChannelWithPrivateAccess>("CreateGuildChannelWithPrivateAccess"),
    bind<&createChannelExtended>("CreateGuildChannelWithExtendedOptions"),
    bind<&updateChannel>("UpdateGuildChannelWithOptions"),
    bind<&updateChannelExtended>("UpdateGuildChannelWithExtendedOptions"),
    bind<&updateChannelPlacement>("UpdateGuildChannelPlacement"),
    bind<&reorderChannels>("ReorderGuildChannels"),
    bind<&deleteChannelWithOptions>("DeleteGuildChannelByIDWithOptions"),
    bind<&upsertRoleOverrideWithOptions>("UpsertChannelRolePermissionOverrideWithOptions"),
    bind<&upsertRoleOverrideByNames>("UpsertChannelRolePermissionOverrideByNames"),
    bind<&upsertUserOverrideByNames>("UpsertChannelUserPermissionOverrideByNames"),
};

}  // namespace

// May return null when no API client is set up; reorderChannels checks for that before running its
// row.
std::shared_ptr<net::Client> Channels::apiClient() const { return services().client(rows::ClientKind::kAPI); }

// The chat-service base URL held by the area's services.
std::string Channels::chatBase() const { return services().serviceBaseURL(rows::BaseURL::kChatService); }

void Channels::addOperations(platform::Bindings& bindings) {
  // The generated rows from tessik::kChannelOperations are bound first.
  bindRows(services(), bindings, tessik::kChannelOperations);
  // The hand-written operations are then registered under "App", with the chat service's name.
  registerAll("App", *this, kHandWrittenOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
