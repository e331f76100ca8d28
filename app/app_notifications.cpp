// Notifications: the engine's wiring, the notification cable slot and the
// direct-message unread snapshot.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/bound_ops.h"
#include "internal/json/write.h"
#include "controllers/chat/identity.h"
#include "internal/text/log.h"
#include "platform/system/notifier.h"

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

void App::notifyDMMessage(const chat::ReceivedWSMessage&) {
  // Direct-message notifications are raised by the notification subsystem.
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


// ---------------------------------------------------------------------------
// The desktop's own notification service, bound to the front end beside App.

namespace {

using platform::Notifier;

CallResult errorOrNull(const Error& err) {
  return err ? CallResult::failure(err.message()) : nullResult();
}

CallResult authorization(const platform::AuthorizationResult& r) {
  return r.error ? CallResult::failure(r.error.message()) : boolResult(r.authorized);
}

// A text member of an options object; absent and null read as "".
bool textMember(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.get(key);
  if (v == nullptr || v->is_null()) return true;
  auto s = v->as_string();
  if (!s) return false;
  out = std::string(*s);
  return true;
}

// The notification options the front end sends: "id" (required), "title",
// "subtitle", "body", "categoryId" and "data" (an object, handed back in every
// response). Other members of the options record ("sound", "attachments",
// ...) mean nothing here and are ignored.
std::optional<platform::NotificationOptions> optionsArg(const CallArgs& args, std::size_t i) {
  std::optional<json::Value> v = valueArg(args, i);
  if (!v || !v->is_object()) return std::nullopt;
  platform::NotificationOptions o;
  if (!textMember(*v, "id", o.id) || !textMember(*v, "title", o.title) || !textMember(*v, "subtitle", o.subtitle) ||
      !textMember(*v, "body", o.body) || !textMember(*v, "categoryId", o.category_id)) {
    return std::nullopt;
  }
  if (const json::Value* data = v->get("data"); data != nullptr && !data->is_null()) {
    if (!data->is_object()) return std::nullopt;
    if (!data->empty()) {
      auto text = json::to_json(*data);
      if (!text) return std::nullopt;
      o.data_json = std::move(*text);
    }
  }
  return o;
}

// A category: "id", "actions" (each "id", "title", "destructive"),
// "hasReplyField", "replyPlaceholder", "replyButtonTitle".
std::optional<platform::NotificationCategory> categoryArg(const CallArgs& args, std::size_t i) {
  std::optional<json::Value> v = valueArg(args, i);
  if (!v || !v->is_object()) return std::nullopt;
  platform::NotificationCategory c;
  if (!textMember(*v, "id", c.id) || !textMember(*v, "replyPlaceholder", c.reply_placeholder) ||
      !textMember(*v, "replyButtonTitle", c.reply_button_title)) {
    return std::nullopt;
  }
  if (const json::Value* reply = v->get("hasReplyField"); reply != nullptr && !reply->is_null()) {
    if (!reply->is_bool()) return std::nullopt;
    c.has_reply_field = *reply->as_bool();
  }
  if (const json::Value* actions = v->get("actions"); actions != nullptr && !actions->is_null()) {
    if (!actions->is_array()) return std::nullopt;
    for (const json::Value& a : actions->items()) {
      if (!a.is_object()) return std::nullopt;
      platform::NotificationAction action;
      if (!textMember(a, "id", action.id) || !textMember(a, "title", action.title)) return std::nullopt;
      if (const json::Value* d = a.get("destructive"); d != nullptr && !d->is_null()) {
        if (!d->is_bool()) return std::nullopt;
        action.destructive = *d->as_bool();
      }
      c.actions.push_back(std::move(action));
    }
  }
  return c;
}

template <Error (Notifier::*Remove)(const std::string&)>
CallResult removeByID(Notifier& n, const CallArgs& args) {
  auto id = textArg(args, 0);
  if (!id) return badArgument(0);
  return errorOrNull((n.*Remove)(*id));
}

template <Error (Notifier::*RemoveAll)()>
CallResult removeAll(Notifier& n, const CallArgs&) {
  return errorOrNull((n.*RemoveAll)());
}

constexpr BoundOperation<Notifier> kNotificationServiceOperations[] = {
    {"RequestNotificationAuthorization",
     [](Notifier& n, const CallArgs&) { return authorization(n.request_authorization()); }},
    {"CheckNotificationAuthorization",
     [](Notifier& n, const CallArgs&) { return authorization(n.check_authorization()); }},
    {"SendNotification",
     [](Notifier& n, const CallArgs& args) {
       auto o = optionsArg(args, 0);
       if (!o) return badArgument(0);
       return errorOrNull(n.send(*o));
     }},
    {"SendNotificationWithActions",
     [](Notifier& n, const CallArgs& args) {
       auto o = optionsArg(args, 0);
       if (!o) return badArgument(0);
       return errorOrNull(n.send_with_actions(*o));
     }},
    {"RegisterNotificationCategory",
     [](Notifier& n, const CallArgs& args) {
       auto c = categoryArg(args, 0);
       if (!c) return badArgument(0);
       return errorOrNull(n.register_category(*c));
     }},
    {"RemoveNotificationCategory", removeByID<&Notifier::remove_category>},
    {"RemoveAllPendingNotifications", removeAll<&Notifier::remove_all_pending>},
    {"RemovePendingNotification", removeByID<&Notifier::remove_pending>},
    {"RemoveAllDeliveredNotifications", removeAll<&Notifier::remove_all_delivered>},
    {"RemoveDeliveredNotification", removeByID<&Notifier::remove_delivered>},
    {"RemoveNotification", removeByID<&Notifier::remove>},
};

}  // namespace

void registerNotificationServiceOperations(platform::Notifier& notifier, platform::Bindings& bindings) {
  registerAll(kNotificationServiceName, notifier, kNotificationServiceOperations, bindings);
}

}  // namespace tv::app
