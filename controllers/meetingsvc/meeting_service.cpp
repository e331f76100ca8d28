#include "controllers/meetingsvc/meeting_service.h"

#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "internal/net/http.h"
#include "internal/userid/userid.h"

namespace tv::meetingsvc {
namespace {

// An outcome without a reply value.
rows::Outcome failed(std::int64_t status, std::string text) {
  return rows::answeredFailure(status, std::move(text), std::nullopt);
}

// Every account ID of the reply in its one form; a reply whose forms
// disagree is the service's fault, answered as a bad gateway.
void normalise(rows::Outcome& out) {
  if (out.responseLeftOut) return;
  identity::EventResult normalised = identity::Event(rows::statusEnvelope(out));
  const json::Value* response = normalised.err ? nullptr : normalised.payload.get("response");
  if (!response) {
    out = failed(502, std::string(kInvalidIdentity));
    return;
  }
  out.response = *response;
}

}  // namespace

std::optional<rows::Outcome> meetingRequest(const rows::Exchange& x, net::Request& out) {
  if (Error err = rows::buildRequest(x.row, x.request, out)) return failed(500, err.message());
  return std::nullopt;
}

rows::Outcome meetingUnsent(const rows::Exchange&, const Error& err) { return failed(502, err.message()); }

rows::Outcome meetingRead(const rows::Exchange&, net::Response& reply) {
  // A body that cannot be read whole (cut short, still arriving at the
  // deadline or the cancel, longer than the client's bound) is no answer of
  // the service: what was read of it is never passed on.
  std::string body;
  Error readErr = reply.read_all(body);
  if (readErr) return failed(502, readErr.message());
  rows::Outcome out;
  out.answered = true;
  out.status = reply.status;
  out.responseLeftOut = true;
  if (body.empty()) return out;
  json::Value decoded;
  if (userid::Decode(body, decoded)) {
    out.error = std::move(body);
    return out;
  }
  out.response = std::move(decoded);
  out.responseLeftOut = false;
  normalise(out);
  return out;
}

rows::Outcome meetingRefusal(const rows::OperationRow&, std::int64_t status, std::string message) {
  return failed(status, std::move(message));
}

rows::WrittenOutcome meetingWrite(const rows::Outcome& out) {
  rows::WrittenOutcome written;
  written.json.clear();
  if (Error err = json::encode(rows::statusEnvelope(out), written.json)) {
    written.json = "null";
    written.unwritable = err;
  }
  return written;
}

}  // namespace tv::meetingsvc
