// Notifications: the engine's wiring, the notification cable slot and the
// direct-message unread snapshot.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/app.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

json::Value emptyDMNotificationSnapshot() {
  return json::Value::object({{"type", "chat_notification"}, {"total_unread", 0}, {"users", json::Value::array()}});
}

}  // namespace

void App::setNotificationService(std::shared_ptr<notifications::Service> svc) {
  notificationSvc = std::move(svc);
  if (notificationSvc && app != nullptr) notificationSvc->SetApp(app);
}

void App::initializeNotifications() {
  if (!notificationSvc) {
    text::log_print("[notify] initialization skipped reason=service-nil");
    return;
  }
  notificationSvc->Initialize();
}

void App::closeNotificationConn() {
  std::shared_ptr<websocket::WSConnection> conn;
  {
    std::lock_guard lock(mu);
    conn = std::move(notificationConn);
    notificationConn.reset();
    notificationIdentifier.clear();
  }
  // Dropping the last reference closes the connection, outside the lock.
  conn.reset();
}

void App::resetDMNotificationSnapshot() {
  json::Value fresh = emptyDMNotificationSnapshot();
  std::unique_lock lock(dmNotificationMu);
  dmNotificationSnapshot = std::move(fresh);
}

void App::setDMNotificationSnapshot(const json::Value& frame) {
  json::Value next = emptyDMNotificationSnapshot();
  // Members of the frame win over the defaults; the frame itself is copied,
  // never shared, so later changes to it do not reach the snapshot.
  for (const auto& m : frame.members()) next.set(m.key(), m.value);
  std::unique_lock lock(dmNotificationMu);
  dmNotificationSnapshot = std::move(next);
}

json::Value App::dmNotificationSnapshotCopy() const {
  std::shared_lock lock(dmNotificationMu);
  return dmNotificationSnapshot;
}

void App::notifyContactRequestEvent(std::string_view frameType, const json::Value&) {
  if (!notificationSvc) {
    text::log_printf("[notify] contact request native skipped type=%s reason=service-nil", frameType);
  }
  // Contact-request notifications are raised by the notification subsystem.
}

void App::notifyChannelMessage(std::string_view, std::string_view, const json::Value*, std::string_view,
                               const json::Value&) {
  // Channel-message notifications are raised by the notification subsystem.
}

void App::notifyGuildInviteReceived(std::string_view, const json::Value&, const json::Value&) {
  // Guild-invitation notifications are raised by the notification subsystem.
}

void App::UpdateNotificationChatContext(std::string_view, std::string_view, std::string_view, std::string_view) {
  // The open chat is tracked once the direct-message state and the engine's
  // chat context exist.
}

}  // namespace tv::app
