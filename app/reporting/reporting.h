#pragma once
// Reporting: the relays the front end reads operational data through, and
// the platform facts it reports analytics with.
//
//  - Analytics: one named resource of the analytics service (two of them on
//    the account service), relayed with the reply as it came; three
//    campaign-attribution resources are public (no token, an Origin header
//    instead). The platform facts carry the pending acquisition token of
//    the last acquisition link (held by the window and deep-link area).
//  - System health: two resources of the system-health service.
//  - User operations: nine operations of the account service
//    (controllers/Auth/user_operations.h).
//
// All answer in the account client's envelope with a raw "response", with
// the refusals of their own order and texts before any request, and
// deadlines derived from the program's context. Requests go through copies
// of the shared API client that follow no redirect (its refresh and replay
// covers these services' origins). The area keeps no state and takes no
// lock; nothing here is logged. Its operations: the analytics request on a
// lane of its own (the platform facts on the local one), system health on
// its own and the user operations on the account service's.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/Auth/response.h"
#include "internal/json/value.h"
#include "platform/bindings.h"

namespace tv::app {

using namespace std::chrono_literals;

// The envelope of every relay: only status_code, error and response are set.
using RelayEnvelope = auth::Response<json::Value>;
using RelayParams = std::map<std::string, std::string>;

inline constexpr std::string_view kAnalyticsLane = "analytics";
inline constexpr std::string_view kSystemHealthLane = "system-health";

inline constexpr std::size_t kAnalyticsBodyLimit = 262144;
inline constexpr std::size_t kAnalyticsReplyLimit = 4194304;
inline constexpr std::size_t kAnalyticsCursorLimit = 4096;
inline constexpr std::size_t kAnalyticsFilterLimit = 256;
inline constexpr std::chrono::milliseconds kAnalyticsDeadline = 12s;
inline constexpr std::size_t kSystemHealthReplyLimit = 2097152;
inline constexpr std::chrono::milliseconds kSystemHealthDeadline = 8s;
inline constexpr std::chrono::milliseconds kUserOperationsDeadline = 12s;

class Reporting final : public Area {
 public:
  // What the relays use of the rest of the program beyond the shared services.
  struct Links {
    // The pending acquisition token (empty once expired) and its removal.
    std::function<std::string()> acquisitionToken;
    std::function<void()> clearAcquisition;
    // The origin the front end is served under (public analytics requests).
    std::function<std::string()> pageOrigin;
  };

  Reporting(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}
  std::string_view name() const override { return "reporting"; }
  void addOperations(platform::Bindings& bindings) override;

  // --- analytics (analytics.cpp) ---
  RelayEnvelope AnalyticsRequest(std::string_view resource, const RelayParams& filters, std::string_view body) const;
  // {"platform", "os", "app_version", "release_channel", "acquisition_token"}
  json::Value AnalyticsRuntime() const;
  void AnalyticsClearAcquisition() const;

  // --- system health (system_health.cpp) ---
  RelayEnvelope SystemHealthRequest(std::string_view resource) const;

  // --- user operations (user_operations.cpp) ---
  RelayEnvelope userOperationsRequest(std::string_view name, const RelayParams* params) const;
  RelayEnvelope UserOperationsCapabilities() const;
  RelayEnvelope UserOperationsSummary(const RelayParams& params) const;
  RelayEnvelope UserOperationsUsers(const RelayParams& params) const;
  RelayEnvelope UserOperationsDevices(const RelayParams& params) const;
  RelayEnvelope UserOperationsSecurityEvents(const RelayParams& params) const;
  RelayEnvelope UserOperationsCountries(const RelayParams& params) const;
  RelayEnvelope ReportAppActivity() const;
  RelayEnvelope GetProfileCountry() const;
  RelayEnvelope SaveProfileCountry(std::string_view code) const;

 private:
  const Links links_;
};

// An envelope with only a status and an error text.
RelayEnvelope relayRefusal(std::int64_t status, std::string_view error);

}  // namespace tv::app
