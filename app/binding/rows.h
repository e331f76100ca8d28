#pragma once
// Rows (controllers/rows) as bound App operations and as calls of the
// program's own code. A row is run by rows::run through the area services
// (app/shared/area.h): the client for its service, its base URL, the
// session's token (asked for only when the call is sent; never for a
// no-bearer row), the signed-in user (looked up only for a row that names
// it) and App's context. Each row of a bound
// list becomes the operation of its bound name: the page's arguments are read
// by the shape readers (arg_shapes.h) by the row's argument kinds, the row
// runs, its after-step runs, and its service's codec writes the outcome.
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/binding/bound_ops.h"
#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"
#include "platform/bindings.h"

namespace tv::app {

struct AreaServices;

// Binds every row of `list` under its bound name, on its service's lane.
// `hook` is what the rows' after-steps may call (none when empty).
void bindRows(const AreaServices& services, platform::Bindings& bindings, rows::OperationList list,
              std::function<void()> hook = {});
void bindRows(const AreaServices& services, platform::Bindings& bindings, std::span<const rows::OperationRow> list,
              std::function<void()> hook = {});

// Runs one row under App's context, or under `ctx`.
rows::Outcome runRow(const AreaServices& services, const rows::OperationRow& row,
                     std::span<const rows::ArgValue> args);
rows::Outcome runRow(const AreaServices& services, const rows::OperationRow& row, const Context& ctx,
                     std::span<const rows::ArgValue> args);

// Where a call finds the signed-in user's ID: as the session's sign-in
// check finds it (the profile fetched when only a token is held), or the
// cached ID where the services give no such lookup.
std::function<std::int64_t()> signedInUserSource(const AreaServices& services);

// The outcome as the call's result: its service's wire form; a call the
// outcome rejects, or an envelope that cannot be written, fails.
CallResult outcomeResult(const rows::Outcome& out);

// Reads the page's arguments by the row's argument kinds into `values`, in
// row order; the call's rejection at the first argument of the wrong shape.
std::optional<CallResult> readRowArgs(const rows::OperationRow& row, const CallArgs& args,
                                      std::vector<rows::ArgValue>& values);

}  // namespace tv::app
