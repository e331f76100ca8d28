#pragma once
// The subscription service's request core: its result envelope, the one
// request routine and the envelope codec and descriptor its rows name.
//
// The envelope always comes back (also beside an error) and the front end
// receives it unchanged: `status_code` and `error` always, `response` (the
// decoded reply with exact numbers, or its trimmed text when it is not one
// JSON value) when the reply had a body, `code` (the reply object's own
// "code" text), `request_id` (the "X-Request-ID" header), `source` and
// `service_origin` when set.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/identity/account_ids.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::billing {

struct Response {
  std::int64_t StatusCode = 0;         // "status_code": 0 when no reply arrived
  std::string Error;                   // "error"
  std::optional<json::Value> Response;  // "response": left out when absent
  std::string Code;                    // "code"
  std::string RequestID;               // "request_id"
  std::string Source;                  // "source"
  std::string ServiceOrigin;           // "service_origin"

  // Every account ID inside `response` in its wire form; a form that
  // cannot be made fails the whole envelope.
  identity::MarshalResult marshal() const;
};

// Replies are read up to this many bytes; the rest is left unread.
inline constexpr std::size_t kMaxReplyBytes = 4194304;

struct Result {
  Response envelope;
  Error err;  // empty exactly when a 2xx reply came and its body was read
};

// One call. `body` none sends no body; an empty `idempotencyKey` sends no
// key. The token is sent trimmed when it is not blank.
Result Request(const Context& ctx, net::Client& client, std::string_view method, std::string_view url,
               std::string_view token, const std::optional<json::Value>& body, std::string_view idempotencyKey);

// Request as the program's operations and rows send it: a failure that came
// before any reply message (encoding, transport, reading) also puts its text
// into `error`; a refused reply keeps its own message there.
Result Send(const Context& ctx, net::Client& client, std::string_view method, std::string_view url,
            std::string_view token, const std::optional<json::Value>& body, std::string_view idempotencyKey);

// The message of a refused reply: the first of "details", "detail",
// "error", "message" of a reply object whose default text form (trimmed) is
// neither empty nor "<nil>"; the status line otherwise.
std::string errorMessage(const std::optional<json::Value>& reply, std::string_view statusLine);

// The subscription service as rows see it.
rows::Outcome subscriptionExchange(const rows::Exchange& x);
rows::Outcome subscriptionRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);
rows::WrittenOutcome subscriptionWrite(const rows::Outcome& out);

// The shared API client; a call other than GET goes through a copy with a
// 35 s overall timeout. The bearer token is required (a signed-out call is
// refused with 401 "authentication required", nothing sent); a row that
// needs no sign-in is a no-bearer row and sends no token at all.
inline constexpr rows::ServiceDescriptor kSubscriptionService{
    "subscription",
    rows::BaseURL::kSubscriptionService,
    rows::ClientKind::kAPI,
    rows::Bearer::kRequired,
    "authentication required",
    rows::TimeoutCopy{std::chrono::seconds(35), true},
    rows::EnvelopeCodec{&subscriptionExchange, &subscriptionRefusal, &subscriptionWrite}};

}  // namespace tv::billing
