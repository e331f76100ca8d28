#pragma once
// The engine's primary native backend on this desktop ("libnotify"): one
// freedesktop notification per payload, with the sender's picture, no
// sound of the server's own (the engine plays the chat sound) and a click
// action. It shares the desktop's one notification-service connection with
// the fallback backend: the engine passes responses to the notifications
// this backend sent back to it (TakeResponse), the rest to the fallback.
//
// Before the first notification it registers the program once as a sender:
// an application id, an activator GUID kept in the program's settings file
// across runs, and a copy of the program icon in the cache folder. A failed
// set-up is final; every notification then goes to the fallback.
//
// A click hands back the notification's data map, which travels the way the
// toast activation argument of the program's other desktops does: Base64 of
// {"action": "DEFAULT_ACTION", "payload": <options>}, kept in the process by
// notification id.
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/or_error.h"
#include "internal/json/value.h"
#include "internal/notifications/records.h"

namespace tv::platform {
class Notifier;
class KeyValueStore;
}  // namespace tv::platform

namespace tv::notifications {

inline constexpr std::string_view kLibnotifyBackend = "libnotify";

// The notification options the activation argument carries.
struct WindowsNotificationOptions {
  std::string id;
  std::string title;
  std::string subtitle;
  std::string body;
  json::Value data = json::Value::object();
};

// The Base64 activation argument: "action" "DEFAULT_ACTION" and "payload"
// with id, title, subtitle and body when not empty, and data when it has
// entries (keys in byte order).
OrError<std::string> encodeWindowsNotificationOptions(const WindowsNotificationOptions& options);
// Reads an argument back: "decode activation payload: ..." or "unmarshal
// activation payload: ...". Any "action" is accepted.
OrError<WindowsNotificationOptions> decodeWindowsNotificationOptions(std::string_view argument);

struct LibnotifyNativeNotifierOptions {
  // The desktop's notification service, shared with the fallback backend.
  platform::Notifier* desktop = nullptr;
  // The application's configured name; blank: "Tromvale".
  std::string applicationName{};
  // The program's settings file, where the activator GUID is kept.
  std::shared_ptr<platform::KeyValueStore> settings{};
  // Where the icon copy goes (a private folder of the user's).
  std::filesystem::path iconFolder{};
  // The program icon (PNG); must outlive the notifier.
  std::string_view iconPNG{};
  // The running program; empty: /proc/self/exe.
  std::string executablePath{};
};

class LibnotifyNativeNotifier final : public NativeNotifier,
                                      public NativeNotifierInitializer,
                                      public NotificationResponseHandlerSetter,
                                      public NotificationResponseTaker {
 public:
  explicit LibnotifyNativeNotifier(LibnotifyNativeNotifierOptions options);

  std::string Backend() const override { return std::string(kLibnotifyBackend); }
  // The one-time set-up; every call returns its outcome.
  Error Initialize() override;
  Error Send(const NativeNotificationPayload& payload) override;
  void SetResponseHandler(ResponseDataHandler handler) override;
  bool TakeResponse(std::string_view id, std::string_view action, std::string_view activationToken) override;

 private:
  Error setUp();
  OrError<std::string> getGUID(const std::string& appID);

  const LibnotifyNativeNotifierOptions options_;
  std::once_flag initOnce_;
  // Written once by the set-up, then only read.
  Error initErr_;
  std::string appID_;
  std::string appGUID_;
  std::string iconPath_;
  std::string activationExe_;

  mutable std::mutex mu_;
  ResponseDataHandler responseHandler_;                           // mu_
  std::map<std::string, std::string, std::less<>> activations_;   // mu_: id to argument
  std::deque<std::string> order_;                                 // mu_: ids, oldest first
};

}  // namespace tv::notifications
