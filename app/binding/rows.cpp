/*
 * Binds declarative operation rows as page operations, each registered under "App" on the lane
 * named by its row's service. A call reads the page arguments by each row argument's kind and runs
 * the row with its service's client, base URL and token source. An optional after-step then sees
 * the outcome, and the outcome is written as the call's result. Arguments not taken from the page
 * are skipped while reading, so page positions count only page-fed arguments.
 */
#include "app/binding/rows.h"

#include <mutex>
#include <vector>

#include "app/binding/arg_shapes.h"
#include "app/binding/bound_ops.h"
#include "app/shared/area.h"

namespace tv::app {
namespace {

// Reads the page's argument i as the value a row's kind takes.
ArgRead readRowArg(rows::Kind kind, const CallArgs& args, std::size_t i, rows::ArgValue& out) {
  // Kinds that share a stored type read alike. The signed-in user and fixed text kinds have no
  // page reading, so they fall through to a wrong shape.
  switch (kind) {
    case rows::Kind::kText:
    case rows::Kind::kTrimmedText:
    case rows::Kind::kUserID:
    case rows::Kind::kIdempotencyKey:
    case rows::Kind::kOptionalPrefix:
    case rows::Kind::kOptionalSegment:
    case rows::Kind::kKeptText:
    case rows::Kind::kJSONText:
    case rows::Kind::kOptionalJSONText:
      return readArgument(args, i, out.emplace<std::string>());
    case rows::Kind::kInteger:
      return readArgument(args, i, out.emplace<std::int64_t>());
    case rows::Kind::kBool:
      return readArgument(args, i, out.emplace<bool>());
    case rows::Kind::kQueryObject:
    case rows::Kind::kTrimmedQueryObject:
    case rows::Kind::kFilterObject:
    case rows::Kind::kKeptQueryObject:
      return readArgument(args, i, out.emplace<rows::QueryValues>());
    case rows::Kind::kBodyObject:
      return readArgument(args, i, out.emplace<rows::Body>().value);
    case rows::Kind::kSignedInUser:
    case rows::Kind::kFixedText:
      break;
  }
  return ArgRead::wrongShape();
}

}  // namespace

std::function<std::int64_t()> signedInUserSource(const AreaServices& services) {
  // The logged-in user source wins when set; otherwise the signed-in one is used.
  return services.loggedInUserID ? services.loggedInUserID : services.signedInUserID;
}

std::optional<CallResult> readRowArgs(const rows::OperationRow& row, const CallArgs& args,
                                      std::vector<rows::ArgValue>& values) {
  values.clear();
  values.reserve(row.args.size());
  for (const rows::ArgSpec& argDecl : row.args) {
    if (!argDecl.fromPage()) continue;
    // The page index is the number of page-fed arguments read so far. For example, with one spec
    // not from the page followed by a text spec, the text is read from page argument 0.
    const std::size_t i = values.size();
    // The first failing argument rejects the whole call, leaving values partly filled.
    if (ArgRead r = readRowArg(argDecl.kind, args, i, values.emplace_back()); r.failed()) return r.rejection(i);
  }
  return std::nullopt;
}

rows::Outcome runRow(const AreaServices& services, const rows::OperationRow& row, const Context& ctx,
                     std::span<const rows::ArgValue> args) {
  const rows::ServiceDescriptor& svc = *row.service;
  std::shared_ptr<net::Client> client = services.client(svc.client);
  const std::string base = services.serviceBaseURL(svc.baseURL);
  rows::RowCall call{ctx, std::move(client), base, {}, 0, args};
  call.tokenSource = services.accessToken;
  // Only rows that take the signed-in user get a user source.
  if (row.takesSignedInUser()) call.userSource = signedInUserSource(services);
  return rows::run(row, call);
}

rows::Outcome runRow(const AreaServices& services, const rows::OperationRow& row,
                     std::span<const rows::ArgValue> args) {
  return runRow(services, row, services.context(), args);
}

CallResult outcomeResult(const rows::Outcome& out) {
  rows::WrittenOutcome written = rows::write(out);
  // An outcome that cannot be written as JSON fails the call with the writer's message.
  if (written.unwritable) return CallResult::failure(written.unwritable.message());
  return CallResult::success(std::move(written.json));
}

static void bindRow(const AreaServices& services, platform::Bindings& bindings, const rows::OperationRow* row,
             const std::function<void()>& hook) {
  bindings.add(
      "App", row->boundName(),
      [&services, row, hook](const CallArgs& args) {
        std::vector<rows::ArgValue> values;
        if (auto rejected = readRowArgs(*row, args, values)) return std::move(*rejected);
        rows::Outcome out = runRow(services, *row, values);
        // The after-step runs only for rows that set one. It gets the service base URL and the
        // hook, and it runs before the outcome is written.
        if (row->after) {
          const std::string base = services.serviceBaseURL(row->service->baseURL);
          row->after(rows::AfterStepContext{base, hook}, out);
        }
        return outcomeResult(out);
      },
      row->service->name);
}

void bindRows(const AreaServices& services, platform::Bindings& bindings, rows::OperationList list,
              std::function<void()> hook) {
  for (const rows::OperationRow* row : list) bindRow(services, bindings, row, hook);
}

void bindRows(const AreaServices& services, platform::Bindings& bindings, std::span<const rows::OperationRow> list,
              std::function<void()> hook) {
  // Binds rows stored by value, keeping their addresses, so the span's storage must outlive the
  // bindings.
  for (const rows::OperationRow& row : list) bindRow(services, bindings, &row, hook);
}

}  // namespace tv::app
