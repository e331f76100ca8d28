#pragma once
// The account's security settings: two-factor sign-in and the signed-in
// devices on the account service, and the mobile notification switch on the
// base API, and the identification QR code: shown through a one-slot cache
// (identification_qr_cache.h) and saved as a PNG file where the user
// chooses. The two-factor calls, the removal of a device and signing out
// the other devices are plain rows (controllers/Auth/tfa.h, devices.h) bound
// as they are; the device list clamps its page first.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/account_security/identification_qr_cache.h"
#include "app/account_security/mobile_notifications.h"
#include "app/shared/area.h"
#include "controllers/Auth/qr.h"
#include "controllers/rows/service.h"
#include "internal/core/error.h"
#include "internal/core/or_error.h"
#include "platform/bindings.h"

namespace tv::platform {
class Desktop;
}

namespace tv::app {

class Session;

class AccountSecurityArea final : public Area {
 public:
  // What the area uses beyond the shared services: the session (its user,
  // token and the sign-out of one generation), the QR code's cache and the
  // desktop's dialogs (null until the window exists).
  struct Links {
    Session& session;
    IdentificationQRCache& qrCache;
    std::function<platform::Desktop*()> desktop;
  };
  AccountSecurityArea(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}

  std::string_view name() const override { return "account security"; }
  void addOperations(platform::Bindings& bindings) override;

  // One page of the devices; the page is at least 1 and the limit 1 to 50
  // (anything else asks for 50).
  rows::Outcome GetAuthDevices(std::int64_t page, std::int64_t limit);

  // The switch's state, and flipping it; each logs its envelope redacted.
  rows::Outcome GetMobileNotificationsStatus();
  rows::Outcome ToggleMobileNotifications();

  // The signed-in user's QR pair: from the cache for the same user, tag and
  // image version, else from the account service (a 401 there signs out the
  // session the request was made for, never a newer one). Signed out: 401
  // "not signed in", nothing sent.
  rows::Outcome GetIdentificationQR();

  // Asks where to save the dark or light image and writes it there; an
  // empty path and no error when the user cancels.
  OrError<std::string> SaveIdentificationQRImage(bool dark);

 private:
  Links links_;
};

}  // namespace tv::app
