#pragma once
// Employee access: the events of an employee's permission snapshot around a
// token refresh, the mark a refresh caused by a stale snapshot carries on its
// request context, and the employee event stream's stop (the first step of
// the session teardown).
//
// employeeEventsMu guards the stream's cancel function and run count; it is
// taken alone, and the cancel function runs under it, so a cancel function
// never takes it. Events leave with no lock held.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "app/shared/area.h"
#include "internal/core/context.h"

namespace tv::app {

// The mark that a token refresh was caused by a stale employee permission
// snapshot (a 409 "EMPLOYEE_ACL_STALE" reply, or the employee access
// reconciliation), carried on the request context.
Context withEmployeeRefreshMark(const Context& parent);
bool hasEmployeeRefreshMark(const Context& ctx);

class EmployeeAccess final : public Area {
 public:
  explicit EmployeeAccess(const AreaServices& services) : Area(services) {}
  std::string_view name() const override { return "employee"; }

  // "employee_permissions_changing" while a stale snapshot is refreshed,
  // "employee_permissions_unavailable" when that refresh gave nothing.
  void employeeSnapshotChanged(bool changing);
  // "auth_session_refreshed", with the reason the employee mark and the two
  // tokens' permission revisions give.
  void emitTokenRefreshed(const Context& ctx, std::string_view oldToken, std::string_view newToken);
  // Cancels the running stream, if any, and makes any run still going stale.
  void StopEmployeeEvents();

 private:
  friend struct EmployeeAccessTestAccess;  // tests only (app/employee/tests/)

  std::mutex employeeEventsMu_;
  std::function<void()> employeeEventsCancel_;  // employeeEventsMu_
  std::uint64_t employeeEventsRunID_ = 0;       // employeeEventsMu_
};

}  // namespace tv::app
