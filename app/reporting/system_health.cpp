// System health: two resources of the system-health service, relayed only
// when the reply is valid JSON.
#include <memory>
#include <string>

#include "app/reporting/reporting.h"
#include "controllers/Auth/relay_rows.h"
#include "controllers/rows/engine.h"

namespace tv::app {

rows::Outcome Reporting::SystemHealthRequest(std::string_view resource) const {
  const rows::OperationRow& row = auth::kSystemHealthResource;
  if (resource != "capabilities" && resource != "summary") {
    return rows::refuse(row, 400, "Unsupported system health resource");
  }
  const std::string token = services().accessToken();
  if (token.empty()) return rows::refuse(row, 401, std::string(auth::kTextRelaySignedOut));
  // Empty unless an https URL with a host and without credentials, query
  // or fragment.
  const std::string base = services().serviceBaseURL(rows::BaseURL::kSystemHealthService);
  if (base.empty()) return rows::refuse(row, 503, "System Check is not configured");
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return rows::refuse(row, 0, std::string(auth::kTextSystemCheckUnavailable));
  const rows::ArgValue args[] = {std::string(resource)};
  return rows::run(row, rows::RowCall{services().context(), std::move(client), base, token, 0, args});
}

}  // namespace tv::app
