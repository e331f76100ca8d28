#pragma once
// The staged guild image operations of the chat service: create an upload,
// ask its status, cancel or complete it, or remove the current icon or
// banner. Each action is a row that accepts every status and sends the
// caller's payload as its body (null when absent); GuildImageRoute checks
// the IDs and the kind and picks the action's row and arguments.
#include <string>
#include <string_view>
#include <vector>

#include "controllers/tessik/operations.h"

namespace tv::tessik {

struct GuildImageRouteResult {
  const OperationRow* row = nullptr;
  std::vector<ArgValue> args;  // the row's arguments but the body, which comes last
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

}  // namespace tv::tessik
