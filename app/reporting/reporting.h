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
//  - User operations: nine operations of the account service, rows bound
//    under their own names.
//
// All are rows of the relay codec (controllers/Auth/relay_rows.h), which
// answers in the account client's envelope with a raw "response"; the
// analytics and system-health calls refuse in their own order and texts
// before any request. The area keeps no state and takes no lock; nothing
// here is logged. Its operations: the analytics request on a lane of its
// own (the platform facts on the local one), system health on its own and
// the user operations on the account service's.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/rows/service.h"
#include "internal/json/value.h"
#include "platform/bindings.h"

namespace tv::app {

using RelayParams = std::map<std::string, std::string>;

inline constexpr std::string_view kAnalyticsLane = "analytics";
inline constexpr std::string_view kSystemHealthLane = "system-health";

inline constexpr std::size_t kAnalyticsBodyLimit = 262144;
inline constexpr std::size_t kAnalyticsCursorLimit = 4096;
inline constexpr std::size_t kAnalyticsFilterLimit = 256;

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
  rows::Outcome AnalyticsRequest(std::string_view resource, const RelayParams& filters, std::string_view body) const;
  // {"platform", "os", "app_version", "release_channel", "acquisition_token"}
  json::Value AnalyticsRuntime() const;
  void AnalyticsClearAcquisition() const;

  // --- system health (system_health.cpp) ---
  rows::Outcome SystemHealthRequest(std::string_view resource) const;

 private:
  const Links links_;
};

}  // namespace tv::app
