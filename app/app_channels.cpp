// The channel operations of the front end that carry rules of their own:
// channel creation (with a category made on the way when the user named a
// new one), update, placement, reorder, delete with its children flag, and
// the permission overrides built from a preset or from permission names.
// The plain channel calls are rows of controllers/tessik/channel_operations.h,
// bound by app_chat_operations.cpp.
//
// Every request takes the binding path of the chat-service operations: the
// token of GetAccessToken, App's context, the shared API client and the
// chat-service base URL; an error that comes back beside an envelope has its
// text copied into `error`, and no envelope at all is JSON null.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/app_chat_operations.h"
#include "app/bound_ops.h"
#include "controllers/tessik/channel_operations.h"
#include "controllers/tessik/channels.h"
#include "controllers/tessik/permissions.h"
#include "internal/identity/account_ids.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

using tessik::Body;
using tessik::Payload;
using tessik::QueryValues;
using ObjectEnvelope = std::optional<tessik::ObjectResponse>;

// --- the binding path ------------------------------------------------------

// Runs one row on the binding path; no envelope when the shared client is
// missing or the request failed before any answer.
template <Payload P>
std::optional<tessik::Response<P>> runRow(App& app, const tessik::Op<P>& row,
                                          std::initializer_list<tessik::ArgValue> args) {
  net::Client* client = chatAPIClient();
  if (!client) return std::nullopt;
  std::string token = app.GetAccessToken();
  return envelopeWithError(row(app.context(), *client, app.chatServiceBaseURL(), token, args));
}

// --- argument readers ------------------------------------------------------

// A signed 64-bit integer (role IDs, positions): a JSON integer, or 0 for
// an absent or null argument.
std::optional<std::int64_t> int64Arg(const CallArgs& args, std::size_t i) {
  auto v = valueArg(args, i);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::int64_t{0};
  if (!v->is_number()) return std::nullopt;
  return v->as_int64();
}

// A list of texts; empty for an absent or null argument.
std::optional<std::vector<std::string>> textListArg(const CallArgs& args, std::size_t i) {
  auto v = valueArg(args, i);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_null()) return out;
  if (!v->is_array()) return std::nullopt;
  for (const auto& item : v->items()) {
    auto s = item.as_string();
    if (!s) return std::nullopt;
    out.emplace_back(*s);
  }
  return out;
}

