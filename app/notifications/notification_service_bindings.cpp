// The desktop's own notification service, bound to the front end beside App
// under its own name.
#include <optional>
#include <utility>

#include "app/app_bindings.h"
#include "app/binding/typed_binding.h"
#include "internal/json/write.h"
#include "platform/system/notifier.h"

namespace tv::app {

using platform::Notifier;

namespace {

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
bool readOptions(const json::Value& v, platform::NotificationOptions& o) {
  if (!v.is_object()) return false;
  if (!textMember(v, "id", o.id) || !textMember(v, "title", o.title) || !textMember(v, "subtitle", o.subtitle) ||
      !textMember(v, "body", o.body) || !textMember(v, "categoryId", o.category_id)) {
    return false;
  }
  if (const json::Value* data = v.get("data"); data != nullptr && !data->is_null()) {
    if (!data->is_object()) return false;
    if (!data->empty()) {
      auto text = json::to_json(*data);
      if (!text) return false;
      o.data_json = std::move(*text);
    }
  }
  return true;
}

// A category: "id", "actions" (each "id", "title", "destructive"),
// "hasReplyField", "replyPlaceholder", "replyButtonTitle".
bool readCategory(const json::Value& v, platform::NotificationCategory& c) {
  if (!v.is_object()) return false;
  if (!textMember(v, "id", c.id) || !textMember(v, "replyPlaceholder", c.reply_placeholder) ||
      !textMember(v, "replyButtonTitle", c.reply_button_title)) {
    return false;
  }
  if (const json::Value* reply = v.get("hasReplyField"); reply != nullptr && !reply->is_null()) {
    if (!reply->is_bool()) return false;
    c.has_reply_field = *reply->as_bool();
  }
  if (const json::Value* actions = v.get("actions"); actions != nullptr && !actions->is_null()) {
    if (!actions->is_array()) return false;
    for (const json::Value& a : actions->items()) {
      if (!a.is_object()) return false;
      platform::NotificationAction action;
      if (!textMember(a, "id", action.id) || !textMember(a, "title", action.title)) return false;
      if (const json::Value* d = a.get("destructive"); d != nullptr && !d->is_null()) {
        if (!d->is_bool()) return false;
        action.destructive = *d->as_bool();
      }
      c.actions.push_back(std::move(action));
    }
  }
  return true;
}

}  // namespace

// Options and categories that do not read are the wrong shape (null too).
template <>
struct RecordCodec<platform::NotificationOptions> {
  static ArgRead read(const json::Value& v, platform::NotificationOptions& o) {
    return readOptions(v, o) ? ArgRead::ok() : ArgRead::wrongShape();
  }
};
template <>
struct RecordCodec<platform::NotificationCategory> {
  static ArgRead read(const json::Value& v, platform::NotificationCategory& c) {
    return readCategory(v, c) ? ArgRead::ok() : ArgRead::wrongShape();
  }
};

// The authorization answer is a truth value, or the call fails with its error.
template <>
struct ResultWriter<platform::AuthorizationResult> {
  static CallResult write(const platform::AuthorizationResult& r) {
    return r.error ? CallResult::failure(r.error.message()) : boolResult(r.authorized);
  }
};

namespace {

constexpr BoundOperation<Notifier> kNotificationServiceOperations[] = {
    bind<&Notifier::request_authorization>("RequestNotificationAuthorization"),
    bind<&Notifier::check_authorization>("CheckNotificationAuthorization"),
    bind<&Notifier::send>("SendNotification"),
    bind<&Notifier::send_with_actions>("SendNotificationWithActions"),
    bind<&Notifier::register_category>("RegisterNotificationCategory"),
    bind<&Notifier::remove_category>("RemoveNotificationCategory"),
    bind<&Notifier::remove_all_pending>("RemoveAllPendingNotifications"),
    bind<&Notifier::remove_pending>("RemovePendingNotification"),
    bind<&Notifier::remove_all_delivered>("RemoveAllDeliveredNotifications"),
    bind<&Notifier::remove_delivered>("RemoveDeliveredNotification"),
    bind<&Notifier::remove>("RemoveNotification"),
};

}  // namespace

void registerNotificationServiceOperations(platform::Notifier& notifier, platform::Bindings& bindings) {
  registerAll(kNotificationServiceName, notifier, kNotificationServiceOperations, bindings, platform::kLocalLane);
}

}  // namespace tv::app
