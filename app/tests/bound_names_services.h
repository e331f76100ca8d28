#pragma once
// The name of every operation of the notification service and the updater
// the front end can call (bound_names_test.cpp), in byte order.
#include <string_view>

namespace tv::app::testing {

inline constexpr std::string_view kServiceBoundNames[] = {
    "NotificationService.CheckNotificationAuthorization",
    "NotificationService.RegisterNotificationCategory",
    "NotificationService.RemoveAllDeliveredNotifications",
    "NotificationService.RemoveAllPendingNotifications",
    "NotificationService.RemoveDeliveredNotification",
    "NotificationService.RemoveNotification",
    "NotificationService.RemoveNotificationCategory",
    "NotificationService.RemovePendingNotification",
    "NotificationService.RequestNotificationAuthorization",
    "NotificationService.SendNotification",
    "NotificationService.SendNotificationWithActions",
    "UpdaterService.ApplyDownloadedUpdate",
    "UpdaterService.CanApplyUpdate",
    "UpdaterService.CheckForUpdate",
    "UpdaterService.CheckUpdateStatus",
    "UpdaterService.DownloadUpdate",
    "UpdaterService.GetCurrentChannel",
    "UpdaterService.GetCurrentVersion",
    "UpdaterService.GetDownloadProgress",
    "UpdaterService.SetCanApplyFunc",
    "UpdaterService.SetQuitFunc",
};

}  // namespace tv::app::testing
