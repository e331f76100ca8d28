/*
 * Checks for an API client before running the row. Without one it returns status 0 and the row's
 * empty payload, with the row set.
 */
#include "app/account_security/mobile_notifications.h"

#include "app/binding/rows.h"
#include "app/shared/area.h"

namespace tv::app {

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
