// Notifications over libnotify (the freedesktop notification protocol).
//
// libnotify is not thread-safe and delivers its signals (button presses,
// closes) on the GLib main context that was the thread's default when it
// first talked to the server. So the notifier owns one thread running its own
// main context: every libnotify call is made there, and responses arrive
// there. Calls from other threads are handed over and waited for; calls made
// from a response handler (already on that thread) run at once.
//
// The protocol has no inline reply: categories with a reply field show their
// buttons only, and a response never carries typed text.
#include <glib.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "platform/system/notifier.h"

namespace tv::platform {
namespace {

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Valid UTF-8, as D-Bus requires of every text: a byte that is not part of
// a character (a character cut in two) becomes U+FFFD.
std::string valid_text(const std::string& s) {
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Subtitle and body on two lines; the protocol has no subtitle of its own.
std::string body_text(const NotificationOptions& o) {
  std::string sub = valid_text(trimmed(o.subtitle)), body = valid_text(trimmed(o.body));
  if (!sub.empty() && !body.empty()) return sub + "\n" + body;
  return sub.empty() ? body : sub;
}

Error from_gerror(const char* what, GError* err) {
  std::string text = std::string("notifications: ") + what;
  if (err != nullptr) {
    text += ": ";
    text += err->message;
    g_error_free(err);
  }
  return Error(text);
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(LibnotifyOptions o) : opt_(std::move(o)) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }

  ~LibnotifyNotifier() override {
    shutdown();
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  Error startup() override {
    return run_error([this] { return ensure_started(); });
  }

  void shutdown() override {
    run([this] {
      if (!started_) return;
      for (auto& [id, entry] : entries_) forget(entry);
      entries_.clear();
      order_.clear();
      notify_uninit();
      started_ = false;
    });
  }

  AuthorizationResult request_authorization() override { return check_authorization(); }

  AuthorizationResult check_authorization() override {
    AuthorizationResult r;
    r.error = run_error([&]() -> Error {
      if (Error e = ensure_started()) return e;
      char* name = nullptr;
      r.authorized = notify_get_server_info(&name, nullptr, nullptr, nullptr);
      g_free(name);
      return Error();
    });
    return r;
  }

  Error send(const NotificationOptions& options) override { return show(options, false); }
  Error send_with_actions(const NotificationOptions& options) override { return show(options, true); }

  Error register_category(const NotificationCategory& category) override {
    if (category.id.empty()) return Error("notifications: category id is empty");
    std::lock_guard lock(mu_);
    categories_[category.id] = category;
    return Error();
  }

  Error remove_category(const std::string& category_id) override {
    std::lock_guard lock(mu_);
    categories_.erase(category_id);
    return Error();
  }

  // Nothing is ever scheduled for later on this desktop.
  Error remove_all_pending() override { return Error(); }
  Error remove_pending(const std::string&) override { return Error(); }

  Error remove_all_delivered() override {
    return run_error([this]() -> Error {
      Error first;
      for (auto& [id, entry] : entries_) {
        GError* err = nullptr;
        if (!notify_notification_close(entry.n, &err) && !first) first = from_gerror("close", err);
        forget(entry);
      }
      entries_.clear();
      order_.clear();
      return first;
    });
  }

  Error remove_delivered(const std::string& id) override {
    return run_error([&]() -> Error {
      auto it = entries_.find(id);
      if (it == entries_.end()) return Error();
      GError* err = nullptr;
      bool ok = notify_notification_close(it->second.n, &err);
      drop(id);
      return ok ? Error() : from_gerror("close", err);
    });
  }

  Error remove(const std::string& id) override { return remove_delivered(id); }

  void on_response(NotificationResponseHandler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  struct Entry {
    NotifyNotification* n = nullptr;
    NotificationOptions options;
  };

  // Runs `fn` on the notifier's thread and waits for it.
  void run(std::function<void()> fn) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      fn();
      return;
    }
    struct Call {
      std::function<void()> fn;
      std::promise<void> done;
    };
    auto* call = new Call{std::move(fn), {}};
    auto fut = call->done.get_future();
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->fn();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    fut.wait();
  }

  Error run_error(const std::function<Error()>& fn) {
    Error e;
    run([&] { e = fn(); });
    return e;
  }

  Error ensure_started() {
    if (started_) return Error();
    if (!notify_is_initted() && !notify_init(opt_.app_name.c_str())) {
      return Error("notifications: cannot initialise libnotify");
    }
    started_ = true;
    load_caps();
    return Error();
  }

  void load_caps() {
    caps_.clear();
    GList* caps = notify_get_server_caps();
    for (GList* l = caps; l != nullptr; l = l->next) caps_.emplace_back(static_cast<char*>(l->data));
    g_list_free_full(caps, g_free);
  }

  bool has_cap(const char* cap) const { return std::find(caps_.begin(), caps_.end(), cap) != caps_.end(); }

  Error show(const NotificationOptions& options, bool with_actions) {
    if (options.id.empty()) return Error("notifications: notification id is empty");
    std::optional<NotificationCategory> category;
    if (with_actions && !options.category_id.empty()) {
      std::lock_guard lock(mu_);
      auto it = categories_.find(options.category_id);
      if (it != categories_.end()) category = it->second;
    }
    return run_error([&]() -> Error {
      if (Error e = ensure_started()) return e;
      if (caps_.empty()) load_caps();  // the server may have started since
      std::string summary = valid_text(trimmed(options.title));
      std::string body = body_text(options);
      if (has_cap("body-markup")) {
        gchar* esc = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = esc;
        g_free(esc);
      }
      const char* icon = opt_.app_icon.c_str();

      auto it = entries_.find(options.id);
      NotifyNotification* n = nullptr;
      if (it != entries_.end()) {
        // Same id again: update the notification on screen in place.
        n = it->second.n;
        notify_notification_update(n, summary.c_str(), body.c_str(), icon);
        notify_notification_clear_actions(n);
        it->second.options = options;
      } else {
        n = notify_notification_new(summary.c_str(), body.c_str(), icon);
        g_object_set_data_full(G_OBJECT(n), "tv-notifier-id", g_strdup(options.id.c_str()), g_free);
        g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* nn, gpointer self) {
                           static_cast<LibnotifyNotifier*>(self)->on_closed(nn);
                         }),
                         this);
      }
      if (!opt_.desktop_entry.empty()) {
        notify_notification_set_hint_string(n, "desktop-entry", opt_.desktop_entry.c_str());
      }
      // Set or cleared each time: a replacement keeps no hint of the one before.
      const std::string image = valid_text(options.image_path);
      notify_notification_set_hint(n, "image-path", image.empty() ? nullptr : g_variant_new_string(image.c_str()));
      notify_notification_set_hint(n, "suppress-sound", options.suppress_sound ? g_variant_new_boolean(TRUE) : nullptr);
      if (has_cap("actions")) {
        add_action(n, "default", "Open");
        if (category) {
          for (const auto& a : category->actions) {
            if (!a.id.empty() && a.id != "default") add_action(n, a.id, a.title);
          }
        }
      }
      GError* err = nullptr;
      if (!notify_notification_show(n, &err)) {
        if (it == entries_.end()) g_object_unref(n);
        else drop(options.id);
        return from_gerror("show", err);
      }
      if (it == entries_.end()) {
        entries_[options.id] = {n, options};
        order_.push_back(options.id);
        while (order_.size() > opt_.max_tracked) drop(order_.front());
      }
      return Error();
    });
  }

  void add_action(NotifyNotification* n, const std::string& id, const std::string& label) {
    notify_notification_add_action(
        n, id.c_str(), label.c_str(),
        +[](NotifyNotification* nn, char* action, gpointer self) {
          static_cast<LibnotifyNotifier*>(self)->on_action(nn, action);
        },
        this, nullptr);
  }

  // On the notifier's thread, from libnotify.
  void on_action(NotifyNotification* n, const char* action) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(n), "tv-notifier-id"));
    if (id == nullptr) return;
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const NotificationOptions& o = it->second.options;
    NotificationResponse r{o.id,
                           std::string(action) == "default" ? kDefaultAction : action,
                           o.category_id,
                           o.title,
                           o.subtitle,
                           o.body,
                           "",
                           o.data_json,
                           {}};
    // Valid only while the action is being reported.
    if (const char* token = notify_notification_get_activation_token(n)) r.activation_token = token;
    NotificationResponseHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = handler_;
    }
    if (handler) handler(r, Error());
  }

  void on_closed(NotifyNotification* n) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(n), "tv-notifier-id"));
    if (id == nullptr) return;
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.n == n) drop(std::string(id));
  }

  void forget(Entry& entry) {
    g_signal_handlers_disconnect_by_data(entry.n, this);
    g_object_unref(entry.n);
    entry.n = nullptr;
  }

  void drop(const std::string& id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    forget(it->second);
    entries_.erase(it);
    std::erase(order_, id);
  }

  LibnotifyOptions opt_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;

  // Only touched on the notifier's thread.
  bool started_ = false;
  std::vector<std::string> caps_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;

  // Touched from any thread.
  std::mutex mu_;
  std::map<std::string, NotificationCategory> categories_;
  NotificationResponseHandler handler_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(LibnotifyOptions options) {
  return std::make_unique<LibnotifyNotifier>(std::move(options));
}

}  // namespace tv::platform
