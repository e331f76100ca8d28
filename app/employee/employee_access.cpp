// Employee access: the permission-snapshot hooks of the token refresh and the
// employee event stream's stop.
#include "app/employee/employee_access.h"

#include <any>
#include <span>
#include <string>
#include <vector>

#include "controllers/Auth/token_claims.h"
#include "internal/json/value.h"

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

namespace {

// One payload value, as every event of the program's service is emitted.
void emitOne(const Emitter& emitter, std::string_view name, json::Value payload) {
  const std::vector<json::Value> values{std::move(payload)};
  emitter.emitValues(name, std::span<const json::Value>(values));
}

}  // namespace

void EmployeeAccess::employeeSnapshotChanged(bool changing) {
  emitOne(services().emitter, changing ? "employee_permissions_changing" : "employee_permissions_unavailable",
          json::Value::object({{"reason", "stale_snapshot"}}));
}

void EmployeeAccess::emitTokenRefreshed(const Context& ctx, std::string_view oldToken, std::string_view newToken) {
  std::string reason = "access_token_refreshed";
  if (hasEmployeeRefreshMark(ctx)) {
    const bool same = auth::InspectEmployeeToken(oldToken).aclRevision ==
                      auth::InspectEmployeeToken(newToken).aclRevision;
    reason = same ? "employee_permissions_unchanged" : "employee_permissions_reconciled";
  }
  emitOne(services().emitter, "auth_session_refreshed", json::Value::object({{"reason", reason}}));
}

void EmployeeAccess::StopEmployeeEvents() {
  std::lock_guard lock(employeeEventsMu_);
  if (employeeEventsCancel_) {
    employeeEventsCancel_();
    employeeEventsCancel_ = nullptr;
  }
  ++employeeEventsRunID_;
}

}  // namespace tv::app
