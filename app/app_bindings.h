#pragma once
// The operations the front end may call, registered with the desktop's
// bound-call table under "App.<name>" and "UpdaterService.<name>".
// registerAppOperations registers the general rows of app_bindings.cpp and
// then each area's own table (declared below, defined in that area's file).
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

// Each area's own table (the areas that bind themselves do so through
// Area::addOperations instead).
// Link previews (link_previews/link_previews_bindings.cpp).
void registerLinkPreviewOperations(App& app, platform::Bindings& bindings);
// Contacts, contact and conversation requests, tag lookup
// (contacts/contacts_bindings.cpp).
void registerContactOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
