// Analytics: the refusals before any request, the resource's row, and the
// platform facts.
#include <memory>
#include <string>
#include <vector>

#include "app/reporting/reporting.h"
#include "configs/configs.h"
#include "configs/device_platform.h"
#include "controllers/Auth/relay_rows.h"
#include "controllers/rows/engine.h"

namespace tv::app {
namespace {

// The filters that may reach the query; every other one is dropped.
constexpr std::string_view kAnalyticsFilterKeys[] = {"from",     "to",        "limit",       "cursor",      "feature",
                                                     "guild_id", "platform", "breakdown", "app_version", "context_kind"};

// Exact, case-sensitive match against the allow list, so "Limit" is not kept; a linear scan is
// enough for ten keys.
bool keptFilter(std::string_view key) {
  for (std::string_view k : kAnalyticsFilterKeys) {
    if (k == key) return true;
  }
  return false;
}

// A refusal before any request; every analytics row writes the same
// envelope, the resource's may be unknown.
rows::Outcome refused(std::int64_t status, std::string_view error) {
  return rows::refuse(auth::kAnalyticsRows[0], status, std::string(error));
}

}  // namespace

rows::Outcome Reporting::AnalyticsRequest(std::string_view resourceName, const RelayParams& filters,
                                          std::string_view body) const {
  // The sign-in check runs before the row is known to exist, so a signed-out caller gets 401 for
  // an unknown name too, because a null row never counts as public.
  const std::string token = services().accessToken();
  // The lookup also takes whether a body came, so the row chosen can differ with and without one.
  const rows::OperationRow* row = auth::findAnalyticsRow(resourceName, !body.empty());
  if (token.empty() && (row == nullptr || !auth::isPublicAnalytics(*row))) {
    return refused(401, auth::kTextRelaySignedOut);
  }
  if (row == nullptr) return refused(400, "Unsupported analytics resource");
  // The base comes from the row's own service, so a row tied to the account service uses that
  // service's URL; an unusable URL comes back empty and yields 503.
  const std::string base = services().serviceBaseURL(row->service->baseURL);
  if (base.empty()) return refused(503, "Analytics is not configured");
  // The limit is inclusive: 262144 bytes pass, and 262145 refuse with an empty error text.
  if (body.size() > kAnalyticsBodyLimit) return refused(413, "");

  rows::QueryValues kept;
  // Every filter is size-checked before the allow list drops any, so an oversize unknown key still
  // refuses the call; a cursor may hold 4096 bytes and any other value 256.
  for (const auto& [key, value] : filters) {
    const std::size_t limit = key == "cursor" ? kAnalyticsCursorLimit : kAnalyticsFilterLimit;
    if (value.size() > limit) return refused(400, "Analytics filter exceeds the permitted size");
    if (keptFilter(key)) kept[key] = value;
  }
  std::vector<rows::ArgValue> args;
  // Public rows take the origin as their first argument: the environment setting when it is
  // non-empty, else the page origin; the filters then come second.
  if (auth::isPublicAnalytics(*row)) {
    std::string origin = configs::environmentSetting(configs::kAnalyticsPublicOriginEnv);
    args.emplace_back(origin.empty() ? links_.pageOrigin() : std::move(origin));
  }
  args.emplace_back(std::move(kept));

  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  // Status 0 marks a refusal made without any reply.
  if (!client) return refused(0, auth::kTextAnalyticsUnavailable);
  return auth::runAnalytics(*row, rows::RowCall{services().context(), std::move(client), base, token, 0, args},
                            std::string(body));
}

// The acquisition token is read through links_ on each call, so an expired one reads as an empty
// string.
json::Value Reporting::AnalyticsRuntime() const {
  return json::Value::record({{"platform", "desktop"},
                              {"os", std::string(configs::kDeviceOS)},
                              {"app_version", std::string(configs::kAppVersion)},
                              {"release_channel", std::string(configs::kUpdateChannel)},
                              {"acquisition_token", links_.acquisitionToken()}});
}

void Reporting::AnalyticsClearAcquisition() const { links_.clearAcquisition(); }

}  // namespace tv::app
