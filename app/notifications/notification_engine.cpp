// The engine's decisions: duplicates, toast, native, sound and the reports.
#include "app/notifications/notification_engine.h"

#include <time.h>

#include <mutex>
#include <utility>

#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/notifications/texts.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "platform/desktop.h"
#include "platform/system/notifier.h"

namespace tv::notifications {

// clock_ reads the parameter `options` before options_ takes it by move. Declaration order puts
// clock_ first, so this initialiser sees `options` still intact.
Service::Service(platform::Notifier* notifier, ServiceOptions options)
    : clock_(options.clock != nullptr ? *options.clock : real_clock()),
      options_(std::move(options)),
      notifier_(notifier),
      avatarResolver_(NewAvatarResolver()) {
  appIconPath_ = resolveAppIconPath();
}

// Construction goes through a shared_ptr because queued delivery calls shared_from_this. The
// response callback holds only a weak_ptr, so the notifier never keeps the engine alive, and a
// response that arrives after the engine is gone is dropped.
std::shared_ptr<Service> NewService(platform::Notifier* notifier, ServiceOptions options) {
  std::shared_ptr<Service> s(new Service(notifier, std::move(options)));
  if (notifier != nullptr) {
    // The desktop hands back the data map the notification was sent with.
    notifier->on_response([weak = std::weak_ptr<Service>(s)](const platform::NotificationResponse& r,
                                                              const Error& err) {
      std::shared_ptr<Service> svc = weak.lock();
      if (!svc) return;
      // The native notifier may send through this service too: its own
      // notifications go back to it.
      if (!err && svc->nativeTakesResponse(r)) return;
      if (err) {
        text::log_printf("[chat-notify] notification response error: %v", err);
        return;
      }
      // The data defaults to an empty object. Undecodable user info, or JSON that is not an
      // object, still reaches handleNotificationResponseData as an empty map.
      json::Value data = json::Value::object();
      if (!r.user_info_json.empty()) {
        json::Value decoded;
        if (!json::decode(r.user_info_json, decoded) && decoded.is_object()) data = std::move(decoded);
      }
      svc->handleNotificationResponseData(data, r.activation_token);
    });
  }
  return s;
}

// --- set-up -------------------------------------------------------------------

void Service::SetApp(platform::Desktop* app) {
  {
    // The pointer is swapped first, so new borrowers get the new desktop. The wait then ends once
    // the borrowers counted before the swap have returned. The counter is shared, though, so
    // borrowers of the new desktop are waited for too.
    std::unique_lock lock(appMu_);
    app_ = app;
    // A call that borrowed the previous desktop ends before it may go.
    appIdle_.wait(lock, [this] { return appBorrowers_ == 0; });
  }
  // The icon search runs outside the lock. The path is checked again under the write lock, so a
  // path stored meanwhile by another call is kept.
  bool searchIcon = false;
  {
    std::shared_lock lock(mu_);
    searchIcon = appIconPath_.empty();
  }
  if (!searchIcon) return;
  std::string icon = resolveAppIconPath();
  std::unique_lock lock(mu_);
  if (appIconPath_.empty()) appIconPath_ = std::move(icon);
}

void Service::SetAvatarResolver(std::shared_ptr<AvatarResolver> resolver) {
  std::unique_lock lock(mu_);
  avatarResolver_ = std::move(resolver);
}

void Service::SetSoundPlayer(std::shared_ptr<SoundPlayer> player) {
  std::unique_lock lock(mu_);
  soundPlayer_ = std::move(player);
}

void Service::SetReplyHandler(ReplyHandler handler) {
  std::unique_lock lock(mu_);
  replyHandler_ = std::move(handler);
}

void Service::SetNativeNotifier(std::shared_ptr<NativeNotifier> notifier) {
  {
    std::unique_lock lock(mu_);
    nativeNotifier_ = notifier;
  }
  installResponseHandler(notifier.get());
}

bool Service::nativeTakesResponse(const platform::NotificationResponse& r) {
  std::shared_ptr<NativeNotifier> native;
  {
    std::shared_lock lock(mu_);
    native = nativeNotifier_;
  }
  // Only a notifier that also implements NotificationResponseTaker can claim a response. With any
  // other notifier, or none, the engine handles it.
  auto* taker = dynamic_cast<NotificationResponseTaker*>(native.get());
  return taker != nullptr && taker->TakeResponse(r.id, r.action_identifier, r.activation_token);
}

void Service::SetTaskRunner(TaskRunner runner) {
  std::unique_lock lock(mu_);
  runner_ = std::move(runner);
}

void Service::Initialize() {
  std::shared_ptr<NativeNotifier> native;
  {
    std::shared_lock lock(mu_);
    native = nativeNotifier_;
  }
  // Initialising the native notifier is optional, and its failure does not stop the rest.
  // notificationsReady_ is set only when the desktop's service exists.
  if (auto* init = dynamic_cast<NativeNotifierInitializer*>(native.get())) {
    if (Error err = init->Initialize()) {
      text::log_printf("[chat-notify] native notifier initialize failed backend=%s err=%v", native->Backend(), err);
    }
  }
  if (notifier_ == nullptr) {
    text::log_print("[chat-notify] initialize skipped: notifier=nil");
    return;
  }
  std::unique_lock lock(mu_);
  notificationsReady_ = true;
}

void Service::Shutdown() {
  {
    std::unique_lock lock(appMu_);
    // The flag is raised first so that enterResponse refuses new responses. The wait then lets the
    // ones already counted finish before the desktop's service is shut down.
    responsesStopped_ = true;
    appIdle_.wait(lock, [this] { return responders_ == 0; });
  }
  if (notifier_ != nullptr) notifier_->shutdown();
}

Service::BorrowedApp Service::borrowApp() const {
  std::lock_guard lock(appMu_);
  // The handle holds null here. unique_ptr never calls its deleter on null, so no decrement
  // follows, matching the missing increment.
  if (app_ == nullptr) return BorrowedApp(nullptr, AppReturn{this});
  ++appBorrowers_;
  return BorrowedApp(app_, AppReturn{this});
}

void Service::returnApp() const {
  std::lock_guard lock(appMu_);
  // SetApp and Shutdown both wait on appIdle_, so notify_all wakes either one. Each waiter
  // rechecks its own counter.
  if (--appBorrowers_ == 0) appIdle_.notify_all();
}

// Each true return must be paired with one leaveResponse, or Shutdown waits forever.
bool Service::enterResponse() {
  std::lock_guard lock(appMu_);
  if (responsesStopped_) return false;
  ++responders_;
  return true;
}

void Service::leaveResponse() {
  std::lock_guard lock(appMu_);
  if (--responders_ == 0) appIdle_.notify_all();
}

void Service::UpdateFocusState(bool focused) {
  std::unique_lock lock(mu_);
  focused_ = focused;
}

void Service::UpdateChatContext(std::string_view scope, std::int64_t peerID, std::string_view guildID,
                                std::string_view channelID) {
  // The context is built before taking the lock: ids are trimmed, and the scope is trimmed and
  // lowercased.
  ActiveChatContext next{text::to_lower(text::trim(scope)), peerID, std::string(text::trim(guildID)),
                         std::string(text::trim(channelID))};
  std::unique_lock lock(mu_);
  activeChat_ = std::move(next);
}

void Service::ResetSession() {
  // Focus, the dedupe window and the collaborators are kept.
  std::unique_lock lock(mu_);
  activeChat_ = {};
  recentMessages_.clear();
}

std::string Service::currentNativeBackend() const {
  std::shared_lock lock(mu_);
  return nativeNotifier_ ? nativeNotifier_->Backend() : std::string(kFrameworkBackend);
}

bool Service::notificationsReady() const {
  std::shared_lock lock(mu_);
  return notificationsReady_;
}

std::string Service::appIconPath() const {
  std::shared_lock lock(mu_);
  return appIconPath_;
}

// --- decisions ------------------------------------------------------------------

bool Service::focused() const {
  std::shared_lock lock(mu_);
  return focused_;
}

bool Service::shouldEmitToast(const ChatMessage& msg) const {
  std::shared_lock lock(mu_);
  // A toast is shown when unfocused, or when focused but the message is not in the active chat.
  // While focused on chat X, a message in X gets no toast.
  return !focused_ || !matchesActiveChat(activeChat_, msg);
}

// The message is ignored; only focus decides native delivery.
bool Service::shouldSendOSNotification(const ChatMessage&) const { return !focused(); }

bool Service::ShouldSendNativeNotification(const ChatMessage& msg) const { return shouldSendOSNotification(msg); }

// The key is built before the lock. A non-positive window falls back to 3 s. Pruning, checking and
// recording happen under one write lock. A suppressed repeat does not refresh its time, so with a
// 3 s window a repeat every 2 s (t = 0, 2, 4, 6, 8) passes at 0, 4 and 8. Entries older than twice
// the window are removed.
bool Service::shouldSuppressDuplicate(const NotificationEnvelope& env) {
  const std::string key = notificationDedupeKey(env);
  std::unique_lock lock(mu_);
  const Duration now = clock_.monotonic();
  const Duration window = dedupeWindow_ > Duration::zero() ? dedupeWindow_ : Duration(std::chrono::seconds(3));
  std::erase_if(recentMessages_, [&](const auto& e) { return now - e.second > 2 * window; });
  if (auto it = recentMessages_.find(key); it != recentMessages_.end() && now - it->second < window) return true;
  recentMessages_[key] = now;
  return false;
}

SoundPlaybackResult Service::playChatSound(const NotificationEnvelope& env) {
  std::shared_ptr<SoundPlayer> player;
  {
    std::shared_lock lock(mu_);
    player = soundPlayer_;
  }
  // With no player the result is not played, with reason "unavailable".
  if (!player) return {false, "unavailable"};
  // The sound key is the trimmed message id, or "scope:chatID" when that is blank. The second
  // argument uses the untrimmed message id.
  std::string key(text::trim(env.MessageID));
  if (key.empty()) key = env.Scope + ":" + env.ChatID;
  return player->Play(key, env.Scope + ":" + env.MessageID);
}

// The runner is copied under the lock and called outside it. With no runner, the work runs on the
// caller and counts as started.
bool Service::runTask(std::function<void()> work) {
  TaskRunner runner;
  {
    std::shared_lock lock(mu_);
    runner = runner_;
  }
  if (!runner) {
    work();
    return true;
  }
  return runner(std::move(work));
}

// --- handling ---------------------------------------------------------------------

void Service::HandleIncomingMessage(const ChatMessage& msg, const User& user) {
  handleEnvelopeNotification(msg, user, json::Value(), Delivery::kQueued, nullptr);
}

Error Service::DispatchRichNotification(const ChatMessage& msg, const User& user, const json::Value& extras) {
  return handleEnvelopeNotification(msg, user, extras, Delivery::kNow, nullptr);
}

void Service::QueueRichNotification(const ChatMessage& msg, const User& user, json::Value extras,
                                    std::function<void(const Error&)> done) {
  handleEnvelopeNotification(msg, user, extras, Delivery::kQueued, std::move(done));
}

Error Service::handleEnvelopeNotification(const ChatMessage& msg, const User& user, const json::Value& extras,
                                          Delivery delivery, std::function<void(const Error&)> done) {
  // finish captures `done` by reference and serves only the early returns and the immediate path.
  // On the queued path, `done` is moved into the task first.
  auto finish = [&done](Error err) {
    if (done) done(err);
    return err;
  };
  NotificationEnvelope env = buildNotificationEnvelope(user, msg);
  // Duplicates end before any focus check, sound or report.
  if (shouldSuppressDuplicate(env)) {
    text::log_printf("[chat-notify] duplicate suppressed scope=%s message_id=%s chat_id=%s sender_id=%d", env.Scope,
                     env.MessageID, env.ChatID, env.SenderID);
    return finish(Error());
  }
  const bool toast = shouldEmitToast(msg);
  const bool native = shouldSendOSNotification(msg);
  text::log_printf(
      "[chat-notify] incoming scope=%s message_id=%s sender_id=%d has_avatar=%t toast=%t native=%t focused=%t",
      env.Scope, env.MessageID, env.SenderID, !env.SenderAvatarURL.empty(), toast, native, focused());
  // Neither can be true only when the app is focused and the message is in the active chat.
  if (!toast && !native) {
    Report r;
    r.nativeReason = "suppressed_active_chat";
    r.sound = {false, "suppressed_active_chat"};
    emitDecisionReport(env, r);
    return finish(Error());
  }
  // The sound plays only alongside a toast. A native-only notification keeps the reason
  // "toast_suppressed".
  SoundPlaybackResult sound{false, "toast_suppressed"};
  if (toast) {
    sound = playChatSound(env);
    json::Value payload = buildNotificationData(extras, env);
    payload.set("message", env.Preview);
    payload.set("subtitle", env.Subtitle);
    payload.set("sound_played", sound.Played);
    payload.set("sound_reason", sound.Reason);
    emitEvent("chat:new-message", payload);
  }
  // Focused, but the message is outside the active chat: the toast was sent, and the report
  // explains why there is no native delivery.
  if (!native) {
    Report r;
    r.toastEmitted = true;
    r.nativeReason = "suppressed_focused_app";
    r.sound = sound;
    emitDecisionReport(env, r);
    return finish(Error());
  }
  // Immediate delivery returns the dispatch error. Queued delivery copies extras and moves env and
  // `done` into a task that holds a shared_ptr to the engine, so the engine outlives the task.
  // runTask's false result is ignored, so a dropped task never calls `done`, and the caller still
  // gets no error.
  if (delivery == Delivery::kNow) return finish(dispatchNativeNotification(extras, toast, sound, env, env.Scope + ":" + env.MessageID, ""));
  runTask([self = shared_from_this(), extras = json::Value(extras), toast, sound, env = std::move(env),
           done = std::move(done)] {
    Error err = self->dispatchNativeNotification(extras, toast, sound, env, env.Scope + ":" + env.MessageID, "");
    if (done) done(err);
  });
  return Error();
}

// --- events -------------------------------------------------------------------------

void Service::emitEvent(std::string_view name, const json::Value& payload) const {
  std::string text;
  // An encoding failure drops the event silently. The borrowed desktop is given back when the if
  // statement ends, and no event is sent without a desktop.
  if (json::encode(payload, text)) return;
  if (BorrowedApp app = borrowApp()) app->events().emit(name, text);
}

std::string Service::timestamp() const {
  // tm_gmtoff supplies the local offset in seconds. A formatting failure yields an empty
  // timestamp.
  const WallTime now = clock_.wall();
  const time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&secs, &local);
  auto t = encoding::format_rfc3339_nano(encoding::from_wall(now, static_cast<std::int32_t>(local.tm_gmtoff)));
  return t.value_or("");
}

void Service::emitDecisionReport(const NotificationEnvelope& env, const Report& r) const {
  // Fields the caller left unset in the Report are sent as empty strings or false.
  emitEvent("chat:notification-debug", json::Value::object({{"scope", env.Scope},
                                                            {"message_id", env.MessageID},
                                                            {"sender_name", env.SenderName},
                                                            {"guild_name", env.GuildName},
                                                            {"channel_name", env.ChannelName},
                                                            {"preview", env.Preview},
                                                            {"toast_emitted", r.toastEmitted},
                                                            {"native_emitted", r.nativeEmitted},
                                                            {"native_backend", r.nativeBackend},
                                                            {"native_reason", r.nativeReason},
                                                            {"avatar_path", r.avatarPath},
                                                            {"avatar_reason", r.avatarReason},
                                                            {"sound_played", r.sound.Played},
                                                            {"sound_reason", r.sound.Reason},
                                                            {"timestamp", timestamp()}}));
}

}  // namespace tv::notifications
