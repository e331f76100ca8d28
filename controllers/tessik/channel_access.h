#pragma once
// Channel permission overrides, private channel members and the users who
// can reach a channel: the chat-service calls. Role and user IDs are written
// into paths as decimal numbers; every other ID is escaped as one path
// segment, and an empty, "." or ".." ID is refused with a 400 envelope before
// anything is sent. The boolean calls answer true exactly when they return
// without error.
#include <cstdint>
#include <string_view>

#include "controllers/tessik/channels.h"

namespace tv::tessik {

// GET {base}/api/v1/channels/{channel}/permissions, 200.
ListResult ListChannelPermissionOverrides(const Context& ctx, net::Client& client, std::string_view base,
                                          std::string_view token, std::string_view channelID);
// PUT {base}/api/v1/channels/{channel}/permissions/roles/{role} with `body`, 200.
ObjectResult UpsertChannelRolePermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                                 std::string_view token, std::string_view channelID,
                                                 std::int64_t roleID, const json::Value& body);
// DELETE {base}/api/v1/channels/{channel}/permissions/roles/{role}, 204.
BoolResult DeleteChannelRolePermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                               std::string_view token, std::string_view channelID,
                                               std::int64_t roleID);
// PUT {base}/api/v1/channels/{channel}/permissions/users/{user} with `body`, 200.
ObjectResult UpsertChannelUserPermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                                 std::string_view token, std::string_view channelID,
                                                 std::int64_t userID, const json::Value& body);
// DELETE {base}/api/v1/channels/{channel}/permissions/users/{user}, 204.
BoolResult DeleteChannelUserPermissionOverride(const Context& ctx, net::Client& client, std::string_view base,
                                               std::string_view token, std::string_view channelID,
                                               std::int64_t userID);
// GET {base}/api/v1/channels/{channel}/access-users, 200.
ObjectResult ListChannelAccessUsers(const Context& ctx, net::Client& client, std::string_view base,
                                    std::string_view token, std::string_view channelID);
// GET {base}/api/v1/guilds/{guild}/channels/{channel}/members, 200.
ListResult ListPrivateChannelMembers(const Context& ctx, net::Client& client, std::string_view base,
                                     std::string_view token, std::string_view guildID, std::string_view channelID);
// POST {base}/api/v1/guilds/{guild}/channels/{channel}/members/{user}, 201.
ObjectResult AddPrivateChannelMember(const Context& ctx, net::Client& client, std::string_view base,
                                     std::string_view token, std::string_view guildID, std::string_view channelID,
                                     std::int64_t userID);
// DELETE {base}/api/v1/guilds/{guild}/channels/{channel}/members/{user}, 204.
BoolResult RemovePrivateChannelMember(const Context& ctx, net::Client& client, std::string_view base,
                                      std::string_view token, std::string_view guildID, std::string_view channelID,
                                      std::int64_t userID);

}  // namespace tv::tessik
