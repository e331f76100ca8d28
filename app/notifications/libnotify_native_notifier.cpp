/*
 * Sends one desktop notification per payload through the platform notifier and remembers, for each
 * notification id, a Base64 JSON activation argument so that a later click can be traced back to
 * the notification's data. Initialize runs setUp at most once. setUp settles the application id,
 * the executable, an activator GUID kept in the settings store, and an icon copy, then starts the
 * desktop service. Send calls Initialize first, records the argument, then sends. TakeResponse
 * looks the id up, decodes the argument and passes the data map to the handler set by
 * SetResponseHandler. The mutex guards the handler, the id map and its eviction order.
 */
#include "app/notifications/libnotify_native_notifier.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "internal/core/os_error.h"
#include "internal/encoding/base64.h"
#include "internal/encoding/uuid.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "platform/system/folders.h"
#include "platform/system/key_value_store.h"
#include "platform/system/notifier.h"

namespace tv::notifications {
namespace fs = std::filesystem;

namespace {

// Used both as the application id when the configured name is blank and as the title of a
// notification whose title is blank.
constexpr std::string_view kDefaultAppID = "Tromvale";
// Activation arguments remembered for clicks, as many as the desktop's
// notification service tracks.
constexpr std::size_t kMaxTrackedActivations = 256;

// Where the GUID is kept: the registry value's path as the other desktops
// name it.
std::string guidKey(const std::string& appID) { return "Software\\Classes\\AppUserModelId\\" + appID + "\\CustomActivator"; }

// A text member of the options, or an error when it is there with another type.
Error readText(const json::Value& options, std::string_view key, std::string& out) {
  // A missing or null member succeeds and leaves `out` unchanged, so the field keeps its default.
  // For example, {"title": 5} fails with "...options field title".
  const json::Value* v = options.get(key);
  if (v == nullptr || v->is_null()) return Error();
  if (!v->is_string()) return Error("json: cannot unmarshal non-string into options field " + std::string(key));
  out = std::string(*v->as_string());
  return Error();
}

}  // namespace

// The id and title are always written, even when empty. Subtitle and body are written only when
// not empty. Data is written only when it is a non-empty object, so a non-object data is dropped.
// An encoder error is returned; otherwise the result is the JSON text in Base64.
OrError<std::string> encodeWindowsNotificationOptions(const WindowsNotificationOptions& o) {
  json::Value payload = json::Value::record({{"id", o.id}, {"title", o.title}});
  if (!o.subtitle.empty()) payload.append("subtitle", o.subtitle);
  if (!o.body.empty()) payload.append("body", o.body);
  if (o.data.is_object() && !o.data.empty()) {
    json::Value data = json::Value::object();  // keys in byte order
    for (const json::Member& m : o.data.members()) data.set(m.key(), m.value);
    payload.append("data", std::move(data));
  }
  json::Value argument = json::Value::record({{"action", "DEFAULT_ACTION"}, {"payload", std::move(payload)}});
  std::string text;
  if (Error err = json::encode(argument, text)) return err;
  return encoding::base64_encode(text);
}

// The argument is trimmed before Base64 decoding, so surrounding whitespace is tolerated. "action"
// is never read.
OrError<WindowsNotificationOptions> decodeWindowsNotificationOptions(std::string_view argument) {
  std::string raw;
  if (Error err = encoding::base64_decode(text::trim(argument), &raw)) {
    return text::errorf("decode activation payload: %w", err);
  }
  json::Value v;
  if (Error err = json::decode(raw, v)) return text::errorf("unmarshal activation payload: %w", err);
  if (!v.is_object()) return Error("unmarshal activation payload: json: cannot unmarshal non-object");
  WindowsNotificationOptions o;
  const json::Value* payload = v.get("payload");
  // A missing or null payload is not an error; the options keep their defaults, including an empty
  // data object.
  if (payload == nullptr || payload->is_null()) return o;
  if (!payload->is_object()) return Error("unmarshal activation payload: json: cannot unmarshal non-object payload");
  // This table lets one loop read the four text fields. The first field of the wrong type ends the
  // decode with the prefixed error.
  const std::pair<std::string_view, std::string*> fields[] = {
      {"id", &o.id}, {"title", &o.title}, {"subtitle", &o.subtitle}, {"body", &o.body}};
  for (const auto& [key, field] : fields) {
    if (Error err = readText(*payload, key, *field)) return text::errorf("unmarshal activation payload: %w", err);
  }
  if (const json::Value* data = payload->get("data"); data != nullptr && !data->is_null()) {
    if (!data->is_object()) return Error("unmarshal activation payload: json: cannot unmarshal non-object data");
    // The data object is copied as it is.
    o.data = *data;
  }
  return o;
}

LibnotifyNativeNotifier::LibnotifyNativeNotifier(LibnotifyNativeNotifierOptions options)
    : options_(std::move(options)) {}

// call_once makes concurrent first calls wait for one setUp. Each later call returns the stored
// outcome, so a failure is never retried.
Error LibnotifyNativeNotifier::Initialize() {
  std::call_once(initOnce_, [this] { initErr_ = setUp(); });
  return initErr_;
}

// A stored non-blank GUID is reused, which keeps it stable across runs. A read error other than
// key-not-found fails. A missing or blank value gets a new braced v4 UUID, which is written back;
// a failed write fails the set-up.
OrError<std::string> LibnotifyNativeNotifier::getGUID(const std::string& appID) {
  if (!options_.settings) return Error("create windows app id registry key: no settings file");
  platform::KeyValueRead stored = options_.settings->read(guidKey(appID));
  if (!stored.error && !text::trim(stored.value).empty()) return stored.value;
  if (stored.error && !stored.error.is(platform::key_not_found())) {
    return text::errorf("create windows app id registry key: %w", stored.error);
  }
  std::string guid = "{" + encoding::new_uuid_v4() + "}";
  if (Error err = options_.settings->write(guidKey(appID), guid)) return text::errorf("write windows app guid: %w", err);
  return guid;
}

Error LibnotifyNativeNotifier::setUp() {
  std::string appID(text::trim(options_.applicationName));
  if (appID.empty()) appID = kDefaultAppID;

  // With no configured path, the target of /proc/self/exe is used, and failing to read that link
  // fails the set-up.
  std::string exe = options_.executablePath;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return text::errorf("resolve executable: %w", Error(ec.message()));
  }
  // A GUID failure ends the set-up before the icon and desktop steps.
  OrError<std::string> guid = getGUID(appID);
  if (!guid.ok()) return guid.err;

