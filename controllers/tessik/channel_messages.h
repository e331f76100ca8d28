#pragma once
// Channel messages over the chat service's REST interface: a page of a
// channel's history (guild-scoped, or by channel alone) and one message.
// Each ID becomes exactly one escaped path segment; "", "." and ".." are
// refused locally with a 400 envelope and nothing is sent.
#include <map>
#include <string>
#include <string_view>

#include "controllers/tessik/request.h"

namespace tv::tessik {

using QueryTable = std::map<std::string, std::string>;

// GET {base}/api/v1/guilds/{guild}/channels/{channel}/messages; 200; a list.
Result<Shape::kObjectList> ListChannelMessages(const Context& ctx, net::Client& client, std::string_view base,
                                                 std::string_view token, std::string_view guildID,
                                                 std::string_view channelID, const QueryTable* query);
// GET {base}/api/v1/channels/{channel}/messages; 200; a list.
Result<Shape::kObjectList> ListChannelMessagesByChannel(const Context& ctx, net::Client& client,
                                                          std::string_view base, std::string_view token,
                                                          std::string_view channelID, const QueryTable* query);
// GET {base}/api/v1/guilds/{guild}/channels/{channel}/messages/{message}; 200; one object.
Result<Shape::kObject> GetChannelMessageByID(const Context& ctx, net::Client& client, std::string_view base,
                                               std::string_view token, std::string_view guildID,
                                               std::string_view channelID, std::string_view messageID);

}  // namespace tv::tessik
