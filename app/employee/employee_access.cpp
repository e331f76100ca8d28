// Employee access: the permission-snapshot hooks of the token refresh, the
// stream's start and stop, and the reconciliation.
#include "app/employee/employee_access.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/token_claims.h"
#include "internal/json/value.h"

namespace tv::app {
namespace {

bool privileged(std::string_view token) { return auth::InspectEmployeeToken(token).privileged; }

}  // namespace

// One payload value, as every event of the program's service is emitted.
void EmployeeAccess::emitReason(std::string_view event, std::string_view reason) const {
  const std::vector<json::Value> values{json::Value::object({{"reason", std::string(reason)}})};
  services().emitter.emitValues(event, std::span<const json::Value>(values));
}

void EmployeeAccess::employeeSnapshotChanged(bool changing) {
  emitReason(changing ? "employee_permissions_changing" : "employee_permissions_unavailable", "stale_snapshot");
}

void EmployeeAccess::emitTokenRefreshed(const Context& ctx, std::string_view oldToken, std::string_view newToken) {
  std::string_view reason = "access_token_refreshed";
  if (hasEmployeeRefreshMark(ctx)) {
    const bool same = auth::InspectEmployeeToken(oldToken).aclRevision ==
                      auth::InspectEmployeeToken(newToken).aclRevision;
    reason = same ? "employee_permissions_unchanged" : "employee_permissions_reconciled";
  }
  emitReason("auth_session_refreshed", reason);
}

void EmployeeAccess::StartEmployeeEvents() {
  // A token without privileged claims returns before the lock is taken, so no stream state changes
  // for it.
  if (!privileged(links_.sessionAccessToken())) return;
  const std::uint64_t generation = services().sessionGeneration();
  std::lock_guard lock(employeeEventsMu_);
  if (employeeEventsCancel_) {
    // A live stream of the same session generation is left alone, and one of an earlier generation
    // is cancelled. The cancel function runs under employeeEventsMu_, so it must never take that
    // lock.
    if (employeeEventsGeneration_ == generation) return;
    employeeEventsCancel_();
    employeeEventsCancel_ = nullptr;
  }
  auto [ctx, cancel] = with_cancel(services().context());
  // Each start gets a new run number, and the task clears employeeEventsCancel_ on exit only if
  // its number is still current. That way an older task that ends late cannot erase a newer
  // stream's cancel.
  const std::uint64_t runID = ++employeeEventsRunID_;
  employeeEventsCancel_ = cancel;
  employeeEventsGeneration_ = generation;
  const bool started = services().spawn("employee-events", [this, ctx, cancel, generation, runID](const Context& task) {
    // The program's shutdown ends the stream as a stop does.
    Context::Subscription quit = task.on_done(cancel);
    runEmployeeEvents(ctx, generation, runID);
  });
  // A refused spawn leaves no cancel function behind, so a later start is not mistaken for a
  // running stream.
  if (!started) employeeEventsCancel_ = nullptr;  // shutting down
}

void EmployeeAccess::StopEmployeeEvents() {
  std::lock_guard lock(employeeEventsMu_);
  if (employeeEventsCancel_) {
    employeeEventsCancel_();
    employeeEventsCancel_ = nullptr;
  }
  // The run number rises even when nothing was running, so any task still finishing will not clear
  // a later start's cancel.
  ++employeeEventsRunID_;
}

bool EmployeeAccess::ReconcileEmployeeAccess() {
  const std::string token = links_.sessionAccessToken();
  if (!privileged(token)) return true;
  return reconcileEmployeeAccess(services().sessionGeneration(), token, false);
}

bool EmployeeAccess::reconcileEmployeeAccess(std::uint64_t generation, std::string_view rejectedToken, bool announce) {
  // The generation is checked before and after the refresh. A sign-out or a new session during the
  // network call makes the result count as failure, with no event emitted.
  if (services().sessionGeneration() != generation) return false;
  if (announce) emitReason("employee_permissions_changing", "reconcile");
  RefreshResult refreshed;
  {
    auto [deadline, release] = with_timeout(services().context(), kEmployeeReconcileTimeout);
    // The mark makes emitTokenRefreshed compare revisions. For example, old "3" and new "4" give
    // "employee_permissions_reconciled".
    refreshed = links_.refreshAfterUnauthorized(withEmployeeRefreshMark(deadline), rejectedToken);
    release();
  }
  if (services().sessionGeneration() != generation) return false;
  if (refreshed.err) {
    emitReason("employee_permissions_unavailable", "snapshot_refresh_failed");
    return false;
  }
  // For a generation whose stream already runs, this changes nothing.
  StartEmployeeEvents();
  return true;
}

namespace {

constexpr BoundOperation<EmployeeAccess> kEmployeeOperations[] = {
    bind<&EmployeeAccess::StartEmployeeEvents>("StartEmployeeEvents", platform::kLocalLane),
    bind<&EmployeeAccess::StopEmployeeEvents>("StopEmployeeEvents", platform::kLocalLane),
    bind<&EmployeeAccess::ReconcileEmployeeAccess>("ReconcileEmployeeAccess"),
};

}  // namespace

void EmployeeAccess::addOperations(platform::Bindings& bindings) {
  // The names are looked up as "App.<operation>", for example "App.ReconcileEmployeeAccess".
  registerAll("App", *this, kEmployeeOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
