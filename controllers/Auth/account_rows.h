#pragma once
// The account service as rows see it: its envelope (status, error and
// response beside the error metadata of response.h) and error style as a
// codec, and its descriptor.
//
//  - A reply with an accepted status (any 2xx when the row lists none):
//    `response` is the decoded body (null for 204 or a blank body). A body
//    that is not one JSON value gives 502 "AUTH_INVALID_RESPONSE".
//  - Any other status: the credential style (fillCredentialError): the
//    status's own text, the reply's code, request ID, field errors and
//    retry time.
//  - No reply: status 0, "AUTH_NETWORK_ERROR" and the network text.
#include <cstdint>
#include <optional>
#include <string>

#include "controllers/Auth/response.h"
#include "controllers/rows/service.h"

namespace tv::auth {

// The account envelope as a row outcome: the metadata members that are set
// in `meta`; a non-empty error is also the call's.
rows::Outcome accountOutcome(std::int64_t status, std::string error, json::Value response,
                             const AuthErrorMetadata& meta = {});
// The account envelope's wire form, shared by every codec built on that
// envelope: the metadata members of `meta` that are there, in the order
// code, request_id, field_errors, retry_after_seconds, verified_account,
// signup_account_deleted, then status_code, error and response.
rows::WrittenOutcome writeAccountEnvelope(const rows::Outcome& out);
// Sets the envelope's "code" member.
void setEnvelopeCode(rows::Outcome& out, std::string_view code);
// Whether a row takes `status` as success (any 2xx when it lists none).
bool acceptedStatus(const rows::OperationRow& row, int status);

// The codec's steps: the request, no reply, and the reply.
std::optional<rows::Outcome> accountRequest(const rows::Exchange& x, net::Request& request);
rows::Outcome accountUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome accountRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome accountRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// The shared API client, the bearer token sent when there is one.
inline constexpr rows::ServiceDescriptor kAccountService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent,
    "authentication required", {},
    rows::EnvelopeCodec{.request = &accountRequest,
                        .unsent = &accountUnsent,
                        .read = &accountRead,
                        .refusal = &accountRefusal,
                        .write = &writeAccountEnvelope}};

}  // namespace tv::auth
