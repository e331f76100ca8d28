#pragma once
// The meeting service: meetings, their public pages and guest joins, the
// waiting room, moderators and participants, and the scheduling and
// collaboration records (calendar, recurrence, booking links, availability,
// notes, action items, prompts, speaking requests, decisions). The program
// keeps nothing of it: every operation is one request whose reply goes back
// to the page as {"status_code", "error", "response"}.
//
//  - The request could not be built (a body that is not one JSON value
//    included): 500 and the error's text, nothing sent. A transport failure
//    (connection, TLS, the client's timeout, a failed refresh inside the
//    client), and a reply body that cannot be read whole (cut short, still
//    arriving at the deadline or the cancel, longer than the client's
//    bound): 502 and its text.
//  - Otherwise the reply's status, whatever it is. A non-empty body that is
//    one JSON value is "response", its account IDs normalised; any other body
//    is "error" as text; an empty body sets neither. A reply whose account
//    IDs cannot be normalised is {502, kInvalidIdentity}.
//  - A local refusal (a path text "", "." or "..", a malformed account ID in
//    a waiting-room call) is {status_code, error}; "response" is left out
//    whenever no reply value came.
//
// Nothing here is logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::meetingsvc {

inline constexpr std::string_view kInvalidIdentity = "Invalid account identity in meeting response";

std::optional<rows::Outcome> meetingRequest(const rows::Exchange& x, net::Request& out);
rows::Outcome meetingUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome meetingRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome meetingRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);
rows::WrittenOutcome meetingWrite(const rows::Outcome& out);

// Its own lane, the shared API client; the signed-in user's token when there
// is one (a signed-out call goes without and gets the service's answer).
inline constexpr rows::ServiceDescriptor kMeetingService{
    "meeting",
    rows::BaseURL::kMeetingService,
    rows::ClientKind::kAPI,
    rows::Bearer::kWhenPresent,
    "",
    {},
    rows::EnvelopeCodec{.request = &meetingRequest,
                        .unsent = &meetingUnsent,
                        .read = &meetingRead,
                        .refusal = &meetingRefusal,
                        .write = &meetingWrite}};

}  // namespace tv::meetingsvc
