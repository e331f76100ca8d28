// Analytics: the resource table, the request relay and the platform facts.
#include <memory>
#include <string>

#include "app/reporting/reporting.h"
#include "configs/configs.h"
#include "configs/device_platform.h"
#include "controllers/Auth/anonymous_request.h"
#include "controllers/rows/service.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

struct AnalyticsResource {
  std::string_view name;
  std::string_view path;
  // POST or GET; empty for the account service's resources, which are a
  // PATCH with a body and a GET without.
  std::string_view method;
  // Sent without the user's token, with an Origin header.
  bool isPublic = false;
};

constexpr AnalyticsResource kAnalyticsResources[] = {
    {"events", "/v1/events", "POST"},
    {"features", "/v1/analytics/reports/features", "GET"},
    {"overview", "/v1/analytics/reports/overview", "GET"},
    {"pipeline", "/v1/analytics/reports/pipeline", "GET"},
    {"activation", "/v1/analytics/reports/activation", "GET"},
    {"experience", "/v1/analytics/reports/experience", "GET"},
    {"collaboration", "/v1/analytics/reports/collaboration", "GET"},
    {"inspection", "/v1/analytics/events", "GET"},
    {"capabilities", "/v1/analytics/capabilities", "GET"},
    {"acquisition-claim", "/v1/acquisition/claim", "POST"},
    {"acquisition-context", "/v1/acquisition/context", "POST", true},
    {"acquisition-events", "/v1/acquisition/events", "POST", true},
    {"acquisition-revoke", "/v1/acquisition/revoke", "POST", true},
    {"preferences", "/v1/analytics/preferences", ""},
    {"onboarding", "/v1/profile/onboarding", ""},
};

// The filters that may reach the query; every other one is dropped.
constexpr std::string_view kAnalyticsFilterKeys[] = {"from",     "to",        "limit",       "cursor",      "feature",
                                                     "guild_id", "platform", "breakdown", "app_version", "context_kind"};

constexpr std::string_view kAnalyticsUnavailable = "Analytics unavailable";

const AnalyticsResource* findResource(std::string_view name) {
  for (const AnalyticsResource& r : kAnalyticsResources) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

bool keptFilter(std::string_view key) {
  for (std::string_view k : kAnalyticsFilterKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

RelayEnvelope relayRefusal(std::int64_t status, std::string_view error) {
  RelayEnvelope out;
  out.StatusCode = status;
  out.Error = std::string(error);
  return out;
}

RelayEnvelope Reporting::AnalyticsRequest(std::string_view resourceName, const RelayParams& filters,
                                          std::string_view body) const {
  const std::string token = services().accessToken();
  const AnalyticsResource* resource = findResource(resourceName);
  if (token.empty() && (resource == nullptr || !resource->isPublic)) {
    return relayRefusal(401, "Authentication required");
  }
  std::string base = configs::ReportingServiceURL(configs::kAnalyticsURLEnv, configs::kAnalyticsURL);
  if (resource == nullptr) return relayRefusal(400, "Unsupported analytics resource");
  std::string method(resource->method);
  if (method.empty()) {
    base = services().serviceBaseURL(rows::BaseURL::kAccountService);
    method = body.empty() ? "GET" : "PATCH";
  }
  if (base.empty()) return relayRefusal(503, "Analytics is not configured");
  if (body.size() > kAnalyticsBodyLimit) return relayRefusal(413, "");

  url::Values query;
  for (const auto& [key, value] : filters) {
    const std::size_t limit = key == "cursor" ? kAnalyticsCursorLimit : kAnalyticsFilterLimit;
    if (value.size() > limit) return relayRefusal(400, "Analytics filter exceeds the permitted size");
    if (keptFilter(key)) query.set(key, value);
  }

  net::Request request;
  request.method = method;
  request.url = std::string(auth::withoutTrailingSlashes(base)) + std::string(resource->path);
  if (!query.empty()) request.url += "?" + query.encode();
  if (!body.empty()) request.body = net::RequestBody::from_string(std::string(body));
  request.headers.set("Content-Type", "application/json");
  if (resource->isPublic) {
    std::string origin = configs::environmentSetting(configs::kAnalyticsPublicOriginEnv);
    request.headers.set("Origin", origin.empty() ? links_.pageOrigin() : std::move(origin));
  } else {
    request.headers.set("Authorization", "Bearer " + token);
  }

  std::shared_ptr<net::Client> shared = services().client(rows::ClientKind::kAPI);
  if (!shared) return relayRefusal(0, kAnalyticsUnavailable);
  auto [deadline, release] = with_timeout(services().context(), kAnalyticsDeadline);
  net::HttpResult sent = auth::withoutRedirects(*shared).send(deadline, std::move(request));
  if (sent.err) {
    release();
    return relayRefusal(0, kAnalyticsUnavailable);
  }
  net::Response& reply = sent.response;
  RelayEnvelope out;
  out.StatusCode = reply.status;
  std::string replyBody;
  const Error readErr = reply.read_at_most(kAnalyticsReplyLimit + 1, replyBody);
  reply.close();
  release();
  if (readErr || replyBody.size() > kAnalyticsReplyLimit) {
    out.Error = std::string(kAnalyticsUnavailable);
  } else if (reply.status < 200 || reply.status > 299) {
    out.Error = "Analytics request unavailable or restricted";
  } else {
    out.Response = auth::relayedBody(std::move(replyBody));
  }
  return out;
}

json::Value Reporting::AnalyticsRuntime() const {
  return json::Value::record({{"platform", "desktop"},
                              {"os", std::string(configs::kDeviceOS)},
                              {"app_version", std::string(configs::kAppVersion)},
                              {"release_channel", std::string(configs::kUpdateChannel)},
                              {"acquisition_token", links_.acquisitionToken()}});
}

void Reporting::AnalyticsClearAcquisition() const { links_.clearAcquisition(); }

}  // namespace tv::app
