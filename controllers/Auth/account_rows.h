#pragma once
// The account service as rows see it: its envelope (Response with the
// error metadata, response.h) and error style as a codec, and its
// descriptor.
//
//  - A reply with an accepted status (any 2xx when the row lists none):
//    `response` is the decoded body (null for 204 or a blank body). A body
//    that is not one JSON value gives 502 "AUTH_INVALID_RESPONSE".
//  - Any other status: the credential style (fillCredentialError): the
//    status's own text, the reply's code, request ID, field errors and
//    retry time.
//  - No reply: status 0, "AUTH_NETWORK_ERROR" and the network text.
#include <cstdint>
#include <string>

#include "controllers/Auth/response.h"
#include "controllers/rows/service.h"

namespace tv::auth {

// The account envelope as a row outcome: its metadata members in `meta`.
rows::Outcome accountOutcome(const Response<json::Value>& env);
// The account envelope's wire form ({metadata..., status_code, error,
// response}), shared by every codec built on that envelope.
rows::WrittenOutcome writeAccountEnvelope(const rows::Outcome& out);
// Whether a row takes `status` as success (any 2xx when it lists none).
bool acceptedStatus(const rows::OperationRow& row, int status);

rows::Outcome accountExchange(const rows::Exchange& x);
rows::Outcome accountRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// The shared API client, the bearer token sent when there is one.
inline constexpr rows::ServiceDescriptor kAccountService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent,
    "authentication required", {}, rows::EnvelopeCodec{&accountExchange, &accountRefusal, &writeAccountEnvelope}};

}  // namespace tv::auth
