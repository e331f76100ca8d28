#pragma once
// The mobile (text-message) notification switch on the base API: reading it
// (index 0) and flipping it (index 1). Flipping is a GET: that is the base
// API's interface. Every failure arrives inside the envelope; each call
// logs the envelope in its redacted form only, never the switch's state.
#include "controllers/Auth/response.h"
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

json::Value payload_json(const SmsNotificationsStatus& s);

using SmsNotificationsResponse = auth::Response<SmsNotificationsStatus>;

// GET "<base API>/v1/me/notifications/<index>" with the bearer token of the
// moment, "Accept: application/json" and "Accept-Language: en".
SmsNotificationsResponse mobileNotificationsRequest(const AreaServices& services, int index);

}  // namespace tv::app