  // The copy goes to the user's own cache folder, through a fresh file that
  // cannot be a planted link.
  const fs::path icon = options_.iconFolder / (appID + guid.value + ".png");
  // Icon problems are only logged and never fail the set-up. The icon file is named appID + GUID +
  // ".png", and iconPath_ is stored even when the copy failed.
  Error iconErr;
  if (options_.iconFolder.empty()) {
    iconErr = Error("icon path is empty");
  } else if (options_.iconPNG.empty()) {
    iconErr = text::errorf("retrieve application icon: %w", Error("no embedded icon"));
  } else if (Error err = platform::ensure_private_dir(options_.iconFolder)) {
    iconErr = err;
  } else {
    iconErr = platform::write_private_file(icon, options_.iconPNG, 0600);
  }
  if (iconErr) text::log_printf("[chat-notify] windows icon export failed err=%v", iconErr);

  // The desktop's notification service stands for the toast module: it is
  // connected here, and the desktop entry it names is how the server starts
  // and raises the program.
  if (options_.desktop == nullptr) return Error("set windows toast app data: no notification service");
  // A missing or failing desktop service makes the set-up fail for good.
  if (Error err = options_.desktop->startup()) return text::errorf("set windows toast app data: %w", err);

  // The members are assigned only after every step that can fail has passed, so a failed set-up
  // leaves them empty.
  appID_ = appID;
  appGUID_ = guid.value;
  iconPath_ = icon.string();
  activationExe_ = exe;
  text::log_printf("[chat-notify] desktop notifier initialized app_id=%q guid=%s icon_path=%q activation_exe=%q",
                   appID_, appGUID_, iconPath_, activationExe_);
  return Error();
}

