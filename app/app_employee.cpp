// Employee access: the permission-snapshot hooks of the token refresh and the
// employee event stream's stop.
#include "app/app_employee.h"

#include <mutex>
#include <utility>

#include "app/app.h"
#include "controllers/Auth/token_claims.h"

namespace tv::app {
namespace {

const char kEmployeeRefreshMarkKey = 0;

}  // namespace

Context withEmployeeRefreshMark(const Context& parent) {
  return with_value(parent, &kEmployeeRefreshMarkKey, std::any(true));
}

bool hasEmployeeRefreshMark(const Context& ctx) {
  const std::any* v = ctx.value(&kEmployeeRefreshMarkKey);
  return v != nullptr && std::any_cast<bool>(v) != nullptr && *std::any_cast<bool>(v);
}

void App::employeeSnapshotChanged(bool changing) {
  emitEvent(changing ? "employee_permissions_changing" : "employee_permissions_unavailable",
            {json::Value::object({{"reason", "stale_snapshot"}})});
}

void App::emitTokenRefreshed(const Context& ctx, std::string_view oldToken, std::string_view newToken) {
  std::string reason = "access_token_refreshed";
  if (hasEmployeeRefreshMark(ctx)) {
    const bool same = auth::InspectEmployeeToken(oldToken).aclRevision ==
                      auth::InspectEmployeeToken(newToken).aclRevision;
    reason = same ? "employee_permissions_unchanged" : "employee_permissions_reconciled";
  }
  emitEvent("auth_session_refreshed", {json::Value::object({{"reason", reason}})});
}

void App::StopEmployeeEvents() {
  std::lock_guard lock(employeeEventsMu);
  if (employeeEventsCancel) {
    employeeEventsCancel();
    employeeEventsCancel = nullptr;
  }
  ++employeeEventsRunID;
}

}  // namespace tv::app
