#pragma once
// The account's security settings: two-factor sign-in and the signed-in
// devices on the account service, and the mobile notification switch on the
// base API, and the identification QR code: shown through a one-slot cache
// (identification_qr_cache.h) and saved as a PNG file where the user
// chooses. The two-factor calls, the removal of a device and signing out
// the other devices are plain rows (controllers/Auth/tfa.h, devices.h) bound
// as they are; the device list clamps its page first.
#include <cstdint>
#include <string>

#include "app/account_security/mobile_notifications.h"
#include "controllers/Auth/qr.h"
#include "controllers/rows/service.h"
#include "internal/core/error.h"
#include "platform/bindings.h"

namespace tv::app {

class App;

class AccountSecurityOperations {
 public:
  explicit AccountSecurityOperations(App& app) : app_(app) {}

  // One page of the devices; the page is at least 1 and the limit 1 to 50
  // (anything else asks for 50).
  rows::Outcome GetAuthDevices(std::int64_t page, std::int64_t limit);

  // The switch's state, and flipping it; each logs its envelope redacted.
  SmsNotificationsResponse GetMobileNotificationsStatus();
  SmsNotificationsResponse ToggleMobileNotifications();

  // The signed-in user's QR pair: from the cache for the same user, tag and
  // image version, else from the account service (a 401 there signs out the
  // session the request was made for, never a newer one). Signed out: 401
  // "not signed in", nothing sent.
  auth::Response<auth::IdentificationQR> GetIdentificationQR();

  // Asks where to save the dark or light image and writes it there; an
  // empty path and no error when the user cancels.
  struct SavedImage {
    std::string path;
    Error err;
  };
  SavedImage SaveIdentificationQRImage(bool dark);

 private:
  App& app_;
};

void registerAccountSecurityOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
