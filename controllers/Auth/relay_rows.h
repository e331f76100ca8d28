#pragma once
// The relays the front end reads operational data through, as rows of one
// codec: the user operations of the account service, the analytics service
// (two of its resources on the account service) and the system-health
// service. Their envelope is the account envelope with only "status_code",
// "error" and "response" set; a reply that came is relayed as it came.
//
//  - The request goes out through a copy of the shared client that never
//    follows a redirect (a 3xx is the reply), under a deadline derived from
//    the caller's context and released on every way out.
//  - User operations: "X-Tromvale-Client-Type: desktop" beside the bearer
//    and "Accept"; the body is read up to 4 MiB and a longer one is cut
//    there without notice; another status than 2xx answers with the reply's
//    "details", else "User Operations request failed".
//  - Analytics: "Content-Type: application/json" always, no "Accept"; the
//    body is read up to 4 MiB, a longer one answers "Analytics unavailable"
//    with the reply's status; another status than 2xx answers "Analytics
//    request unavailable or restricted".
//  - System health: "Cache-Control: no-store"; another status than 2xx
//    answers "System Check unavailable or restricted" with the body unread;
//    a 2xx body is read up to 2 MiB and must be one JSON value, else 502
//    "Invalid System Check response".
//  - No reply, or a request that cannot be built: status 0 and the relay's
//    unavailable text.
// A 2xx body is the raw "response": the body itself when it is one JSON
// value, null when empty, any other body as a JSON text (response.h,
// relayedBody). Nothing here logs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/account_rows.h"
#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"

namespace tv::auth {

using rows::Arg;
using rows::OperationRow;

enum RelayRuleID : std::uint8_t { kUserOperationsRule, kAnalyticsRule, kSystemHealthRule };

struct RelayRule {
  std::chrono::milliseconds deadline;
  std::string_view unavailable;  // no reply, or one whose body failed
  std::size_t cap;               // the most bytes of a reply body taken
};

inline constexpr std::string_view kTextAuthUnavailable = "Auth service is unavailable";
inline constexpr std::string_view kTextUserOperationsFailed = "User Operations request failed";
inline constexpr std::string_view kTextAnalyticsUnavailable = "Analytics unavailable";
inline constexpr std::string_view kTextAnalyticsRestricted = "Analytics request unavailable or restricted";
inline constexpr std::string_view kTextSystemCheckUnavailable = "System Check unavailable";
inline constexpr std::string_view kTextSystemCheckRestricted = "System Check unavailable or restricted";
inline constexpr std::string_view kTextSystemCheckInvalid = "Invalid System Check response";
inline constexpr std::string_view kTextRelaySignedOut = "Authentication required";

inline constexpr RelayRule kRelayRules[] = {
    {std::chrono::seconds(12), kTextAuthUnavailable, 4 << 20},
    {std::chrono::seconds(12), kTextAnalyticsUnavailable, 4 << 20},
    {std::chrono::seconds(8), kTextSystemCheckUnavailable, 2 << 20},
};

std::optional<rows::Outcome> relayRequest(const rows::Exchange& x, net::Request& out);
rows::Outcome relayUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome relayRead(const rows::Exchange& x, net::Response& reply);
rows::Sending relaySending(const rows::OperationRow& row);
rows::Outcome relayRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// Every relay's codec: the relay's own headers, no redirect followed, the
// relay's deadline and body bounds.
inline constexpr rows::EnvelopeCodec kRelayCodec{.request = &relayRequest,
                                                 .unsent = &relayUnsent,
                                                 .read = &relayRead,
                                                 .refusal = &relayRefusal,
                                                 .write = &writeAccountEnvelope,
                                                 .sending = &relaySending};

// The user operations: the account service, a signed-out call refused with
// 401 "Authentication required", on the account service's lane.
inline constexpr rows::ServiceDescriptor kUserOperationsService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kRequired,
    kTextRelaySignedOut, {}, kRelayCodec};
// Analytics, on a lane of its own: the bearer only with a token (public
// resources send none at all); its caller refuses a signed-out call first.
inline constexpr rows::ServiceDescriptor kAnalyticsService{
    "analytics", rows::BaseURL::kAnalyticsService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent, "", {},
    kRelayCodec};
inline constexpr rows::ServiceDescriptor kAnalyticsAccountService{
    "analytics", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent, "", {},
    kRelayCodec};
inline constexpr rows::ServiceDescriptor kSystemHealthService{
    "system-health", rows::BaseURL::kSystemHealthService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent, "",
    {}, kRelayCodec};

constexpr OperationRow relayRow(std::string_view name, std::string_view method, std::string_view path,
                                rows::ArgSpecs args, const rows::ServiceDescriptor& service, RelayRuleID rule,
                                rows::RowBearer bearer = rows::RowBearer::kService) {
  OperationRow row(name, method, path, {}, args, rows::Shape::kAny, service);
  row.codecRule = rule;
  row.bearer = bearer;
  return row;
}

