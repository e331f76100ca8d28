#include "controllers/tessik/operations.h"

namespace tv::tessik {

namespace {

// Sends a prepared chat request and reads the reply as shape P.
template <Shape P>
Result<P> sendPrepared(const OperationRow& row, const Context& ctx, net::Client& client,
                       const rows::PreparedRequest& req) {
  const std::string_view token = req.sendBearer ? std::string_view(req.token) : std::string_view();
  std::vector<int> expected(row.expected.begin(), row.expected.end());
  if constexpr (P == Shape::kBool) {
    if (row.boolRule == BoolRule::kObjectBody) {
      auto r = doJSON<Shape::kObject>(ctx, client, row.method, req.url, token, req.body, expected);
      if (!r.envelope) return {std::nullopt, r.err};
      BoolResponse out;
      out.status_code = r.envelope->status_code;
      out.error = r.envelope->error;
      out.response = json::Value(!r.err);
      return {std::move(out), r.err};
    }
    auto r = doJSON<Shape::kBool>(ctx, client, row.method, req.url, token, req.body, expected);
    if (r.envelope) r.envelope->response = json::Value(!r.err);
    return r;
  } else {
    return doJSON<P>(ctx, client, row.method, req.url, token, req.body, expected);
  }
}

// A chat result as a row outcome: the call's error copied into the
// envelope's `error` when both came back.
template <Shape P>
rows::Outcome outcomeOf(Result<P> r) {
  rows::Outcome out;
  out.err = std::move(r.err);
  if (!r.envelope) return out;
  out.answered = true;
  out.status = r.envelope->status_code;
  out.error = out.err ? out.err.message() : std::move(r.envelope->error);
  out.response = std::move(r.envelope->response);
  if (r.envelope->retry_after_seconds != 0) {
    out.meta = json::Value::record();
    out.meta.set("retry_after_seconds", r.envelope->retry_after_seconds);
  }
  return out;
}

// The outcome's Retry-After wait in seconds; 0 when it has none.
std::int64_t retryAfterOf(const rows::Outcome& out) {
  const json::Value* retry = out.meta.get("retry_after_seconds");
  if (!retry) return 0;
  return retry->as_int64().value_or(0);
}

}  // namespace

rows::Outcome chatExchange(const rows::Exchange& x) {
  switch (x.row.shape) {
    case rows::Shape::kObjectList:
      return outcomeOf(sendPrepared<Shape::kObjectList>(x.row, x.ctx, x.client, x.request));
    case rows::Shape::kObject:
      return outcomeOf(sendPrepared<Shape::kObject>(x.row, x.ctx, x.client, x.request));
    case rows::Shape::kBool:
      return outcomeOf(sendPrepared<Shape::kBool>(x.row, x.ctx, x.client, x.request));
    case rows::Shape::kAny:
      break;
  }
  rows::Outcome none;
  none.err = Error("tessik." + std::string(x.row.name) + ": the chat service answers no such payload");
  return none;
}

rows::Outcome chatRefusal(const OperationRow& row, std::int64_t status, std::string message) {
  rows::Outcome out;
  out.answered = true;
  out.status = status;
  out.error = message;
  out.response = rows::refusalPayload(row);
  out.err = Error(std::move(message));
  return out;
}

rows::WrittenOutcome chatWrite(const rows::Outcome& out) {
  identity::MarshalResult m = marshalEnvelope(out.status, out.error, out.response, retryAfterOf(out));
  return {std::move(m.json), std::move(m.err)};
}

}  // namespace tv::tessik
