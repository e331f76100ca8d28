#pragma once
// Employee access: keeps an employee's access token in step with the
// employee's rights. The account service announces permission changes and
// revoked sessions on a long-lived event stream; a changed revision, or a
// stream refused with 401 or 409, refreshes the token (reconciliation), and
// a revoked session signs that session out. The events of the permission
// snapshot around a token refresh live here too; the mark a refresh caused
// by a stale snapshot carries on its request context is the session's
// (app/session/api_unauthorized_retry.h).
//
// Only privileged tokens (employees and administrators, by their own
// claims) take part; for anyone else every operation here does nothing.
//
// employeeEventsMu guards the stream's cancel function, generation and run
// number; it is taken alone, and the cancel function runs under it, so a
// cancel function never takes it. Nothing waits for the stream task: it is
// a task of App (shutdown cancels and joins it), holds no lock while on the
// network, and drops every result whose session generation moved on.
// Events leave with no lock held.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/session/api_unauthorized_retry.h"
#include "app/shared/area.h"
#include "internal/core/context.h"
#include "internal/net/http.h"

namespace tv::app {

using namespace std::chrono_literals;

// The stream's client waits this long for the response headers; the stream
// itself may stay open indefinitely.
inline constexpr std::chrono::milliseconds kEmployeeEventsHeaderTimeout = 15s;
// Waits between two stream attempts: doubled after each, up to the cap; a
// handled event starts again from the first.
inline constexpr Duration kEmployeeEventsFirstBackoff = 1s;
inline constexpr Duration kEmployeeEventsMaxBackoff = 30s;
// The most of a refused stream's body read before it is closed.
inline constexpr std::size_t kEmployeeEventsRefusalDrain = 4096;
// A reconciling refresh may take this long.
inline constexpr std::chrono::milliseconds kEmployeeReconcileTimeout = 20s;

class EmployeeAccess final : public Area {
 public:
  // What the area uses of the session beyond the shared services.
  struct Links {
    // The session's access token as it stands: no refresh, no network.
    std::function<std::string()> sessionAccessToken;
    // The refresh of a token a service rejected (the session's 401 hook).
    std::function<RefreshResult(const Context& ctx, std::string_view rejectedToken)> refreshAfterUnauthorized;
    // The local sign-out of one session generation, with its reason and
    // front-end event; nothing when that generation is over.
    std::function<void(std::string_view reason, std::string_view event, std::uint64_t generation)>
        signOutGeneration;
    // Settings of the stream's own client that are not the program's to fix
    // (trusted CA files and dialing in tests).
    net::TransportOptions transportBase;
  };

  EmployeeAccess(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}
  std::string_view name() const override { return "employee"; }
  // StartEmployeeEvents and StopEmployeeEvents on the local lane,
  // ReconcileEmployeeAccess on the account service's.
  void addOperations(platform::Bindings& bindings) override;

  // "employee_permissions_changing" while a stale snapshot is refreshed,
  // "employee_permissions_unavailable" when that refresh gave nothing.
  void employeeSnapshotChanged(bool changing);
  // "auth_session_refreshed", with the reason the employee mark and the two
  // tokens' permission revisions give.
  void emitTokenRefreshed(const Context& ctx, std::string_view oldToken, std::string_view newToken);

  // Starts the stream for the current session unless one runs for it; a
  // stream of an earlier session is cancelled first.
  void StartEmployeeEvents();
  // Cancels the running stream, if any, and makes any run still going stale.
  void StopEmployeeEvents();
  // The front end's reconciliation: true when the rights are current or
  // nothing had to be done.
  bool ReconcileEmployeeAccess();
  // Refreshes `rejectedToken` for session `generation` ("employee_permissions_
  // changing" first when `announce`); true when the token was refreshed
  // for that session, which then has a stream.
  bool reconcileEmployeeAccess(std::uint64_t generation, std::string_view rejectedToken, bool announce);

 private:
  friend struct EmployeeAccessTestAccess;  // tests only (app/employee/tests/)

  // The stream task of run `runID` for session `generation`
  // (employee_events_stream.cpp).
  void runEmployeeEvents(const Context& ctx, std::uint64_t generation, std::uint64_t runID);
  void emitReason(std::string_view event, std::string_view reason) const;

  const Links links_;

  std::mutex employeeEventsMu_;
  std::function<void()> employeeEventsCancel_;  // employeeEventsMu_
  std::uint64_t employeeEventsGeneration_ = 0;  // employeeEventsMu_
  std::uint64_t employeeEventsRunID_ = 0;       // employeeEventsMu_
};

}  // namespace tv::app
