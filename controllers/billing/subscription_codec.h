#pragma once
// The subscription service's wire form: the envelope codec its rows name,
// and the descriptors of the services whose calls answer in it.
//
// The envelope always comes back (also beside an error) and the front end
// receives it unchanged: `status_code` and `error` always, `response` (the
// decoded reply with exact numbers, or its trimmed text when it is not one
// JSON value) when the reply had a body, `code` (the reply object's own
// "code" text), `request_id` (the "X-Request-ID" header), `source` and
// `service_origin` when set. Every account ID inside `response` is written in
// its wire form; a form that cannot be made fails the whole envelope.
//
// A call that got no reply message (encoding, transport, reading) answers
// status 0 with the failure's text as `error`; a refused reply keeps the
// service's message there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/rows/service.h"

namespace tv::billing {

// Replies are read up to this many bytes; the rest is left unread.
inline constexpr std::size_t kMaxReplyBytes = 4194304;

std::optional<rows::Outcome> subscriptionRequest(const rows::Exchange& x, net::Request& out);
rows::Outcome subscriptionUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome subscriptionRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome subscriptionRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);
rows::WrittenOutcome subscriptionWrite(const rows::Outcome& out);

// The envelope's own texts ("code", "request_id", "source",
// "service_origin"): "" when unset; an empty one is not written.
std::string envelopeText(const rows::Outcome& out, std::string_view key);
void setEnvelopeText(rows::Outcome& out, std::string_view key, std::string value);

inline constexpr rows::EnvelopeCodec kSubscriptionCodec{.request = &subscriptionRequest,
                                                        .unsent = &subscriptionUnsent,
                                                        .read = &subscriptionRead,
                                                        .refusal = &subscriptionRefusal,
                                                        .write = &subscriptionWrite};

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
    kSubscriptionCodec};

// A call of the subscription service refused before it came to any row (an
// operation it does not know, one it no longer offers), as a row's local
// refusal is answered: no `response`.
rows::Outcome refusedCall(std::int64_t status, std::string message);

// The account service's employee administration (the employee's own access,
// roles, their holders, permissions and billing scopes) as the billing
// screens call it: the account service's base URL and lane, everything else
// as the subscription service's.
inline constexpr rows::ServiceDescriptor kEmployeeAdministration{
    "account",
    rows::BaseURL::kAccountService,
    rows::ClientKind::kAPI,
    rows::Bearer::kRequired,
    "authentication required",
    rows::TimeoutCopy{std::chrono::seconds(35), true},
    kSubscriptionCodec};

}  // namespace tv::billing
