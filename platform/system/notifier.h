#pragma once
// Native desktop notifications: the operations the front end and the
// notification engine call on the desktop's notification service. Plain C++;
// the implementation over libnotify lives in the .cpp files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace tv::platform {

// One button of a notification category.
struct NotificationAction {
  std::string id;
  std::string title;
  bool destructive = false;
};

// A named set of buttons that notifications sent "with actions" carry.
struct NotificationCategory {
  std::string id;
  std::vector<NotificationAction> actions;
  // A text field for an inline reply. Not every desktop offers one: over
  // libnotify there is none, and the category shows its buttons only.
  bool has_reply_field = false;
  std::string reply_placeholder;
  std::string reply_button_title;
};

struct NotificationOptions {
  std::string id;  // required; sending the same id again replaces the shown notification
  std::string title;
  std::string subtitle;
  std::string body;  // plain text; escaped by the implementation where the server reads markup
  std::string category_id;
  // The caller's data map as JSON object text ("" for none). Handed back
  // unchanged in every response to this notification.
  std::string data_json;
  // A local image file to show with the notification (for example the
  // sender's avatar), beside the program's own icon; empty for none.
  std::string image_path;
  // Asks the server to play no sound of its own (the caller plays one).
  bool suppress_sound = false;
};

// What the user did with a notification.
struct NotificationResponse {
  std::string id;
  // kDefaultAction for a click on the notification itself, else the id of
  // the pressed button.
  std::string action_identifier;
  std::string category_id;
  std::string title;
  std::string subtitle;
  std::string body;
  std::string user_text;       // a typed reply, where the desktop supports one
  std::string user_info_json;  // the data_json the notification was sent with
  // The desktop's token for raising a window in answer to this response
  // (Wayland refuses to raise one without it); empty when it gave none.
  std::string activation_token;
};

inline constexpr const char* kDefaultAction = "DEFAULT_ACTION";

// Called on the notifier's own thread; the error is set when the desktop
// reported a response the notifier could not read.
using NotificationResponseHandler = std::function<void(const NotificationResponse&, const Error&)>;

struct AuthorizationResult {
  bool authorized = false;
  Error error;
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Connects to the desktop's notification server; later calls are no-ops.
  virtual Error startup() = 0;
  // Forgets every notification and disconnects; responses stop.
  virtual void shutdown() = 0;

  // Desktops without a permission model answer "authorized" whenever a
  // notification server is there to show them.
  virtual AuthorizationResult request_authorization() = 0;
  virtual AuthorizationResult check_authorization() = 0;

  virtual Error send(const NotificationOptions& options) = 0;
  // Like send, with the buttons of the options' category (an unknown
  // category sends the notification without buttons).
  virtual Error send_with_actions(const NotificationOptions& options) = 0;

  virtual Error register_category(const NotificationCategory& category) = 0;
  virtual Error remove_category(const std::string& category_id) = 0;

  // Pending means scheduled and not yet shown; delivered means on screen or
  // in the desktop's notification list.
  virtual Error remove_all_pending() = 0;
  virtual Error remove_pending(const std::string& id) = 0;
  virtual Error remove_all_delivered() = 0;
  virtual Error remove_delivered(const std::string& id) = 0;
  virtual Error remove(const std::string& id) = 0;

  // Replaces the one response handler.
  virtual void on_response(NotificationResponseHandler handler) = 0;
};

struct LibnotifyOptions {
  std::string app_name = "Tromvale";
  // Icon name or absolute path for notifications without an image.
  std::string app_icon = "tromvale";
  // The desktop entry the server should associate notifications with.
  std::string desktop_entry = "tromvale";
  // Notifications remembered for responses and removal; the oldest are
  // forgotten beyond this (the server may never report some as closed).
  std::size_t max_tracked = 256;
};

// The freedesktop notification server through libnotify. All libnotify work
// runs on one thread of the notifier, with its own GLib main context, so it
// needs no GTK main loop and never runs on the UI thread. A click on the
// notification (the "default" action) is reported as kDefaultAction; buttons
// appear only when the server offers actions.
std::unique_ptr<Notifier> make_libnotify_notifier(LibnotifyOptions options = {});

}  // namespace tv::platform
