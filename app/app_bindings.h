#pragma once
// The operations the front end may call, registered with the desktop's
// bound-call table under "App.<name>" and "UpdaterService.<name>".
// registerAppOperations registers App's own operations (app_bindings.cpp)
// and then each area's, which the area binds in its addOperations.
#include "platform/bindings.h"

namespace tv::updater {
class UpdaterService;
}
namespace tv::platform {
class Notifier;
}

namespace tv::app {

class App;

void registerAppOperations(App& app, platform::Bindings& bindings);
void registerUpdaterOperations(updater::UpdaterService& updater, platform::Bindings& bindings);

// The desktop's own notification service, the second bound service
// ("NotificationService.<name>", notifications/notification_service_bindings.cpp).
inline constexpr const char* kNotificationServiceName = "NotificationService";
void registerNotificationServiceOperations(platform::Notifier& notifier, platform::Bindings& bindings);

}  // namespace tv::app
