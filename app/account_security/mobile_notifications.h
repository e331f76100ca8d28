#pragma once
// The mobile (text-message) notification switch on the base API: reading it
// (index 0) and flipping it (index 1). Flipping is a GET: that is the base
// API's interface. Every failure arrives inside the envelope; each call
// logs the envelope in its redacted form only, never the switch's state.
#include <cstdint>

#include "controllers/Auth/plain_request.h"
#include "controllers/Auth/signin_rows.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/json/record.h"

namespace tv::app {

struct AreaServices;

struct SmsNotificationsStatus {
  bool SmsNotifications = false;  // "sms_notifications"
};

}  // namespace tv::app

template <>
struct tv::json::record_traits<tv::app::SmsNotificationsStatus> {
  using R = tv::app::SmsNotificationsStatus;
  static constexpr auto fields = std::tuple{field("sms_notifications", &R::SmsNotifications)};
};

namespace tv::app {

// GET "<base API>/v1/me/notifications/<index>" with the bearer token of the
// moment, "Accept: application/json" and "Accept-Language: en".
inline constexpr rows::OperationRow kMobileNotifications = [] {
  rows::OperationRow row("MobileNotifications", "GET", "%s/v1/me/notifications/%d", {200}, {rows::Arg::kRoleID},
                         rows::Shape::kObject, auth::kMobileNotificationsService);
  row.payload = auth::kRecord<SmsNotificationsStatus>.record;
  row.codecRule = auth::kMobileNotificationsRule;
  row.failure = "mobile notifications request failed: status %d";
  return row;
}();

// The switch at `index`; without a client, status 0 and "no HTTP client".
rows::Outcome mobileNotificationsRequest(const AreaServices& services, std::int64_t index);

}  // namespace tv::app
