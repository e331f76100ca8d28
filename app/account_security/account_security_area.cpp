/*
 * Gives the account security area its device listing and its two notification calls, and registers
 * its bindings. The device list clamps the page and limit, then runs the shared devices row.
 * Reading and flipping the notification switch both go through mobileNotificationsRequest, with
 * index 0 or 1, and log only the status and error. addOperations binds the two-factor and device
 * rows as they are, then binds the area's five own methods under "App" with the account service's
 * name.
 */
#include "app/account_security/account_security_area.h"

#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/devices.h"
#include "controllers/Auth/tfa.h"
#include "internal/text/log.h"

namespace tv::app {

rows::Outcome AccountSecurityArea::GetAuthDevices(std::int64_t page, std::int64_t limit) {
  // The values are clamped before the row runs, so a limit of 80, for example, asks for 50.
  const auth::DevicePage asked = auth::clampDevicePage(page, limit);
  const rows::ArgValue args[] = {asked.page, asked.limit};
  return runRow(services(), auth::devices::GetAuthDevices, args);
}

// The envelope's redacted form: never the switch's state.
static void logRedacted(std::string_view what, const rows::Outcome& out) {
  // %q writes the error in quotes and escapes any quote inside it. The response is always printed
  // as a fixed placeholder.
  text::log_printf("%s {status_code:%d error:%q response:<redacted>}", what, out.status, out.error);
}

rows::Outcome AccountSecurityArea::GetMobileNotificationsStatus() {
  rows::Outcome out = mobileNotificationsRequest(services(), 0);
  logRedacted("getMobileNotificationsStatusResponse", out);
  return out;
}

rows::Outcome AccountSecurityArea::ToggleMobileNotifications() {
  rows::Outcome out = mobileNotificationsRequest(services(), 1);
  logRedacted("toggleMobileNotificationsResponse", out);
  return out;
}

namespace {

constexpr BoundOperation<AccountSecurityArea> kAccountSecurityOperations[] = {
    bind<&AccountSecurityArea::GetAuthDevices>("GetAuthDevices"),
    bind<&AccountSecurityArea::GetMobileNotificationsStatus>("GetMobileNotificationsStatus"),
    bind<&AccountSecurityArea::ToggleMobileNotifications>("ToggleMobileNotifications"),
    bind<&AccountSecurityArea::GetIdentificationQR>("GetIdentificationQR"),
    bind<&AccountSecurityArea::SaveIdentificationQRImage>("SaveIdentificationQRImage"),
};

}  // namespace

void AccountSecurityArea::addOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, auth::tfa::kTFAOperations);
  bindRows(services(), bindings, auth::devices::kDeviceOperations);
  registerAll("App", *this, kAccountSecurityOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
