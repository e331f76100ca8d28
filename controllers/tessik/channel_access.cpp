#include "controllers/tessik/channel_access.h"

#include <string>

namespace tv::tessik {
namespace {

const std::vector<int> k200{200};
const std::vector<int> k201{201};
const std::vector<int> k204{204};

BoolResult settle(BoolResult r) {
  if (r.envelope && !r.err) r.envelope->response = json::Value(true);
  return r;
}

}  // namespace

ListResult ListChannelPermissionOverrides(const Context& ctx, net::Client& client, std::string_view base,
                                          std::string_view token, std::string_view channelID) {
  return doJSONPath<Payload::kObjectList>(ctx, client, "GET", base, "%s/api/v1/channels/%s/permissions",
                                          {channelID}, token, std::nullopt, k200);
}

ObjectResult UpsertChannelRolePermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                                 std::string_view token, std::string_view channelID,
                                                 std::int64_t roleID, const json::Value& body) {
  const std::string role = std::to_string(roleID);
  return doJSONPath<Payload::kObject>(ctx, client, "PUT", base, "%s/api/v1/channels/%s/permissions/roles/%s",
                                      {channelID, role}, token, body, k200);
}

BoolResult DeleteChannelRolePermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                               std::string_view token, std::string_view channelID,
                                               std::int64_t roleID) {
  const std::string role = std::to_string(roleID);
  return settle(doJSONPath<Payload::kBool>(ctx, client, "DELETE", base,
                                           "%s/api/v1/channels/%s/permissions/roles/%s", {channelID, role}, token,
                                           std::nullopt, k204));
}

ObjectResult UpsertChannelUserPermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                                 std::string_view token, std::string_view channelID,
                                                 std::int64_t userID, const json::Value& body) {
  const std::string user = std::to_string(userID);
  return doJSONPath<Payload::kObject>(ctx, client, "PUT", base, "%s/api/v1/channels/%s/permissions/users/%s",
                                      {channelID, user}, token, body, k200);
}

BoolResult DeleteChannelUserPermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                               std::string_view token, std::string_view channelID,
                                               std::int64_t userID) {
  const std::string user = std::to_string(userID);
  return settle(doJSONPath<Payload::kBool>(ctx, client, "DELETE", base,
                                           "%s/api/v1/channels/%s/permissions/users/%s", {channelID, user}, token,
                                           std::nullopt, k204));
}

ObjectResult ListChannelAccessUsers(const Context& ctx, net::Client& client, std::string_view base,
                                    std::string_view token, std::string_view channelID) {
  return doJSONPath<Payload::kObject>(ctx, client, "GET", base, "%s/api/v1/channels/%s/access-users", {channelID},
                                      token, std::nullopt, k200);
}

ListResult ListPrivateChannelMembers(const Context& ctx, net::Client& client, std::string_view base,
                                     std::string_view token, std::string_view guildID, std::string_view channelID) {
  return doJSONPath<Payload::kObjectList>(ctx, client, "GET", base, "%s/api/v1/guilds/%s/channels/%s/members",
                                          {guildID, channelID}, token, std::nullopt, k200);
}

ObjectResult AddPrivateChannelMember(const Context& ctx, net::Client& client, std::string_view base,
                                     std::string_view token, std::string_view guildID, std::string_view channelID,
                                     std::int64_t userID) {
  const std::string user = std::to_string(userID);
  return doJSONPath<Payload::kObject>(ctx, client, "POST", base, "%s/api/v1/guilds/%s/channels/%s/members/%s",
                                      {guildID, channelID, user}, token, std::nullopt, k201);
}

BoolResult RemovePrivateChannelMember(const Context& ctx, net::Client& client, std::string_view base,
                                      std::string_view token, std::string_view guildID, std::string_view channelID,
                                      std::int64_t userID) {
  const std::string user = std::to_string(userID);
  return settle(doJSONPath<Payload::kBool>(ctx, client, "DELETE", base,
                                           "%s/api/v1/guilds/%s/channels/%s/members/%s",
                                           {guildID, channelID, user}, token, std::nullopt, k204));
}

}  // namespace tv::tessik
