#pragma once
// The channels of a guild: the chat-service calls that list, create, update,
// reorder and delete them, and the rules by which the program writes the
// bodies it builds itself (IDs, colours, types, reorder items).
//
// Every call takes the request context, the HTTP client, the chat-service
// base URL and the bearer token first, and goes through the request core:
// each ID is escaped as one path segment, and an empty, "." or ".." ID is
// refused with a 400 envelope before anything is sent. The boolean calls
// answer true exactly when they return without error.
#include <optional>
#include <string>
#include <string_view>

#include "controllers/tessik/request.h"
#include "internal/core/context.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::tessik {

using ListResult = Result<Payload::kObjectList>;
using ObjectResult = Result<Payload::kObject>;
using BoolResult = Result<Payload::kBool>;

// --- calls -------------------------------------------------------------------

// GET {base}/api/v1/guilds/{guild}/channels, 200.
ListResult ListGuildChannels(const Context& ctx, net::Client& client, std::string_view base, std::string_view token,
                             std::string_view guildID);
// POST {base}/api/v1/guilds/{guild}/channels with `body`, 201.
ObjectResult CreateGuildChannel(const Context& ctx, net::Client& client, std::string_view base,
                                std::string_view token, std::string_view guildID, const json::Value& body);
// PATCH {base}/api/v1/guilds/{guild}/channels/{channel} with `body`, 200.
ObjectResult UpdateGuildChannel(const Context& ctx, net::Client& client, std::string_view base,
                                std::string_view token, std::string_view guildID, std::string_view channelID,
                                const json::Value& body);
// POST {base}/api/v1/guilds/{guild}/channels/reorder with `body`, 204.
BoolResult ReorderGuildChannels(const Context& ctx, net::Client& client, std::string_view base,
                                std::string_view token, std::string_view guildID, const json::Value& body);
// DELETE {base}/api/v1/guilds/{guild}/channels/{channel}, 204.
BoolResult DeleteGuildChannel(const Context& ctx, net::Client& client, std::string_view base, std::string_view token,
                              std::string_view guildID, std::string_view channelID);
// The same with the query parameter delete_childs ("true" or "false") when
// `deleteChildren` is given.
BoolResult DeleteGuildChannelWithOptions(const Context& ctx, net::Client& client, std::string_view base,
                                         std::string_view token, std::string_view guildID,
                                         std::string_view channelID, std::optional<bool> deleteChildren);

// --- body rules --------------------------------------------------------------

// A category or channel ID for a body: the trimmed text as a JSON integer
// when it reads as a signed 64-bit decimal (sign and leading zeros allowed)
// above 0, else the trimmed text ("" for a blank one).
json::Value normalizeSnowflakeIDValue(std::string_view id);

// "#" and six hexadecimal digits, lower-cased; nothing for anything else.
std::optional<std::string> normalizeChannelColorValue(std::string_view color);

// The channel type as sent: trimmed, lower-cased, "text" when blank.
std::string normalizeChannelType(std::string_view type);

// The ID of a channel record the service returned: the first of
// "channel_id_str", "channel_id", "id" whose value, as trimmed text, is not
// empty. A text counts as itself, a number as its decimal text, a truth
// value as "true" or "false"; null, lists and objects count as empty.
std::string extractChannelIDString(const json::Value& channel);

// The reorder items kept from what the front end sent: objects with a
// non-blank "channel_id" and a "position" above 0 (an integer as it is, a
// fraction cut towards zero, a text read as a decimal integer), each written
// as {"channel_id": ID value rule, "position": integer}. An empty array when
// none is kept.
json::Value normalizeReorderItems(const json::Value& items);

}  // namespace tv::tessik
