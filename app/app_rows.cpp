#include "app/app_rows.h"

#include <mutex>
#include <vector>

#include "app/arg_shapes.h"
#include "app/bound_ops.h"
#include "app/shared/area.h"

namespace tv::app {
namespace {

// Reads the page's argument i as the value a row's kind takes.
ArgRead readRowArg(rows::Kind kind, const CallArgs& args, std::size_t i, rows::ArgValue& out) {
  switch (kind) {
    case rows::Kind::kText:
    case rows::Kind::kTrimmedText:
    case rows::Kind::kUserID:
    case rows::Kind::kIdempotencyKey:
    case rows::Kind::kOptionalPrefix:
      return readArgument(args, i, out.emplace<std::string>());
    case rows::Kind::kInteger:
      return readArgument(args, i, out.emplace<std::int64_t>());
    case rows::Kind::kBool:
      return readArgument(args, i, out.emplace<bool>());
    case rows::Kind::kQueryObject:
      return readArgument(args, i, out.emplace<rows::QueryValues>());
    case rows::Kind::kBodyObject:
      return readArgument(args, i, out.emplace<rows::Body>().value);
    case rows::Kind::kSignedInUser:
      break;
  }
  return ArgRead::wrongShape();
}

bool needsSignedInUser(const rows::OperationRow& row) {
  for (const rows::ArgSpec& a : row.args) {
    if (a.kind == rows::Kind::kSignedInUser) return true;
  }
  return false;
}

template <class Run>
CallResult callRow(const Run& run, const rows::OperationRow& row, const CallArgs& args) {
  std::vector<rows::ArgValue> values;
  if (auto rejected = readRowArgs(row, args, values)) return std::move(*rejected);
  rows::RowOutcome out = run(row, std::span<const rows::ArgValue>(values));
  if (out.unwritable) return CallResult::failure(out.unwritable.message());
  return CallResult::success(std::move(out.json));
}

}  // namespace

std::optional<CallResult> readRowArgs(const rows::OperationRow& row, const CallArgs& args,
                                      std::vector<rows::ArgValue>& values) {
  values.clear();
  values.reserve(row.args.size());
  for (const rows::ArgSpec& argDecl : row.args) {
    if (!argDecl.fromPage()) continue;
    const std::size_t i = values.size();
    if (ArgRead r = readRowArg(argDecl.kind, args, i, values.emplace_back()); r.failed()) return r.rejection(i);
  }
  return std::nullopt;
}

rows::RowOutcome runRow(const AreaServices& services, const rows::OperationRow& row,
                        std::span<const rows::ArgValue> args) {
  const rows::ServiceDescriptor& svc = *row.service;
  std::shared_ptr<net::Client> client = services.client(svc.client);
  if (!client) return {};
  const std::string base = services.serviceBaseURL(svc.baseURL);
  const std::string token = row.noBearer ? std::string() : services.accessToken();
  const std::int64_t user = needsSignedInUser(row) ? services.signedInUserID() : 0;
  return rows::run(row, rows::RowCall{services.context(), std::move(client), base, token, user, args});
}

void registerRows(const AreaServices& services, platform::Bindings& bindings, rows::OperationList list) {
  for (const rows::OperationRow* row : list) {
    bindings.add(
        "App", row->name,
        [&services, row](const CallArgs& args) {
          return callRow([&services](const rows::OperationRow& r,
                                     std::span<const rows::ArgValue> a) { return runRow(services, r, a); },
                         *row, args);
        },
        row->service->name);
  }
}

}  // namespace tv::app
