#pragma once
// A notifier for tests: records every call and lets the test play the user,
// firing a click, a button or a typed reply at a sent notification.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/notifier.h"

namespace tv::platform {

class RecordingNotifier final : public Notifier {
 public:
  struct Sent {
    NotificationOptions options;
    bool with_actions = false;
  };

  Error startup() override;
  void shutdown() override;
  AuthorizationResult request_authorization() override;
  AuthorizationResult check_authorization() override;
  Error send(const NotificationOptions& options) override;
  Error send_with_actions(const NotificationOptions& options) override;
  Error register_category(const NotificationCategory& category) override;
  Error remove_category(const std::string& category_id) override;
  Error remove_all_pending() override;
  Error remove_pending(const std::string& id) override;
  Error remove_all_delivered() override;
  Error remove_delivered(const std::string& id) override;
  Error remove(const std::string& id) override;
  void on_response(NotificationResponseHandler handler) override;

  // Test controls.
  void fail_sends(Error error);  // every later send fails with it (empty: stop)
  void set_authorized(bool authorized);

  // Plays the user on the last notification sent with `id`; false when no
  // such notification is showing or no handler is installed.
  bool fire_click(const std::string& id);
  bool fire_action(const std::string& id, const std::string& action_id);
  bool fire_reply(const std::string& id, const std::string& action_id, const std::string& text);
  // The desktop reports a response it could not read.
  bool fire_error(Error error);

  std::vector<Sent> sent() const;
  std::vector<std::string> showing() const;  // ids sent and not removed
  std::vector<std::string> calls() const;    // every call by name, e.g. "remove_delivered:42"
  std::optional<NotificationCategory> category(const std::string& id) const;
  bool started() const;

 private:
  Error record_send(const NotificationOptions& options, bool with_actions);
  bool fire(const std::string& id, const std::string& action_id, const std::string& text);

  mutable std::mutex mu_;
  bool started_ = false;
  bool authorized_ = true;
  Error send_error_;
  std::vector<Sent> sent_;
  std::vector<std::string> showing_;
  std::vector<std::string> calls_;
  std::vector<NotificationCategory> categories_;
  NotificationResponseHandler handler_;
};

}  // namespace tv::platform
