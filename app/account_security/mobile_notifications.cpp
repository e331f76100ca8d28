#include "app/account_security/mobile_notifications.h"

#include "app/binding/rows.h"
#include "app/shared/area.h"

namespace tv::app {

json::Value payload_json(const SmsNotificationsStatus& s) { return json::to_value(s); }

namespace mobile_detail {
Error decode(const json::Value& reply, json::Value& out) {
  SmsNotificationsStatus status;
  if (Error err = json::from_value(reply, status)) return err;
  out = payload_json(status);
  return {};
}
json::Value empty() { return payload_json(SmsNotificationsStatus{}); }
}  // namespace mobile_detail

rows::Outcome mobileNotificationsRequest(const AreaServices& services, std::int64_t index) {
  if (!services.client(rows::ClientKind::kAPI)) {
    rows::Outcome none = auth::accountOutcome(0, "no HTTP client", kMobileNotifications.payload.empty());
    none.row = &kMobileNotifications;
    return none;
  }
  const rows::ArgValue args[] = {index};
  return runRow(services, kMobileNotifications, args);
}

}  // namespace tv::app