Error LibnotifyNativeNotifier::Send(const NativeNotificationPayload& payload) {
  if (Error err = Initialize()) return err;
  // Data other than an object leaves the activation's default empty object in place.
  WindowsNotificationOptions activation;
  activation.id = payload.ID;
  activation.title = payload.Title;
  activation.subtitle = payload.Subtitle;
  activation.body = payload.Body;
  if (payload.Data.is_object()) activation.data = payload.Data;
  // An encoding failure aborts the send before anything is shown or recorded.
  OrError<std::string> argument = encodeWindowsNotificationOptions(activation);
  if (!argument.ok()) return argument.err;

  platform::NotificationOptions n;
  n.id = payload.ID;
  n.title = text::trim(payload.Title);
  if (n.title.empty()) n.title = kDefaultAppID;
  // The service writes subtitle and body on two lines, or whichever is there.
  n.subtitle = text::trim(payload.Subtitle);
  n.body = text::trim(payload.Body);
  n.image_path = text::trim(payload.AvatarPath);
  n.suppress_sound = true;  // the engine plays its own sound

  // The stat call only feeds the log; an image path that does not exist is still sent.
  if (n.image_path.empty()) {
    text::log_printf("[chat-notify] windows icon empty message_id=%s", payload.MessageID);
  } else if (struct stat st {}; ::stat(n.image_path.c_str(), &st) == 0) {
    text::log_printf("[chat-notify] windows icon ready size=%d", static_cast<std::int64_t>(st.st_size));
  } else {
    text::log_printf("[chat-notify] windows icon missing err=%v", path_errno("stat", n.image_path, errno));
  }
  text::log_printf("[chat-notify] windows toast message_id=%s has_icon=%t app_id=%q guid=%s", payload.MessageID,
                   !n.image_path.empty(), appID_, appGUID_);
  {
    // Remembered before the send: a click may come back before it returns.
    std::lock_guard lock(mu_);
    // insert_or_assign reports true only for a new id. Re-sending an id replaces its argument but
    // keeps its original place in order_. Once order_ passes the cap, the oldest ids are dropped:
    // with 257 distinct ids, the first is erased.
    if (activations_.insert_or_assign(n.id, argument.value).second) order_.push_back(n.id);
    while (order_.size() > kMaxTrackedActivations) {
      activations_.erase(order_.front());
      order_.pop_front();
    }
  }
  // The send runs outside the lock. If it fails, the recorded activation stays.
  return options_.desktop->send(n);
}

void LibnotifyNativeNotifier::SetResponseHandler(ResponseDataHandler handler) {
  std::lock_guard lock(mu_);
  responseHandler_ = std::move(handler);
}

// Returns false only for an unknown id, which leaves the response to others. A known id is claimed
// even when the action is not the default or the decode fails. The entry is not removed, so
// repeated clicks call the handler again.
bool LibnotifyNativeNotifier::TakeResponse(std::string_view id, std::string_view action,
                                           std::string_view activationToken) {
  std::string argument;
  ResponseDataHandler handler;
  {
    // The argument and handler are copied under the lock and used after it is released, so the
    // handler can call back into this object without deadlocking on the non-recursive mutex.
    std::lock_guard lock(mu_);
    auto it = activations_.find(id);
    if (it == activations_.end()) return false;
    argument = it->second;
    handler = responseHandler_;
  }
  // Only a click on the notification itself activates; it carries no buttons.
  if (action != platform::kDefaultAction) return true;
  OrError<WindowsNotificationOptions> decoded = decodeWindowsNotificationOptions(argument);
  if (!decoded.ok()) {
    text::log_printf("[chat-notify] windows activation decode failed err=%v", decoded.err);
    return true;
  }
  if (handler) handler(decoded.value.data.is_object() ? decoded.value.data : json::Value::object(), activationToken);
  return true;
}

}  // namespace tv::notifications