// The nine user operations, bound under their own names. The parameters of
// the lists go into the query (empty values left out).
constexpr OperationRow userOperationRow(std::string_view name, std::string_view method, std::string_view path,
                                        rows::ArgSpecs args = {}) {
  return relayRow(name, method, path, args, kUserOperationsService, kUserOperationsRule);
}
inline constexpr OperationRow kUserOperationRows[] = {
    userOperationRow("UserOperationsCapabilities", "GET", "%s/v1/emp/user-operations/capabilities"),
    userOperationRow("UserOperationsSummary", "GET", "%s/v1/emp/user-operations/summary", {Arg::kQuery}),
    userOperationRow("UserOperationsUsers", "GET", "%s/v1/emp/user-operations/users", {Arg::kQuery}),
    userOperationRow("UserOperationsDevices", "GET", "%s/v1/emp/user-operations/devices", {Arg::kQuery}),
    userOperationRow("UserOperationsSecurityEvents", "GET", "%s/v1/emp/user-operations/security-events",
                     {Arg::kQuery}),
    userOperationRow("UserOperationsCountries", "GET", "%s/v1/emp/user-operations/countries", {Arg::kQuery}),
    userOperationRow("ReportAppActivity", "POST", "%s/v1/activity"),
    userOperationRow("GetProfileCountry", "GET", "%s/v1/profile/country"),
    userOperationRow("SaveProfileCountry", "PATCH", "%s/v1/profile/country", {Arg::field("country_code")}),
};

// The analytics resources, each a row named after its resource. The kept
// filters go into the query as given, empty values too; a public resource
// sends no token and its "Origin" header.
constexpr OperationRow analyticsRow(std::string_view resource, std::string_view method, std::string_view path) {
  return relayRow(resource, method, path, {Arg::kKeptQuery}, kAnalyticsService, kAnalyticsRule);
}
constexpr OperationRow publicAnalyticsRow(std::string_view resource, std::string_view path) {
  return relayRow(resource, "POST", path, {Arg::header("Origin", true), Arg::kKeptQuery}, kAnalyticsService,
                  kAnalyticsRule, rows::RowBearer::kNone);
}
// The account service's resources: a GET, or a PATCH when a body is sent.
constexpr OperationRow accountAnalyticsRow(std::string_view resource, std::string_view method,
                                           std::string_view path) {
  return relayRow(resource, method, path, {Arg::kKeptQuery}, kAnalyticsAccountService, kAnalyticsRule);
}
inline constexpr OperationRow kAnalyticsRows[] = {
    analyticsRow("events", "POST", "%s/v1/events"),
    analyticsRow("features", "GET", "%s/v1/analytics/reports/features"),
    analyticsRow("overview", "GET", "%s/v1/analytics/reports/overview"),
    analyticsRow("pipeline", "GET", "%s/v1/analytics/reports/pipeline"),
    analyticsRow("activation", "GET", "%s/v1/analytics/reports/activation"),
    analyticsRow("experience", "GET", "%s/v1/analytics/reports/experience"),
    analyticsRow("collaboration", "GET", "%s/v1/analytics/reports/collaboration"),
    analyticsRow("inspection", "GET", "%s/v1/analytics/events"),
    analyticsRow("capabilities", "GET", "%s/v1/analytics/capabilities"),
    analyticsRow("acquisition-claim", "POST", "%s/v1/acquisition/claim"),
    publicAnalyticsRow("acquisition-context", "%s/v1/acquisition/context"),
    publicAnalyticsRow("acquisition-events", "%s/v1/acquisition/events"),
    publicAnalyticsRow("acquisition-revoke", "%s/v1/acquisition/revoke"),
    accountAnalyticsRow("preferences", "GET", "%s/v1/analytics/preferences"),
    accountAnalyticsRow("preferences", "PATCH", "%s/v1/analytics/preferences"),
    accountAnalyticsRow("onboarding", "GET", "%s/v1/profile/onboarding"),
    accountAnalyticsRow("onboarding", "PATCH", "%s/v1/profile/onboarding"),
};

// The row of an analytics resource (matched exactly) for a call with or
// without a body; null when the resource is not one.
const OperationRow* findAnalyticsRow(std::string_view resource, bool withBody);

// Whether a resource goes without the user's token.
constexpr bool isPublicAnalytics(const OperationRow& row) { return row.bearer == rows::RowBearer::kNone; }

// One analytics call: the row's request with `body` sent as it came (any
// method; none when empty).
rows::Outcome runAnalytics(const OperationRow& row, const rows::RowCall& call, std::string body);

// One system-health resource ("capabilities" or "summary").
inline constexpr OperationRow kSystemHealthResource =
    relayRow("SystemHealthRequest", "GET", "%s/v1/system-health/%s", {Arg::kPathID}, kSystemHealthService,
             kSystemHealthRule);

}  // namespace tv::auth
