/*
 * Implements the subscription service's envelope codec for the rows layer. subscriptionRequest
 * builds the outgoing message; then either subscriptionUnsent turns a send failure into an outcome
 * or subscriptionRead turns the reply into one. The envelope's own texts live in the outcome's
 * meta record, set through setEnvelopeText and read back by envelopeText and by subscriptionWrite,
 * which adds them after the status envelope.
 */
#include "controllers/billing/subscription_codec.h"

#include <optional>

#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/value_text.h"
#include "internal/json/write.h"
#include "internal/text/text.h"

namespace tv::billing {
namespace {

constexpr std::string_view kEnvelopeTexts[] = {"code", "request_id", "source", "service_origin"};

// The message of a refused reply: the first of "details", "detail",
// "error", "message" of a reply object whose default text form (trimmed) is
// neither empty nor "<nil>"; the status line otherwise.
std::string errorMessage(const rows::Outcome& out, std::string_view statusLine) {
  // responseLeftOut, not the response value, tells whether a body arrived, so an outcome without
  // one is not searched for a message.
  if (!out.responseLeftOut && out.response.is_object()) {
    for (std::string_view key : {"details", "detail", "error", "message"}) {
      // The service's messages are read in Go's default text form.
      const std::string form = json::go_text(out.response.get(key));
      std::string_view trimmed = text::trim(form);
      if (!trimmed.empty() && trimmed != "<nil>") return std::string(trimmed);
    }
  }
  return std::string(statusLine);
}

// A call that ended before a reply could be read: its text is the envelope's error.
rows::Outcome& failed(rows::Outcome& out, Error err) {
  // The message is taken before err is moved, so error and err carry the same text.
  out.error = err.message();
  out.err = std::move(err);
  return out;
}

// The envelope before any reply is read: it always comes back, without
// "response" until a body does.
rows::Outcome unread() {
  rows::Outcome out;
  out.answered = true;
  out.responseLeftOut = true;
  return out;
}

}  // namespace

// Returns no outcome when the message is ready to send; an outcome ends the call, which here
// happens only when the body cannot be encoded.
std::optional<rows::Outcome> subscriptionRequest(const rows::Exchange& x, net::Request& out) {
  const rows::PreparedRequest& req = x.request;
  if (req.body) {
    std::string encoded;
    if (Error err = json::encode(*req.body, encoded)) {
      rows::Outcome none = unread();
      return failed(none, std::move(err));
    }
    out.body = net::RequestBody::from_string(std::move(encoded));
    out.headers.set("Content-Type", "application/json");
  }
  out.method = std::string(x.row.method);
  out.url = req.url;
  out.headers.set("Accept", "application/json");
  // A row that does not send the bearer trims an empty view, so no Authorization header is set.
  if (std::string_view t = text::trim(req.sendBearer ? std::string_view(req.token) : std::string_view());
      !t.empty()) {
    out.headers.set("Authorization", "Bearer " + std::string(t));
  }
  if (std::string_view k = text::trim(req.idempotencyKey); !k.empty()) {
    out.headers.set("Idempotency-Key", std::string(k));
  }
  out.headers.set("X-Tromvale-Client-Type", "desktop");
  out.headers.set("X-Tromvale-Billing-Contract", "2");
  out.headers.set("X-Tromvale-Client-Name", "Tromvale Desktop");
  return std::nullopt;
}

rows::Outcome subscriptionUnsent(const rows::Exchange&, const Error& err) {
  rows::Outcome out = unread();
  return failed(out, err);
}

rows::Outcome subscriptionRead(const rows::Exchange&, net::Response& reply) {
  rows::Outcome out = unread();
  out.status = reply.status;
  // A missing header gives an empty value, which setEnvelopeText skips, leaving the meta record
  // unset.
  setEnvelopeText(out, "request_id", reply.headers.get("X-Request-ID"));
  std::string bytes;
  if (Error readErr = reply.read_at_most(kMaxReplyBytes, bytes)) return failed(out, std::move(readErr));
  if (!bytes.empty()) {
    out.responseLeftOut = false;
    // The body is decoded straight into the response; when it is not one JSON value it becomes its
    // trimmed text, e.g. " Not Found\n" becomes "Not Found".
    if (json::decode(bytes, out.response)) out.response = json::Value(text::trim(bytes));
  }
  if (const json::Value* code = out.response.is_object() ? out.response.get("code") : nullptr) {
    if (auto s = code->as_string()) setEnvelopeText(out, "code", std::string(*s));
  }
  // A status net::is_success accepts returns with no error; otherwise the error text comes from
  // the reply or its status line.
  if (net::is_success(reply.status)) return out;
  out.error = errorMessage(out, reply.status_line());
  out.err = Error("billing request failed: " + out.error);
  return out;
}

rows::Outcome subscriptionRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  std::optional<json::Value> response;
  if (row.refusal != rows::RefusalPayload::kShape) response = rows::refusalPayload(row);
  return rows::answeredFailure(status, std::move(message), std::move(response));
}

rows::WrittenOutcome subscriptionWrite(const rows::Outcome& out) {
  json::Value plain = rows::statusEnvelope(out);
  for (std::string_view key : kEnvelopeTexts) {
    if (std::string text = envelopeText(out, key); !text.empty()) plain.set(key, std::move(text));
  }
  identity::MarshalResult m = identity::Marshal(plain);
  return {std::move(m.json), std::move(m.err)};
}

std::string envelopeText(const rows::Outcome& out, std::string_view key) {
  const json::Value* v = out.meta.get(key);
  auto s = v ? v->as_string() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

// An unnamed GET row of this service lets rows::refuse answer the call as a row's local refusal is
// answered.
rows::Outcome refusedCall(std::int64_t status, std::string message) {
  static constexpr rows::OperationRow kNoRow{"", "GET", "%s", {}, {}, rows::Shape::kAny, kSubscriptionService};
  return rows::refuse(kNoRow, status, std::move(message));
}

// An empty value on a key never set does nothing; on a key already set it writes "", which
// envelopeText then reads as unset.
void setEnvelopeText(rows::Outcome& out, std::string_view key, std::string value) {
  if (value.empty() && !out.meta.contains(key)) return;
  if (out.meta.is_null()) out.meta = json::Value::record();
  out.meta.set(key, std::move(value));
}

}  // namespace tv::billing
