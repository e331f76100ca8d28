#include "app/account_security/account_security_area.h"

#include <memory>

#include "app/app.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/devices.h"
#include "controllers/Auth/tfa.h"
#include "internal/text/log.h"

namespace tv::app {

rows::Outcome AccountSecurityOperations::GetAuthDevices(std::int64_t page, std::int64_t limit) {
  const auth::DevicePage asked = auth::clampDevicePage(page, limit);
  const rows::ArgValue args[] = {asked.page, asked.limit};
  return runRow(app_.services(), auth::devices::GetAuthDevices, args);
}

SmsNotificationsResponse AccountSecurityOperations::GetMobileNotificationsStatus() {
  SmsNotificationsResponse env = mobileNotificationsRequest(app_.services(), 0);
  text::log_printf("getMobileNotificationsStatusResponse %+v", env);
  return env;
}

SmsNotificationsResponse AccountSecurityOperations::ToggleMobileNotifications() {
  SmsNotificationsResponse env = mobileNotificationsRequest(app_.services(), 1);
  text::log_printf("toggleMobileNotificationsResponse %+v", env);
  return env;
}

// The saved path, or the call rejected with the error's text.
template <>
struct ResultWriter<AccountSecurityOperations::SavedImage> {
  static CallResult write(const AccountSecurityOperations::SavedImage& r) {
    return r.err ? CallResult::failure(r.err.message()) : textResult(r.path);
  }
};

namespace {

constexpr BoundOperation<AccountSecurityOperations> kAccountSecurityOperations[] = {
    bind<&AccountSecurityOperations::GetAuthDevices>("GetAuthDevices"),
    bind<&AccountSecurityOperations::GetMobileNotificationsStatus>("GetMobileNotificationsStatus"),
    bind<&AccountSecurityOperations::ToggleMobileNotifications>("ToggleMobileNotifications"),
    bind<&AccountSecurityOperations::GetIdentificationQR>("GetIdentificationQR"),
    bind<&AccountSecurityOperations::SaveIdentificationQRImage>("SaveIdentificationQRImage"),
};

}  // namespace

void registerAccountSecurityOperations(App& app, platform::Bindings& bindings) {
  bindRows(app.services(), bindings, auth::tfa::kTFAOperations);
  bindRows(app.services(), bindings, auth::devices::kDeviceOperations);
  auto ops = std::make_shared<AccountSecurityOperations>(app);
  registerAll("App", std::move(ops), kAccountSecurityOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
