#pragma once
// Guild billing: one bound operation takes the name of a guild billing
// operation (its subscription, individual plans and seats, contributions,
// member requests, plan switches, add-ons, payment methods and history),
// and a table of rows of the subscription service, one for each name, says
// where it goes; the filters of the read operations move from the request
// object into the query. Also the rows of the user's own transactions.
#include <string>
#include <string_view>
#include <vector>

#include "controllers/rows/engine.h"
#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::billing {

// The row of a guild billing operation and its arguments in the row's order.
struct GuildBillingCall {
  const rows::OperationRow* row = nullptr;
  std::vector<rows::ArgValue> args;
  Error err;  // "resource ID is required", "invalid guild ID", "invalid resource ID",
              // "unsupported guild billing operation"
};

// The row of `operation` and its arguments: the guild and resource IDs, all
// three used as given (not trimmed; names compare exactly). A guild ID the
// path needs and any resource ID given must be UUIDs in one of the forms
// encoding::Uuid::parse accepts; the path carries them escaped as given, a
// resource ID also as the "before" cursor where the operation takes one. A
// read takes its filters from `request` (guildBillingReadQuery); every other
// method sends `request` as given (none: null). The key is sent trimmed when
// not blank, on a read too.
GuildBillingCall guildBillingCall(std::string_view guildID, std::string_view operation, std::string_view resourceID,
                                  const json::Value* request, std::string_view idempotencyKey);

// The query parameters a read operation takes from the request object:
// non-empty texts unchanged, and a number under "limit" as its shortest
// decimal text (1e+06 from a million up). Other operations take none.
rows::QueryValues guildBillingReadQuery(std::string_view operation, const json::Value* request);

// One of the user's own transactions ("payment" or "tro"), or its invoice:
// the row and the ID in its canonical form; "invalid transaction" for
// another kind or an ID that is no UUID (the nil UUID is one).
struct TransactionCall {
  const rows::OperationRow* row = nullptr;
  std::string id;
  Error err;
};
TransactionCall transactionCall(std::string_view kind, std::string_view transactionID, bool invoice);

}  // namespace tv::billing
