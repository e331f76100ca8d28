#pragma once
// Rows (controllers/rows) as bound App operations: each row of a list
// becomes the operation of its name. The page's arguments are read by the
// shape readers (arg_shapes.h) by the row's argument kinds; the row goes to
// its service through App's client for it, its base URL, the token of
// GetAccessToken and App's context.
#include <span>

#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"
#include "platform/bindings.h"

namespace tv::app {

class App;

void registerRows(App& app, platform::Bindings& bindings, rows::OperationList list);

}  // namespace tv::app
