#pragma once
// The account's security settings: two-factor sign-in and the signed-in
// devices on the account service, and the mobile notification switch on the
// base API. The two-factor calls, the removal of a device and signing out
// the other devices are plain rows (controllers/Auth/tfa.h, devices.h) bound
// as they are; the device list clamps its page first.
#include <cstdint>

#include "app/account_security/mobile_notifications.h"
#include "controllers/rows/service.h"
#include "platform/bindings.h"

namespace tv::app {

class App;

class AccountSecurityOperations {
 public:
  explicit AccountSecurityOperations(App& app) : app_(app) {}

  // One page of the devices; the page is at least 1 and the limit 1 to 50
  // (anything else asks for 50).
  rows::RowOutcome GetAuthDevices(std::int64_t page, std::int64_t limit);

  // The switch's state, and flipping it; each logs its envelope redacted.
  SmsNotificationsResponse GetMobileNotificationsStatus();
  SmsNotificationsResponse ToggleMobileNotifications();

 private:
  App& app_;
};

void registerAccountSecurityOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