// A list of signed 64-bit integers; empty for an absent or null argument.
std::optional<std::vector<std::int64_t>> int64ListArg(const CallArgs& args, std::size_t i) {
  auto v = valueArg(args, i);
  if (!v) return std::nullopt;
  std::vector<std::int64_t> out;
  if (v->is_null()) return out;
  if (!v->is_array()) return std::nullopt;
  for (const auto& item : v->items()) {
    auto n = item.is_number() ? item.as_int64() : std::nullopt;
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// A list of objects (null entries allowed); an empty list for an absent or
// null argument.
std::optional<json::Value> objectListArg(const CallArgs& args, std::size_t i) {
  auto v = valueArg(args, i);
  if (!v) return std::nullopt;
  if (v->is_null()) return json::Value::array();
  if (!v->is_array()) return std::nullopt;
  for (const auto& item : v->items()) {
    if (!item.is_null() && !item.is_object()) return std::nullopt;
  }
  return v;
}

// Reads the arguments of one call in order; the first of the wrong shape
// rejects the call.
class ArgReader {
 public:
  explicit ArgReader(const CallArgs& args) : args_(args) {}
  std::string text() { return take(textArg(args_, next_), std::string()); }
  bool flag() { return take(boolArg(args_, next_), false); }
  std::int64_t int64() { return take(int64Arg(args_, next_), std::int64_t{0}); }
  std::vector<std::string> texts() { return take(textListArg(args_, next_), std::vector<std::string>()); }
  std::vector<std::int64_t> int64s() { return take(int64ListArg(args_, next_), std::vector<std::int64_t>()); }
  json::Value objects() { return take(objectListArg(args_, next_), json::Value::array()); }
  // The rejection of the first malformed argument, if any.
  std::optional<CallResult> failure() const {
    if (bad_) return badArgument(*bad_);
    return std::nullopt;
  }

 private:
  template <class T>
  T take(std::optional<T> v, T fallback) {
    std::size_t i = next_++;
    if (v) return std::move(*v);
    if (!bad_) bad_ = i;
    return fallback;
  }
  const CallArgs& args_;
  std::size_t next_ = 0;
  std::optional<std::size_t> bad_;
};

// --- channel creation --------------------------------------------------------

struct ChannelCreateRequest {
  std::string guildID;
  std::string name;
  std::string type;
  std::string topic;
  bool isPrivate = false;
  std::string categoryID;
  std::string categoryName;
  std::vector<std::string> privateUserIDs;
  std::vector<std::int64_t> privateRoleIDs;
  std::string color;
  bool inheritCategoryPermissions = false;
  bool inheritCategoryColor = false;
};

// Creates the category a new channel goes into. Either the category's ID
// (the envelope empty) or the envelope that ends the channel creation.
struct CategoryOutcome {
  std::string id;
  ObjectEnvelope stop;
};

CategoryOutcome createCategoryForChannel(App& app, std::string_view guildID, std::string_view categoryName,
                                         const ChannelCreateRequest& req) {
  json::Value body = json::Value::object({{"name", json::Value(categoryName)}, {"type", json::Value("category")}});
  if (req.inheritCategoryColor) {
    if (auto color = tessik::normalizeChannelColorValue(req.color)) body.set("channel_color", json::Value(*color));
  }
  ObjectEnvelope created = runRow(app, tessik::CreateGuildChannel, {std::string(guildID), Body{std::move(body)}});
  if (!created) return {{}, tessik::refusedEnvelope<Payload::kObject>(0, "failed to create category")};
  if (!created->error.empty()) return {{}, std::move(created)};
  std::string id = tessik::extractChannelIDString(created->response);
  if (id.empty()) {
    // The category stays: nothing is rolled back.
    created->error = "created category missing channel_id";
    return {{}, std::move(created)};
  }
  return {std::move(id), std::nullopt};
}

ObjectEnvelope createGuildChannelWithAllOptions(App& app, const ChannelCreateRequest& req) {
  for (const auto& id : req.privateUserIDs) {
    if (identity::Int(id).err) {
      return tessik::refusedEnvelope<Payload::kObject>(400, "Invalid private channel user ID");
    }
  }
  const std::string type = tessik::normalizeChannelType(req.type);
  const std::string guildID(text::trim(req.guildID));
  const std::string_view categoryID = text::trim(req.categoryID);
  const std::string_view categoryName = text::trim(req.categoryName);

  json::Value body = json::Value::object({{"name", json::Value(text::trim(req.name))},
                                          {"type", json::Value(type)},
                                          {"is_private", json::Value(req.isPrivate)}});
  if (auto color = tessik::normalizeChannelColorValue(req.color)) body.set("channel_color", json::Value(*color));

  if (type != "category") {
    body.set("inherit_category_permissions", json::Value(req.inheritCategoryPermissions));
    body.set("inherit_category_color", json::Value(req.inheritCategoryColor));
    if (std::string_view topic = text::trim(req.topic); !topic.empty()) body.set("topic", json::Value(topic));
    if (!categoryID.empty()) {
      body.set("category_id", tessik::normalizeSnowflakeIDValue(categoryID));
    } else if (!categoryName.empty() && !text::equal_fold(categoryName, "general")) {
      CategoryOutcome category = createCategoryForChannel(app, guildID, categoryName, req);
      if (category.id.empty()) return std::move(category.stop);
      body.set("category_id", tessik::normalizeSnowflakeIDValue(category.id));
    }
    if (req.isPrivate) {
      if (!req.privateUserIDs.empty()) {
        json::Value users = json::Value::array();
        for (const auto& id : req.privateUserIDs) users.push_back(json::Value(id));
        body.set("private_user_ids", std::move(users));
      }
      std::vector<std::int64_t> roles;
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
  return runRow(app, tessik::CreateGuildChannel, {guildID, Body{std::move(body)}});
}

// Reads the arguments every creation variant shares, then the extras of the
// longer ones.
CallResult createChannelCall(App& app, const CallArgs& args, bool privateAccess, bool extended) {
  ArgReader in(args);
  ChannelCreateRequest req;
  req.guildID = in.text();
  req.name = in.text();
  req.type = in.text();
  req.topic = in.text();
  req.isPrivate = in.flag();
  req.categoryID = in.text();
  req.categoryName = in.text();
  if (privateAccess) {
    req.privateUserIDs = in.texts();
    req.privateRoleIDs = in.int64s();
  }
  if (extended) {
    req.color = in.text();
    req.inheritCategoryPermissions = in.flag();
    req.inheritCategoryColor = in.flag();
  }
  if (auto bad = in.failure()) return *bad;
  return envelopeResult(createGuildChannelWithAllOptions(app, req));
}

// --- update and placement -------------------------------------------------------

CallResult updateChannelCall(App& app, const CallArgs& args, bool extended) {
  ArgReader in(args);
  const std::string guildID = in.text();
  const std::string channelID = in.text();
  const std::string name = in.text();
  const std::string type = tessik::normalizeChannelType(in.text());
  const std::string topic = in.text();
  const bool isPrivate = in.flag();
  const std::string categoryID = in.text();
  const bool clearCategory = in.flag();
  std::string color;
  bool inheritPermissions = false;
  bool inheritColor = false;
  if (extended) {
    color = in.text();
    inheritPermissions = in.flag();
    inheritColor = in.flag();
  }
  if (auto bad = in.failure()) return *bad;

  json::Value body = json::Value::object({{"name", json::Value(text::trim(name))},
                                          {"type", json::Value(type)},
                                          {"is_private", json::Value(isPrivate)}});
  if (auto c = tessik::normalizeChannelColorValue(color)) body.set("channel_color", json::Value(*c));
  if (type != "category") {
    body.set("inherit_category_permissions", json::Value(inheritPermissions));
    body.set("inherit_category_color", json::Value(inheritColor));
    if (std::string_view t = text::trim(topic); !t.empty()) body.set("topic", json::Value(t));
    if (clearCategory) {
      body.set("category_id", json::Value(nullptr));
    } else if (!text::trim(categoryID).empty()) {
      body.set("category_id", tessik::normalizeSnowflakeIDValue(categoryID));
    }
  }
  return envelopeResult(runRow(app, tessik::UpdateGuildChannel,
                               {std::string(text::trim(guildID)), std::string(text::trim(channelID)),
                                Body{std::move(body)}}));
}

CallResult placementCall(App& app, const CallArgs& args) {
  ArgReader in(args);
  const std::string guildID = in.text();
  const std::string channelID = in.text();
  const std::string categoryID = in.text();
  const bool clearCategory = in.flag();
  const std::int64_t position = in.int64();
  if (auto bad = in.failure()) return *bad;

  json::Value body = json::Value::object();
  if (clearCategory) {
    body.set("category_id", json::Value(nullptr));
  } else if (!text::trim(categoryID).empty()) {
    body.set("category_id", tessik::normalizeSnowflakeIDValue(categoryID));
  }
  if (position > 0) body.set("position", json::Value(position));
  if (body.empty()) {
    return envelopeResult(ObjectEnvelope(tessik::refusedEnvelope<Payload::kObject>(0, "no placement fields to update")));
  }
  return envelopeResult(runRow(app, tessik::UpdateGuildChannel,
                               {std::string(text::trim(guildID)), std::string(text::trim(channelID)),
                                Body{std::move(body)}}));
}

// --- reorder and delete ---------------------------------------------------------

CallResult reorderCall(App& app, const CallArgs& args) {
  ArgReader in(args);
  const std::string guildID = in.text();
  const json::Value items = in.objects();
  if (auto bad = in.failure()) return *bad;

  using BoolEnvelope = std::optional<tessik::BoolResponse>;
  json::Value kept = tessik::normalizeReorderItems(items);
  if (kept.empty()) {
    return envelopeResult(BoolEnvelope(tessik::refusedEnvelope<Payload::kBool>(0, "no reorder items to update")));
  }
  net::Client* client = chatAPIClient();
  if (!client) {
    return envelopeResult(BoolEnvelope(tessik::refusedEnvelope<Payload::kBool>(0, "chat service unavailable")));
  }
  std::string token = app.GetAccessToken();
  auto r = tessik::ReorderGuildChannels(app.context(), *client, app.chatServiceBaseURL(), token,
                                        {std::string(text::trim(guildID)),
                                         Body{json::Value::object({{"items", std::move(kept)}})}});
  // Any failure, answered or not, is reported without the service's status.
  if (r.err) return envelopeResult(BoolEnvelope(tessik::refusedEnvelope<Payload::kBool>(0, r.err.message())));
  return envelopeResult(BoolEnvelope(std::move(r.envelope)));
}

CallResult deleteWithOptionsCall(App& app, const CallArgs& args) {
  ArgReader in(args);
  const std::string guildID = in.text();
  const std::string channelID = in.text();
  const bool deleteChildren = in.flag();
  const bool includeFlag = in.flag();
  if (auto bad = in.failure()) return *bad;
  if (!includeFlag) return envelopeResult(runRow(app, tessik::DeleteGuildChannel, {guildID, channelID}));
  QueryValues query{{"delete_childs", deleteChildren ? "true" : "false"}};
  return envelopeResult(runRow(app, tessik::DeleteGuildChannelWithOptions, {guildID, channelID, std::move(query)}));
}

// --- permission overrides ---------------------------------------------------------

CallResult rolePresetCall(App& app, const CallArgs& args) {
  ArgReader in(args);
  const std::string channelID = in.text();
  const std::int64_t roleID = in.int64();
  tessik::RoleOverridePreset preset;
  preset.channelType = in.text();
  preset.channelIsPrivate = in.flag();
  preset.canView = in.flag();
  preset.canViewPrivate = in.flag();
  preset.canParticipate = in.flag();
  preset.blocked = in.flag();
  if (auto bad = in.failure()) return *bad;
  json::Value body = tessik::roleOverrideFromPreset(preset).body();
  return envelopeResult(runRow(app, tessik::UpsertChannelRolePermissionOverride, {channelID, roleID, Body{body}}));
}

CallResult roleByNamesCall(App& app, const CallArgs& args) {
  ArgReader in(args);
  const std::string channelID = in.text();
  const std::int64_t roleID = in.int64();
  const bool isPrivate = in.flag();
  const std::vector<std::string> allowed = in.texts();
  const std::vector<std::string> denied = in.texts();
  if (auto bad = in.failure()) return *bad;
  json::Value body = tessik::normalizeChannelOverridePermissionPayload(isPrivate, allowed, denied).body();
  return envelopeResult(runRow(app, tessik::UpsertChannelRolePermissionOverride, {channelID, roleID, Body{body}}));
}

CallResult userByNamesCall(App& app, const CallArgs& args) {
  ArgReader in(args);
  const std::string channelID = in.text();
  const std::string userID = in.text();
  const bool isPrivate = in.flag();
  const std::vector<std::string> allowed = in.texts();
  const std::vector<std::string> denied = in.texts();
  if (auto bad = in.failure()) return *bad;
  json::Value body = tessik::normalizeChannelOverridePermissionPayload(isPrivate, allowed, denied).body();
  // The row refuses a user ID that is no account ID before anything is sent.
  return envelopeResult(runRow(app, tessik::UpsertChannelUserPermissionOverride, {channelID, userID, Body{body}}));
}

constexpr BoundOperation<App> kChannelOperations[] = {
    {"CreateGuildChannelWithOptions",
     [](App& a, const CallArgs& args) { return createChannelCall(a, args, false, false); }},
    {"CreateGuildChannelWithPrivateAccess",
     [](App& a, const CallArgs& args) { return createChannelCall(a, args, true, false); }},
    {"CreateGuildChannelWithExtendedOptions",
     [](App& a, const CallArgs& args) { return createChannelCall(a, args, true, true); }},
    {"UpdateGuildChannelWithOptions", [](App& a, const CallArgs& args) { return updateChannelCall(a, args, false); }},
    {"UpdateGuildChannelWithExtendedOptions",
     [](App& a, const CallArgs& args) { return updateChannelCall(a, args, true); }},
    {"UpdateGuildChannelPlacement", [](App& a, const CallArgs& args) { return placementCall(a, args); }},
    {"ReorderGuildChannels", [](App& a, const CallArgs& args) { return reorderCall(a, args); }},
    {"DeleteGuildChannelByIDWithOptions", [](App& a, const CallArgs& args) { return deleteWithOptionsCall(a, args); }},
    {"UpsertChannelRolePermissionOverrideWithOptions",
     [](App& a, const CallArgs& args) { return rolePresetCall(a, args); }},
    {"UpsertChannelRolePermissionOverrideByNames",
     [](App& a, const CallArgs& args) { return roleByNamesCall(a, args); }},
    {"UpsertChannelUserPermissionOverrideByNames",
     [](App& a, const CallArgs& args) { return userByNamesCall(a, args); }},
};

}  // namespace

void registerChannelOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app, kChannelOperations, bindings);
}

}  // namespace tv::app
