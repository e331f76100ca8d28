/*
 * Builds and sends one subscription-service call and turns its reply into the Response envelope,
 * then moves that envelope into the rows layer's Outcome and back out again. Request sets the
 * body, headers and bearer, sends through the given client, then fills status, request ID,
 * response and code. Send adds the failure text when nothing else did. The envelope's texts travel
 * in the Outcome's meta record.
 */
#include "controllers/billing/request.h"

#include "internal/json/parse.h"
#include "internal/json/value_text.h"
#include "internal/json/write.h"
#include "internal/text/text.h"

namespace tv::billing {

identity::MarshalResult Response::marshal() const {
  json::Value plain = json::Value::object();
  plain.set("status_code", StatusCode);
  plain.set("error", Error);
  if (Response) plain.set("response", *Response);
  if (!Code.empty()) plain.set("code", Code);
  if (!RequestID.empty()) plain.set("request_id", RequestID);
  if (!Source.empty()) plain.set("source", Source);
  if (!ServiceOrigin.empty()) plain.set("service_origin", ServiceOrigin);
  return identity::Marshal(plain);
}

std::string errorMessage(const std::optional<json::Value>& reply, std::string_view statusLine) {
  if (reply && reply->is_object()) {
    // Keys are tried in this order and the first non-blank one wins: {"detail":"  ","error":"card
    // declined"} yields "card declined".
    for (std::string_view key : {"details", "detail", "error", "message"}) {
      // The service's messages are read in Go's default text form.
      const std::string form = json::go_text(reply->get(key));
      std::string_view trimmed = text::trim(form);
      if (!trimmed.empty() && trimmed != "<nil>") return std::string(trimmed);
    }
  }
  return std::string(statusLine);
}

Result Request(const Context& ctx, net::Client& client, std::string_view method, std::string_view url,
               std::string_view token, const std::optional<json::Value>& body, std::string_view idempotencyKey) {
  Result out;
  net::Request request;
  if (body) {
    std::string encoded;
    if (Error err = json::encode(*body, encoded)) {
      out.err = err;
      return out;
    }
    request.body = net::RequestBody::from_string(std::move(encoded));
    request.headers.set("Content-Type", "application/json");
  }
  request.method = std::string(method);
  request.url = std::string(url);
  request.headers.set("Accept", "application/json");
  // Only a token that is not blank after trimming sends Authorization, so an empty token sends the
  // call without one.
  if (std::string_view t = text::trim(token); !t.empty()) request.headers.set("Authorization", "Bearer " + std::string(t));
  if (std::string_view k = text::trim(idempotencyKey); !k.empty()) request.headers.set("Idempotency-Key", std::string(k));
  request.headers.set("X-Tromvale-Client-Type", "desktop");
  request.headers.set("X-Tromvale-Billing-Contract", "2");
  request.headers.set("X-Tromvale-Client-Name", "Tromvale Desktop");

  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) {
    out.err = sent.err;
    return out;
  }
  net::Response& reply = sent.response;
  out.envelope.StatusCode = reply.status;
  out.envelope.RequestID = reply.headers.get("X-Request-ID");
  std::string bytes;
  // Status and request ID are already in the envelope, so a read failure still returns them beside
  // the error; the reply is closed whether or not reading succeeded.
  Error readErr = reply.read_at_most(kMaxReplyBytes, bytes);
  reply.close();
  if (readErr) {
    out.err = readErr;
    return out;
  }
  if (!bytes.empty()) {
    json::Value v;
    // decode returns an error when the body is not one JSON value; the body is then kept as its
    // trimmed text, e.g. "  Bad Gateway\n" becomes the string "Bad Gateway".
    if (json::decode(bytes, v)) {
      out.envelope.Response = json::Value(text::trim(bytes));
    } else {
      out.envelope.Response = std::move(v);
    }
  }
  if (out.envelope.Response && out.envelope.Response->is_object()) {
    if (const json::Value* code = out.envelope.Response->get("code")) {
      if (auto s = code->as_string()) out.envelope.Code = std::string(*s);
    }
  }
  // Any 2xx status returns with err empty; every other status, 1xx and 3xx included, fails with
  // the service's message or the status line.
  if (reply.status >= 200 && reply.status <= 299) return out;
  out.envelope.Error = errorMessage(out.envelope.Response, reply.status_line());
  out.err = Error("billing request failed: " + out.envelope.Error);
  return out;
}

namespace {

// Takes the envelope by value so its texts and response can be moved; the meta record is attached
// only when one of the four texts is set.
rows::Outcome outcomeOf(Response env, Error err) {
  rows::Outcome out;
  out.answered = true;
  out.status = env.StatusCode;
  out.error = std::move(env.Error);
  out.responseLeftOut = !env.Response;
  if (env.Response) out.response = std::move(*env.Response);
  json::Value meta = json::Value::record();
  if (!env.Code.empty()) meta.set("code", env.Code);
  if (!env.RequestID.empty()) meta.set("request_id", env.RequestID);
  if (!env.Source.empty()) meta.set("source", env.Source);
  if (!env.ServiceOrigin.empty()) meta.set("service_origin", env.ServiceOrigin);
  if (!meta.empty()) out.meta = std::move(meta);
  out.err = std::move(err);
  return out;
}

std::string metaText(const rows::Outcome& out, std::string_view key) {
  const json::Value* v = out.meta.get(key);
  auto s = v ? v->as_string() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

}  // namespace

Result Send(const Context& ctx, net::Client& client, std::string_view method, std::string_view url,
            std::string_view token, const std::optional<json::Value>& body, std::string_view idempotencyKey) {
  Result r = Request(ctx, client, method, url, token, body, idempotencyKey);
  // Only an error with an empty Error gets its message copied, so a refused reply keeps the
  // service's own message.
  if (r.err && r.envelope.Error.empty()) r.envelope.Error = r.err.message();
  return r;
}

rows::Outcome subscriptionExchange(const rows::Exchange& x) {
  const rows::PreparedRequest& req = x.request;
  Result r = Send(x.ctx, x.client, x.row.method, req.url, req.sendBearer ? req.token : std::string(), req.body,
                  req.idempotencyKey);
  return outcomeOf(std::move(r.envelope), std::move(r.err));
}

rows::Outcome subscriptionRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  Response r;
  r.StatusCode = status;
  r.Error = message;
  // A row whose refusal payload is kShape gets no response in its envelope; others carry what
  // rows::refusalPayload builds for the row.
  if (row.refusal != rows::RefusalPayload::kShape) r.Response = rows::refusalPayload(row);
  return outcomeOf(std::move(r), Error(std::move(message)));
}

// Reverses outcomeOf: a response left out stays absent, and unset texts come back empty and are
// not written.
rows::WrittenOutcome subscriptionWrite(const rows::Outcome& out) {
  Response r;
  r.StatusCode = out.status;
  r.Error = out.error;
  if (!out.responseLeftOut) r.Response = out.response;
  r.Code = metaText(out, "code");
  r.RequestID = metaText(out, "request_id");
  r.Source = metaText(out, "source");
  r.ServiceOrigin = metaText(out, "service_origin");
  identity::MarshalResult m = r.marshal();
  return {std::move(m.json), std::move(m.err)};
}

}  // namespace tv::billing
