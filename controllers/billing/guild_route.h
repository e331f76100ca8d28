#pragma once
// Guild billing: one table routes every named operation of a guild's
// billing (its subscription, individual plans and seats, contributions,
// member requests, plan switches, add-ons, payment methods and history) to a
// method and path of the subscription service, and the filters of the read
// operations move from the request object into the query.
#include <string>
#include <string_view>

#include "controllers/rows/engine.h"
#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::billing {

struct GuildBillingRoute {
  std::string method;
  std::string path;  // below the service's base URL, with the "before" cursor where the operation takes one
  Error err;         // "resource ID is required", "invalid guild ID", "invalid resource ID",
                     // "unsupported guild billing operation"
};

// The method and path of `operation` for the guild and resource IDs, all
// three used as given (not trimmed; names compare exactly). A guild ID the
// path needs and any resource ID given must be UUIDs in one of the forms
// encoding::Uuid::parse accepts; the path carries them escaped as given.
GuildBillingRoute guildBillingRoute(std::string_view guildID, std::string_view operation,
                                    std::string_view resourceID);

// The query parameters a read operation takes from the request object:
// non-empty texts unchanged, and a number under "limit" as its shortest
// decimal text (1e+06 from a million up). Other operations take none.
rows::QueryValues guildBillingReadQuery(std::string_view operation, const json::Value* request);

// The path of one of the user's own transactions ("payment" or "tro"), the
// ID in its canonical form; "invalid transaction" for another kind or an ID
// that is no UUID (the nil UUID is one).
struct TransactionPath {
  std::string path;
  Error err;
};
TransactionPath transactionDetailPath(std::string_view kind, std::string_view transactionID);

}  // namespace tv::billing
