#include "controllers/tessik/operations.h"

namespace tv::tessik {

namespace {

// Sends a prepared chat request and reads the reply as payload P.
template <Payload P>
Result<P> sendPrepared(const OperationRow& row, const Context& ctx, net::Client& client,
                       const rows::PreparedRequest& req) {
  const std::string_view token = req.sendBearer ? std::string_view(req.token) : std::string_view();
  std::vector<int> expected(row.expected.begin(), row.expected.end());
  if constexpr (P == Payload::kBool) {
    if (row.boolRule == BoolRule::kObjectBody) {
      auto r = doJSON<Payload::kObject>(ctx, client, row.method, req.url, token, req.body, expected);
      if (!r.envelope) return {std::nullopt, r.err};
      BoolResponse out;
      out.status_code = r.envelope->status_code;
      out.error = r.envelope->error;
      out.response = json::Value(!r.err);
      return {std::move(out), r.err};
    }
    auto r = doJSON<Payload::kBool>(ctx, client, row.method, req.url, token, req.body, expected);
    if (r.envelope) r.envelope->response = json::Value(!r.err);
    return r;
  } else {
    return doJSON<P>(ctx, client, row.method, req.url, token, req.body, expected);
  }
}

// A chat result as a row outcome: the call's error copied into the
// envelope's `error` when both came back.
template <Payload P>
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

}  // namespace

rows::Outcome chatExchange(const rows::Exchange& x) {
  switch (x.row.shape) {
    case rows::Shape::kObjectList:
      return outcomeOf(sendPrepared<Payload::kObjectList>(x.row, x.ctx, x.client, x.request));
    case rows::Shape::kObject:
      return outcomeOf(sendPrepared<Payload::kObject>(x.row, x.ctx, x.client, x.request));
    case rows::Shape::kBool:
      return outcomeOf(sendPrepared<Payload::kBool>(x.row, x.ctx, x.client, x.request));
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
  // The envelope's members, written in name order by the account-ID pass.
  json::Value plain = json::Value::object();
  plain.set("error", out.error);
  plain.set("response", out.response);
  if (const json::Value* retry = out.meta.get("retry_after_seconds")) plain.set("retry_after_seconds", *retry);
  plain.set("status_code", out.status);
  identity::MarshalResult m = identity::Marshal(plain);
  return {std::move(m.json), std::move(m.err)};
}

}  // namespace tv::tessik
