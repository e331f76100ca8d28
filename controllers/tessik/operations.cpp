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

}  // namespace

template <Payload P>
Result<P> runOperation(const OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args) {
  if (row.shape != shapeOf(P)) return {std::nullopt, Error("tessik." + std::string(row.name) + ": payload kind differs")};
  rows::Prepared req = rows::prepare(row, rows::RowCall{ctx, nullptr, base, token, 0, args});
  if (req.failed) return {std::nullopt, Error("tessik." + req.failed.message())};
  if (req.refused) {
    Response<P> refused = refusedEnvelope<P>(req.refusedStatus, req.refused.message());
    if (row.refusal != rows::RefusalPayload::kShape) refused.response = rows::refusalPayload(row);
    return {std::move(refused), req.refused};
  }
  return sendPrepared<P>(row, ctx, client, req.request);
}

template Result<Payload::kObjectList> runOperation<Payload::kObjectList>(const OperationRow&, const Context&,
                                                                         net::Client&, std::string_view,
                                                                         std::string_view, std::span<const ArgValue>);
template Result<Payload::kObject> runOperation<Payload::kObject>(const OperationRow&, const Context&, net::Client&,
                                                                 std::string_view, std::string_view,
                                                                 std::span<const ArgValue>);
template Result<Payload::kBool> runOperation<Payload::kBool>(const OperationRow&, const Context&, net::Client&,
                                                             std::string_view, std::string_view,
                                                             std::span<const ArgValue>);

namespace {
template <Payload P>
AnyResult erase(Result<P> r) {
  AnyResult out;
  out.err = std::move(r.err);
  if (r.envelope) out.envelope = std::move(*r.envelope);
  return out;
}

rows::RowOutcome outcome(const AnyResult& r) {
  identity::MarshalResult m = r.marshalWithError();
  return {std::move(m.json), std::move(m.err)};
}
}  // namespace

AnyResult runOperation(const OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args) {
  switch (row.shape) {
    case rows::Shape::kObjectList:
      return erase(runOperation<Payload::kObjectList>(row, ctx, client, base, token, args));
    case rows::Shape::kObject:
      return erase(runOperation<Payload::kObject>(row, ctx, client, base, token, args));
    case rows::Shape::kBool:
      return erase(runOperation<Payload::kBool>(row, ctx, client, base, token, args));
    case rows::Shape::kAny:
      break;
  }
  return {{}, Error("tessik." + std::string(row.name) + ": the chat service answers no such payload")};
}

identity::MarshalResult AnyResult::marshalWithError() const {
  return std::visit(
      [this](const auto& e) -> identity::MarshalResult {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {"null", {}};
        } else {
          if (!err) return e.marshal();
          auto copy = e;
          copy.error = err.message();
          return copy.marshal();
        }
      },
      envelope);
}

rows::RowOutcome chatExchange(const rows::Exchange& x) {
  AnyResult r;
  switch (x.row.shape) {
    case rows::Shape::kObjectList:
      r = erase(sendPrepared<Payload::kObjectList>(x.row, x.ctx, x.client, x.request));
      break;
    case rows::Shape::kObject:
      r = erase(sendPrepared<Payload::kObject>(x.row, x.ctx, x.client, x.request));
      break;
    case rows::Shape::kBool:
      r = erase(sendPrepared<Payload::kBool>(x.row, x.ctx, x.client, x.request));
      break;
    case rows::Shape::kAny:
      return {};
  }
  return outcome(r);
}

rows::RowOutcome chatRefusal(const OperationRow& row, std::int64_t status, std::string message) {
  AnyResult r;
  switch (row.shape) {
    case rows::Shape::kObjectList:
      r.envelope = refusedEnvelope<Payload::kObjectList>(status, message);
      break;
    case rows::Shape::kObject:
      r.envelope = refusedEnvelope<Payload::kObject>(status, message);
      break;
    case rows::Shape::kBool:
    case rows::Shape::kAny:
      r.envelope = refusedEnvelope<Payload::kBool>(status, message);
      break;
  }
  std::visit(
      [&](auto& e) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          if (row.refusal != rows::RefusalPayload::kShape) e.response = rows::refusalPayload(row);
        }
      },
      r.envelope);
  return outcome(r);
}

}  // namespace tv::tessik
