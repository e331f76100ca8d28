#pragma once
// Runs a row (row.h) against its service (service.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::rows {

using QueryValues = std::map<std::string, std::string>;

// A body object argument.
struct Body {
  json::Value value;
};

// One argument value of the page, in row order (kSignedInUser takes none):
// a text (text kinds, kUserID), an integer (kInteger, or kUserID from the
// program), a truth value, query values or a Body. Trailing query objects
// and idempotency keys may be left out.
using ArgValue = std::variant<std::string, std::int64_t, bool, QueryValues, Body>;

// What the engine needs of its caller for one call.
struct RowCall {
  const Context& ctx;
  std::shared_ptr<net::Client> client;  // the service's client; null: no envelope
  std::string_view base;         // the service's base URL
  std::string_view token;        // the bearer token; empty when signed out
  std::int64_t signedInUser = 0;  // 0 when signed out
  std::span<const ArgValue> args;
  // Where set, the token comes from here instead, asked for only when the
  // call is about to be sent (first, under a required bearer rule, whose
  // refusal of a signed-out call comes before any other).
  std::function<std::string()> tokenSource{};
  // Where set, the signed-in user's ID comes from here instead, asked for
  // only when a row that names the user is about to be sent.
  std::function<std::int64_t()> userSource{};
};

// A client the caller keeps alive for the whole call, as a RowCall holds it.
inline std::shared_ptr<net::Client> borrowed(net::Client& client) { return {std::shared_ptr<void>(), &client}; }

// The URL, body, key and authorization a row makes of its arguments, or
// why it refuses them.
struct Prepared {
  PreparedRequest request;
  Error refused;  // a local 400 (or 401): nothing is sent
  std::int64_t refusedStatus = 400;
  // No envelope: argument values that do not fit the row (the caller's
  // mistake) or a query that cannot be added to the URL.
  Error failed;
};
Prepared prepare(const OperationRow& row, const RowCall& call);

struct UrlResult {
  std::string url;
  Error err;
};
// Sets each entry with a non-empty value as the key's only value, and each
// entry of `kept` whatever its value, and writes the whole query back
// form-encoded with keys in order. Without entries the URL comes back
// untouched, unparsed.
UrlResult addQueryParams(std::string_view url, const QueryValues* params, const QueryValues* kept = nullptr);

// An idempotency key with a line break in it is refused before anything is
// sent (it would end the header); none otherwise.
Error checkIdempotencyKey(std::string_view key);

// The one way a row is run, for bindings and code alike: the bearer rule,
// the arguments, the timeout copy and the service's codec. No client, or
// values that do not fit the row, give no envelope (the outcome's error says
// why); a local refusal gives the service's refusal with the refusal as error.
Outcome run(const OperationRow& row, const RowCall& call);

// The client a call of `row` goes through: `client`, or its copy with the
// descriptor's timeout. The same for a call of the service that is no row.
std::shared_ptr<net::Client> clientFor(const OperationRow& row, std::shared_ptr<net::Client> client);
std::shared_ptr<net::Client> clientFor(const ServiceDescriptor& service, std::string_view method,
                                       std::shared_ptr<net::Client> client);

// A row of a constant list by name, found when the program is compiled.
template <std::size_t N>
consteval const OperationRow& named(const OperationRow (&list)[N], std::string_view name) {
  for (const OperationRow& r : list) {
    if (r.name == name) return r;
  }
  throw "no row of that name";
}

}  // namespace tv::rows
