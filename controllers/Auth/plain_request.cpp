/*
 * Carries out the steps of the plain account codec. plainRequest checks a present body against the
 * row's body record, builds the request and adds the JSON and device headers. plainRead compares
 * the reply's status with the row's one success status, then answers true for a truth-value row or
 * decodes the payload through readPayload. plainUnsent and plainRefusal only report their error.
 * Each failure path goes through logged, which prints the error's message and stores the error in
 * the outcome.
 */
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/plain_request.h"

#include <optional>

#include "controllers/Auth/device.h"
#include "controllers/Auth/response.h"
#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::auth {
namespace {

// The error's text alone: no body, URL parameter or header value is added.
rows::Outcome logged(rows::Outcome out, const Error& err) {
  text::log_print(err.message());
  out.err = err;
  return out;
}
rows::Outcome logged(const Error& err) {
  rows::Outcome none;
  return logged(std::move(none), err);
}

}  // namespace

Error readPayload(const rows::OperationRow& row, net::Response& reply, json::Value& payload, std::size_t limit) {
  std::string text;
  Error err = reply.read_all(text, limit);
  // The reply is closed right after reading, even when the read failed, so no path below leaves it
  // open.
  reply.close();
  json::Value decoded;
  // Two stages: the text becomes a generic JSON value first, and only then does the row's payload
  // decoder turn it into the row's record or list.
  if (!err) err = identity::Decode(text, decoded);
  if (!err) err = row.payload.decode(decoded, payload);
  return err;
}

std::optional<rows::Outcome> plainRequest(const rows::Exchange& x, net::Request& request) {
  const rows::OperationRow& row = x.row;
  std::optional<json::Value> body = x.request.body;
  // Checked only when a body came in and the row has a body record; the record may rewrite *body,
  // and a body it cannot read ends the call as rejected before any request is built.
  if (body && row.body) {
    if (Error err = row.body(*body)) {
      rows::Outcome rejected;
      rejected.rejected = err;
      return rejected;
    }
  }
  // The copy takes the possibly rewritten body, so the request is built from the record's form of
  // it.
  rows::PreparedRequest prepared = x.request;
  prepared.body = std::move(body);
  if (Error err = rows::buildRequest(row, prepared, request)) return logged(err);
  request.headers.set("Content-Type", "application/json");
  if (row.deviceHeaders) setClientMetadataHeaders(&request);
  // No outcome means the request is ready to send; a returned outcome ends the call here.
  return std::nullopt;
}

rows::Outcome plainUnsent(const rows::Exchange&, const Error& err) { return logged(err); }

rows::Outcome plainRead(const rows::Exchange& x, net::Response& reply) {
  const rows::OperationRow& row = x.row;
  const std::int64_t status = reply.status;
  // Only the first expected status counts: a row expecting 204 that gets 200 takes this failure
  // path.
  if (status != row.expected[0]) {
    return logged(accountOutcome(status, "", row.payload.empty()), Error(rows::failureText(row, status)));
  }
  // A null decoder marks a truth-value row, which answers true without reading the body.
  if (row.payload.decode == nullptr) return accountOutcome(status, "", json::Value(true));
  json::Value payload;
  // A read or decode failure keeps the success status, puts the message into the envelope's error
  // and returns the empty payload.
  if (Error err = readPayload(row, reply, payload)) {
    return logged(accountOutcome(status, err.message(), row.payload.empty()), err);
  }
  return accountOutcome(status, "", std::move(payload));
}

rows::Outcome plainRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  return logged(accountOutcome(status, message, row.payload.empty()), Error(message));
}

}  // namespace tv::auth
