#pragma once
// The mark that a token refresh was caused by a stale employee permission
// snapshot (a 409 "EMPLOYEE_ACL_STALE" reply, or the employee access
// reconciliation), carried on the request context.
#include "internal/core/context.h"

namespace tv::app {

Context withEmployeeRefreshMark(const Context& parent);
bool hasEmployeeRefreshMark(const Context& ctx);

}  // namespace tv::app
