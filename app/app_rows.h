#pragma once
// Rows (controllers/rows) as bound App operations: each row of a list
// becomes the operation of its name. The page's arguments are read by the
// shape readers (arg_shapes.h) by the row's argument kinds; the row goes to
// its service through the area services (app/shared/area.h): the client for
// it, its base URL, the session's token and App's context.
#include <optional>
#include <span>
#include <vector>

#include "app/bound_ops.h"
#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"
#include "platform/bindings.h"

namespace tv::app {

struct AreaServices;

// Each row goes out through the area services' client and base URL for its
// service, their token (none for a no-bearer row), the signed-in user and
// their context.
void registerRows(const AreaServices& services, platform::Bindings& bindings, rows::OperationList list);
rows::RowOutcome runRow(const AreaServices& services, const rows::OperationRow& row,
                        std::span<const rows::ArgValue> args);

// Reads the page's arguments by the row's argument kinds into `values`, in
// row order; the call's rejection at the first argument of the wrong shape.
std::optional<CallResult> readRowArgs(const rows::OperationRow& row, const CallArgs& args,
                                      std::vector<rows::ArgValue>& values);

}  // namespace tv::app
