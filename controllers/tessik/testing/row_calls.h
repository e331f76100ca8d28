#pragma once
// Test helpers: a chat row run by rows::run over a client the test holds,
// read back as the chat envelope the test inspects.
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

#include "controllers/rows/engine.h"
#include "controllers/tessik/operations.h"

namespace tv::tessik::row_testing {

// One call's envelope, by the row's payload, and the call's error.
struct AnyResult {
  std::variant<std::monostate, ListResponse, ObjectResponse, BoolResponse> envelope;
  Error err;
  bool hasEnvelope() const { return envelope.index() != 0; }
  // The envelope's JSON form as the page receives it, the error's text in
  // `error`; "null" without one.
  identity::MarshalResult marshalWithError() const {
    return std::visit(
        [this](const auto& e) -> identity::MarshalResult {
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
            return {"null", {}};
          } else {
            auto copy = e;
            if (err) copy.error = err.message();
            return copy.marshal();
          }
        },
        envelope);
  }
};

inline rows::Outcome runRowHere(const OperationRow& row, const Context& ctx, net::Client& client,
                                std::string_view base, std::string_view token, std::span<const ArgValue> args) {
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args});
}

template <Shape P>
Result<P> runOperation(const OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args) {
  return resultOf<P>(runRowHere(row, ctx, client, base, token, args));
}

inline AnyResult runOperation(const OperationRow& row, const Context& ctx, net::Client& client,
                              std::string_view base, std::string_view token, std::span<const ArgValue> args) {
  const rows::Outcome out = runRowHere(row, ctx, client, base, token, args);
  AnyResult r;
  r.err = out.err;
  switch (row.shape) {
    case rows::Shape::kObjectList:
      if (auto e = envelopeOf<Shape::kObjectList>(out)) r.envelope = std::move(*e);
      break;
    case rows::Shape::kBool:
      if (auto e = envelopeOf<Shape::kBool>(out)) r.envelope = std::move(*e);
      break;
    default:
      if (auto e = envelopeOf<Shape::kObject>(out)) r.envelope = std::move(*e);
      break;
  }
  return r;
}

// A row called like a function, read as an object envelope whatever its
// payload (the members are the same).
inline Result<Shape::kObject> call(const OperationRow& row, const Context& ctx, net::Client& client,
                                     std::string_view base, std::string_view token,
                                     std::initializer_list<ArgValue> args = {}) {
  return runOperation<Shape::kObject>(row, ctx, client, base, token,
                                        std::span<const ArgValue>(args.begin(), args.size()));
}

}  // namespace tv::tessik::row_testing
