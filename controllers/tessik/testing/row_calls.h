#pragma once
// Test helpers: a chat row run by rows::run over a client the test holds.
#include <initializer_list>
#include <span>
#include <string_view>

#include "controllers/rows/engine.h"
#include "controllers/tessik/operations.h"

namespace tv::tessik::row_testing {

inline rows::Outcome runOperation(const OperationRow& row, const Context& ctx, net::Client& client,
                                  std::string_view base, std::string_view token, std::span<const ArgValue> args) {
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args});
}

// A row called like a function.
inline rows::Outcome call(const OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                          std::string_view token, std::initializer_list<ArgValue> args = {}) {
  return runOperation(row, ctx, client, base, token, std::span<const ArgValue>(args.begin(), args.size()));
}

}  // namespace tv::tessik::row_testing
