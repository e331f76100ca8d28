// The user operations: nine bound operations over one request of the
// account client, keyed by the operation's name.
#include <memory>
#include <string>

#include "app/reporting/reporting.h"
#include "controllers/Auth/user_operations.h"
#include "controllers/rows/service.h"

namespace tv::app {
namespace {

// One text serves both a missing client and a failed request, so the front end sees the two alike.
constexpr std::string_view kAuthUnavailable = "Auth service is unavailable";

}  // namespace

// All nine operations funnel here: sign-in first, then the client, then one account-client request
// bounded by kUserOperationsDeadline; a signed-out call sends nothing.
RelayEnvelope Reporting::userOperationsRequest(std::string_view name, const RelayParams* params) const {
  const std::string token = services().accessToken();
  if (token.empty()) return relayRefusal(401, "Authentication required");
  std::shared_ptr<net::Client> shared = services().client(rows::ClientKind::kAPI);
  if (!shared) return relayRefusal(0, kAuthUnavailable);
  // release runs as soon as the request returns; nothing between them returns early, so it runs on
  // every path that created the deadline.
  auto [deadline, release] = with_timeout(services().context(), kUserOperationsDeadline);
  auth::UserOperationsResult r = auth::UserOperationsRequest(
      deadline, *shared, services().serviceBaseURL(rows::BaseURL::kAccountService), token, name, params);
  release();
  // The status stays: 0 without a reply, the reply's when its body failed.
  if (r.err) r.envelope.Error = std::string(kAuthUnavailable);
  return std::move(r.envelope);
}

// A null params pointer sends no query; the pointer is used only during this call, so pointing at
// a caller's map or a local is enough.
RelayEnvelope Reporting::UserOperationsCapabilities() const { return userOperationsRequest("capabilities", nullptr); }
RelayEnvelope Reporting::UserOperationsSummary(const RelayParams& params) const {
  return userOperationsRequest("summary", &params);
}
RelayEnvelope Reporting::UserOperationsUsers(const RelayParams& params) const {
  return userOperationsRequest("users", &params);
}
RelayEnvelope Reporting::UserOperationsDevices(const RelayParams& params) const {
  return userOperationsRequest("devices", &params);
}
RelayEnvelope Reporting::UserOperationsSecurityEvents(const RelayParams& params) const {
  return userOperationsRequest("security-events", &params);
}
RelayEnvelope Reporting::UserOperationsCountries(const RelayParams& params) const {
  return userOperationsRequest("countries", &params);
}
RelayEnvelope Reporting::ReportAppActivity() const { return userOperationsRequest("activity", nullptr); }
RelayEnvelope Reporting::GetProfileCountry() const { return userOperationsRequest("profile-country", nullptr); }
// The code is always wrapped as country_code, even when empty; the request carries it as a body
// such as {"country_code":"NO"}.
RelayEnvelope Reporting::SaveProfileCountry(std::string_view code) const {
  const RelayParams params{{"country_code", std::string(code)}};
  return userOperationsRequest("profile-country-save", &params);
}

}  // namespace tv::app
