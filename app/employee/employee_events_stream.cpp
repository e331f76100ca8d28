// The employee event stream task: one connection after another to the
// account service's event stream, with a private client (no cookie jar, no
// refresh-and-replay, no overall time limit), until the stream is stopped,
// the session changes or the token is no longer privileged.
//
// Nothing of the stream is logged: its events name the session, and its
// requests carry the token.
#include <algorithm>
#include <memory>
#include <string>

#include "app/employee/employee_access.h"
#include "app/http/desktop_http.h"
#include "controllers/Auth/anonymous_request.h"
#include "controllers/Auth/employee_events.h"
#include "controllers/Auth/token_claims.h"
#include "controllers/rows/service.h"
#include "internal/url/url.h"

namespace tv::app {

void EmployeeAccess::runEmployeeEvents(const Context& ctx, std::uint64_t generation, std::uint64_t runID) {
  const auto current = [&] { return !ctx.done() && services().sessionGeneration() == generation; };
  {
    // Its idle connections close with it when the task ends.
    std::shared_ptr<net::Client> client =
        newDesktopHTTPClient(nullptr, std::chrono::milliseconds(0), kEmployeeEventsHeaderTimeout, links_.transportBase);
    const std::string address =
        std::string(auth::withoutTrailingSlashes(services().serviceBaseURL(rows::BaseURL::kAccountService))) +
        "/v1/emp/events";
    Duration backoff = kEmployeeEventsFirstBackoff;
    std::string lastEventID;

    // One event: a revoked session signs that session out and ends the
    // reading; a permission change is taken once the token carries it.
    const auth::EmployeeEventHandler onEvent = [&](std::string_view type, std::string_view revision,
                                                   std::string_view eventID) -> Error {
      if (!current()) return Error("employee event stream is no longer current");
      if (type == "session_revoked") {
        links_.signOutGeneration("employee_session_revoked", "auth_session_expired", generation);
        return Error("employee session revoked");
      }
      const std::string token = links_.sessionAccessToken();
      if (revision != auth::InspectEmployeeToken(token).aclRevision &&
          !reconcileEmployeeAccess(generation, token, true)) {
        // The event is not taken over: the reopened stream may send it again.
        return Error("employee snapshot refresh unavailable");
      }
      lastEventID = eventID;
      backoff = kEmployeeEventsFirstBackoff;
      return {};
    };

    while (current()) {
      const std::string token = links_.sessionAccessToken();
      if (!auth::InspectEmployeeToken(token).privileged) break;
      if (url::parse(address).err) break;

      net::Request request;
      request.method = "GET";
      request.url = address;
      request.headers.set("Accept", "text/event-stream");
      request.headers.set("Authorization", "Bearer " + token);
      if (!lastEventID.empty()) request.headers.set("Last-Event-ID", lastEventID);
      net::HttpResult sent = client->send(ctx, std::move(request));
      if (!sent.err) {
        net::Response& reply = sent.response;
        if (reply.status == 401 || reply.status == 409) {
          reply.close();
          (void)reconcileEmployeeAccess(generation, token, reply.status == 409);
        } else if (reply.status == 200 &&
                   reply.headers.get("Content-Type").find("text/event-stream") != std::string::npos) {
          (void)auth::ReadEmployeeEvents(
              [&reply](char* buf, std::size_t size, std::size_t& got) { return reply.read(buf, size, got); }, onEvent);
          reply.close();
        } else {
          (void)reply.close_after_head(kEmployeeEventsRefusalDrain);
        }
      }
      if (!services().clock.sleep(backoff, ctx)) break;
      backoff = std::min(backoff * 2, kEmployeeEventsMaxBackoff);
    }
  }
  std::lock_guard lock(employeeEventsMu_);
  if (employeeEventsRunID_ == runID) employeeEventsCancel_ = nullptr;
}

}  // namespace tv::app
