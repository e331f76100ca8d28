#pragma once
// The staged guild image operations of the chat service: create an upload,
// ask its status, cancel or complete it, or remove the current icon or
// banner. One route table turns (guild, action, operation, kind) into the
// method and path; the call itself is a doJSON that accepts every status.
#include <optional>
#include <string>
#include <string_view>

#include "controllers/tessik/request.h"

namespace tv::tessik {

struct GuildImageRouteResult {
  std::string method;
  std::string path;  // below the base URL, IDs escaped as path segments
  Error err;         // "invalid guild ID", "invalid image kind", ...
};

// Checks, in this order and without trimming: the guild ID is a UUID, the
// kind is exactly "icon" or "banner" (for every action), the action is one
// of create, status, cancel, complete and remove, and the operation ID of
// status, cancel and complete is a UUID.
GuildImageRouteResult GuildImageRoute(std::string_view guildID, std::string_view action,
                                      std::string_view operationID, std::string_view kind);

// Routes and sends the call with `payload` as body (absent sends null) and
// every status accepted. A routing refusal is returned with no envelope.
Result<Shape::kObject> GuildImageOperation(const Context& ctx, net::Client& client, std::string_view baseURL,
                                             std::string_view token, std::string_view guildID,
                                             std::string_view action, std::string_view operationID,
                                             std::string_view kind, const json::Value* payload);

}  // namespace tv::tessik
