/*
 * Test double for the notifier interface that logs every call by name into calls_, keeps each
 * successful send in sent_, and tracks the ids currently shown in showing_ in send order. All
 * state sits behind mu_; the fire helpers rebuild a response from the newest sent options for a
 * shown id and invoke the installed handler after releasing the lock. Removal and shutdown calls
 * shrink showing_, so a removed notification can no longer be fired.
 */
#include "platform/system/recording_notifier.h"

#include <algorithm>

namespace tv::platform {

Error RecordingNotifier::startup() {
  std::lock_guard lock(mu_);
  calls_.push_back("startup");
  started_ = true;
  return Error();
}

void RecordingNotifier::shutdown() {
  std::lock_guard lock(mu_);
  calls_.push_back("shutdown");
  started_ = false;
  // Clearing showing_ means any fire after shutdown returns false until the id is sent again.
  showing_.clear();
}

AuthorizationResult RecordingNotifier::request_authorization() {
  std::lock_guard lock(mu_);
  calls_.push_back("request_authorization");
  // authorized_ starts true, so authorization succeeds unless a test calls set_authorized(false).
  return {authorized_, Error()};
}

AuthorizationResult RecordingNotifier::check_authorization() {
  std::lock_guard lock(mu_);
  calls_.push_back("check_authorization");
  return {authorized_, Error()};
}

Error RecordingNotifier::record_send(const NotificationOptions& options, bool with_actions) {
  std::lock_guard lock(mu_);
  // Logged before the error checks, so a send failing through send_error_ or an empty id still
  // shows in calls_ but never in sent_ or showing_.
  calls_.push_back(std::string(with_actions ? "send_with_actions:" : "send:") + options.id);
  if (send_error_) return send_error_;
  if (options.id.empty()) return Error("notification id is empty");
  sent_.push_back({options, with_actions});
  // Drops an earlier entry for the same id before appending, so a resend moves it to the end:
  // showing_ [a, b] plus send a gives [b, a].
  showing_.erase(std::remove(showing_.begin(), showing_.end(), options.id), showing_.end());
  showing_.push_back(options.id);
  return Error();
}

Error RecordingNotifier::send(const NotificationOptions& options) { return record_send(options, false); }

Error RecordingNotifier::send_with_actions(const NotificationOptions& options) {
  return record_send(options, true);
}

Error RecordingNotifier::register_category(const NotificationCategory& category) {
  std::lock_guard lock(mu_);
  calls_.push_back("register_category:" + category.id);
  // Registering an id again replaces the stored category instead of adding a second one.
  std::erase_if(categories_, [&](const auto& c) { return c.id == category.id; });
  categories_.push_back(category);
  return Error();
}

Error RecordingNotifier::remove_category(const std::string& category_id) {
  std::lock_guard lock(mu_);
  calls_.push_back("remove_category:" + category_id);
  std::erase_if(categories_, [&](const auto& c) { return c.id == category_id; });
  return Error();
}

// Pending removals leave showing_ untouched and are only logged.
Error RecordingNotifier::remove_all_pending() {
  std::lock_guard lock(mu_);
  calls_.push_back("remove_all_pending");
  return Error();
}

Error RecordingNotifier::remove_pending(const std::string& id) {
  std::lock_guard lock(mu_);
  calls_.push_back("remove_pending:" + id);
  return Error();
}

Error RecordingNotifier::remove_all_delivered() {
  std::lock_guard lock(mu_);
  calls_.push_back("remove_all_delivered");
  showing_.clear();
  return Error();
}

Error RecordingNotifier::remove_delivered(const std::string& id) {
  std::lock_guard lock(mu_);
  calls_.push_back("remove_delivered:" + id);
  std::erase(showing_, id);
  return Error();
}

Error RecordingNotifier::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  calls_.push_back("remove:" + id);
  std::erase(showing_, id);
  return Error();
}

void RecordingNotifier::on_response(NotificationResponseHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void RecordingNotifier::fail_sends(Error error) {
  std::lock_guard lock(mu_);
  send_error_ = std::move(error);
}

void RecordingNotifier::set_authorized(bool authorized) {
  std::lock_guard lock(mu_);
  authorized_ = authorized;
}

bool RecordingNotifier::fire(const std::string& id, const std::string& action_id, const std::string& text) {
  NotificationResponseHandler handler;
  NotificationResponse response;
  {
    std::lock_guard lock(mu_);
    // Every id in showing_ was pushed by a successful record_send, so the reverse search below
    // always finds a matching Sent.
    if (!handler_ || std::find(showing_.begin(), showing_.end(), id) == showing_.end()) return false;
    auto it = std::find_if(sent_.rbegin(), sent_.rend(), [&](const Sent& s) { return s.options.id == id; });
    const NotificationOptions& o = it->options;
    // Built from the newest send with that id; the last field is left empty.
    response = {o.id, action_id, o.category_id, o.title, o.subtitle, o.body, text, o.data_json, {}};
    handler = handler_;
  }
  // Outside the lock: the handler may call back into the notifier.
  handler(response, Error());
  return true;
}

// kDefaultAction as the action id, with no reply text.
bool RecordingNotifier::fire_click(const std::string& id) { return fire(id, kDefaultAction, ""); }

bool RecordingNotifier::fire_action(const std::string& id, const std::string& action_id) {
  return fire(id, action_id, "");
}

bool RecordingNotifier::fire_reply(const std::string& id, const std::string& action_id, const std::string& text) {
  return fire(id, action_id, text);
}

// No showing_ check: the handler gets an empty response with the error whenever a handler is
// installed.
bool RecordingNotifier::fire_error(Error error) {
  NotificationResponseHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (!handler) return false;
  handler(NotificationResponse{}, error);
  return true;
}

std::vector<RecordingNotifier::Sent> RecordingNotifier::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::string> RecordingNotifier::showing() const {
  std::lock_guard lock(mu_);
  return showing_;
}

std::vector<std::string> RecordingNotifier::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Returns a copy of the first stored match; register_category keeps at most one per id.
std::optional<NotificationCategory> RecordingNotifier::category(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& c : categories_) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

bool RecordingNotifier::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

}  // namespace tv::platform
