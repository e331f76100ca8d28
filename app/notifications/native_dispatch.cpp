// The native half of the engine: the payload, the avatar or icon, the send
// through the native backend or the desktop's notification service, and
// what comes back when the user acts on a notification.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/notifications/notification_engine.h"
#include "internal/json/write.h"
#include "internal/notifications/texts.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "platform/desktop.h"
#include "platform/system/notifier.h"

namespace tv::notifications {
namespace {

// A response counts as an inline reply only when its "action_identifier" equals this and its
// trimmed "reply_text" is not empty.
constexpr std::string_view kReplyAction = "TROMVALE_REPLY";

// The icon the package installs (packaging/CMakeLists.txt), from the
// program's folder: <prefix>/lib/tromvale/tromvale beside
// <prefix>/share/icons/hicolor/512x512/apps/tromvale.png.
constexpr std::string_view kInstalledIcon = "../../share/icons/hicolor/512x512/apps/tromvale.png";

// The title is trimmed, and a blank title becomes "Tromvale"; for example, "  " gives "Tromvale".
std::string titleOr(std::string_view title) {
  std::string t(text::trim(title));
  return t.empty() ? "Tromvale" : t;
}

// Null, arrays, texts and other non-objects all become an empty object.
json::Value objectOrEmpty(const json::Value& data) { return data.is_object() ? data : json::Value::object(); }

}  // namespace

// The payload is built from the envelope and sent; the decision report is emitted whether or not
// the send failed. toastEmitted and sound are only passed through into the report. The send error
// is returned.
Error Service::dispatchNativeNotification(const json::Value& extras, bool toastEmitted,
                                          const SoundPlaybackResult& sound, const NotificationEnvelope& env,
                                          std::string_view id, std::string_view logLabel) {
  NativeNotificationPayload p;
  // Assigning to the NotificationRouting base copies only the routing part of the envelope into
  // the payload.
  static_cast<NotificationRouting&>(p) = env;
  p.ID = fallbackNotificationID(id, clock_);
  p.Title = titleOr(env.SenderName);
  p.Subtitle = text::trim(env.Subtitle);
  p.Body = truncateNotificationBody(env.Preview);
  // The avatar's reason goes into both the log line and the report.
  AvatarLookup avatar = resolveAvatarPath(env.SenderAvatarURL);
  p.AvatarPath = avatar.path;
  p.Data = buildNotificationData(extras, env);

  const std::string label(logLabel);
  text::log_printf("[chat-notify] %snative payload scope=%s message_id=%s backend=%s has_avatar=%t "
                   "avatar_reason=%s has_subtitle=%t",
                   label, env.Scope, env.MessageID, currentNativeBackend(), !text::trim(p.AvatarPath).empty(),
                   avatar.reason, !text::trim(p.Subtitle).empty());
  SendResult sent = sendNativePayload(p);
  if (sent.err) {
    text::log_printf("[chat-notify] %snative notification failed scope=%s message_id=%s backend=%s err=%v", label,
                     env.Scope, env.MessageID, sent.backend, sent.err);
  }
  Report r;
  r.toastEmitted = toastEmitted;
  // The backend is whichever path produced the result, so a native failure that fell back to the
  // framework reports the framework backend.
  r.nativeEmitted = !sent.err;
  r.nativeBackend = sent.backend;
  r.nativeReason = sent.err ? "send_failed" : "sent";
  r.avatarPath = avatar.path;
  r.avatarReason = avatar.reason;
  r.sound = sound;
  emitDecisionReport(env, r);
  return sent.err;
}

// The native notifier is copied under a shared lock and used without it. A successful native send
// returns that backend. With no native notifier, or after its Send fails, the framework path runs;
// the native error is only logged, and the returned error is the framework's.
Service::SendResult Service::sendNativePayload(const NativeNotificationPayload& payload) {
  std::shared_ptr<NativeNotifier> native;
  {
    std::shared_lock lock(mu_);
    native = nativeNotifier_;
  }
  const bool hasAvatar = !text::trim(payload.AvatarPath).empty();
  if (native) {
    const std::string backend = native->Backend();
    text::log_printf("[chat-notify] native send begin backend=%s message_id=%s has_avatar=%t", backend,
                     payload.MessageID, hasAvatar);
    NativeNotificationPayload copy = payload;
    if (Error err = native->Send(copy)) {
      text::log_printf("[chat-notify] native backend send failed backend=%s err=%v", backend, err);
    } else {
      text::log_printf("[chat-notify] native send ok backend=%s message_id=%s has_avatar=%t", backend,
                       payload.MessageID, hasAvatar);
      return {backend, Error()};
    }
  }
  return {std::string(kFrameworkBackend), sendFrameworkNotificationOptions(payload)};
}

// The framework send fails at once without a notifier. The ready flag is set under the exclusive
// lock before every send.
Error Service::sendFrameworkNotificationOptions(const NativeNotificationPayload& payload) {
  if (notifier_ == nullptr) return Error("notifier is not configured");
  {
    // The desktop asks for no permission: readiness never holds a send back.
    std::unique_lock lock(mu_);
    notificationsReady_ = true;
  }
  platform::NotificationOptions o;
  o.id = fallbackNotificationID(payload.ID, clock_);
  o.title = titleOr(payload.Title);
  o.subtitle = text::trim(payload.Subtitle);
  o.body = truncateNotificationBody(payload.Body);
  // If encoding fails, "{}" replaces whatever was written.
  if (json::encode(objectOrEmpty(payload.Data), o.data_json)) o.data_json = "{}";
  return notifier_->send(o);
}

// A plain send with no envelope, avatar or decision report; only the error is returned, and the
// backend name is discarded.
Error Service::SendNativeNotification(std::string_view id, std::string_view title, std::string_view body,
                                      std::string_view subtitle, const json::Value& data) {
  NativeNotificationPayload p;
  p.ID = fallbackNotificationID(id, clock_);
  p.Title = titleOr(title);
  p.Subtitle = text::trim(subtitle);
  p.Body = truncateNotificationBody(body);
  p.Data = objectOrEmpty(data);
  return sendNativePayload(p).err;
}

Error Service::SendRichNativeNotification(const ChatMessage& msg, const User& user, const json::Value& extras,
                                          bool playSound) {
  NotificationEnvelope env = buildNotificationEnvelope(user, msg);
  // A blank message id is replaced by scope ":" chat id; for example, scope "dm" and chat "42"
  // give "dm:42".
  std::string id(text::trim(msg.MessageID));
  if (id.empty()) id = env.Scope + ":" + env.ChatID;
  // Sound plays only when asked for. Otherwise the report records {false, "not_requested"}.
  SoundPlaybackResult sound = playSound ? playChatSound(env) : SoundPlaybackResult{false, "not_requested"};
  return dispatchNativeNotification(extras, false, sound, env, id, "rich ");
}

// The resolver and the app icon are read under a shared lock. With a URL and a resolver, a
// resolved non-blank path wins; failing that, the app icon is used, and failing that, nothing.
// Without either a URL or a resolver, the app icon is used if there is one, else nothing. A URL
// with no resolver logs nothing.
Service::AvatarLookup Service::resolveAvatarPath(std::string_view urlIn) {
  std::shared_ptr<AvatarResolver> resolver;
  std::string icon;
  {
    std::shared_lock lock(mu_);
    resolver = avatarResolver_;
    icon = appIconPath_;
  }
  const std::string url(text::trim(urlIn));
  if (!url.empty() && resolver) {
    ResolvedAvatar got = resolver->Resolve(url);
    if (!got.err && !text::trim(got.path).empty()) {
      text::log_print("[chat-notify] avatar resolved");
      return {got.path, "resolved"};
    }
    Error err = got.err ? got.err : Error("empty avatar path");
    text::log_printf("[chat-notify] avatar resolve failed err=%v has_fallback_icon=%t", err, !icon.empty());
    if (!icon.empty()) return {icon, "fallback_app_icon"};
    return {"", "avatar_unavailable"};
  }
  if (!icon.empty()) {
    if (url.empty()) text::log_print("[chat-notify] avatar missing url using fallback icon");
    return {icon, "fallback_app_icon"};
  }
  if (url.empty()) text::log_print("[chat-notify] avatar missing url and no fallback icon available");
  return {"", "avatar_unavailable"};
}

// Paths under the working folder (or the current one) are tried first, then paths beside the
// executable, which is resolved through /proc/self/exe when not configured. The first existing
// non-folder wins, and an empty text means none was found.
std::string Service::resolveAppIconPath() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path cwd = options_.workingDir.empty() ? fs::current_path(ec) : fs::path(options_.workingDir);
  std::vector<fs::path> candidates = {fs::path("build") / "appicon.png", fs::path("build") / "windows" / "icon.ico",
                                      fs::path("build") / "darwin" / "icons.icns"};
  for (fs::path& c : candidates) c = cwd / c;
  fs::path exe = options_.executablePath.empty() ? fs::read_symlink("/proc/self/exe", ec)
                                                 : fs::path(options_.executablePath);
  if (!exe.empty()) {
    const fs::path dir = exe.parent_path();
    for (const fs::path& rel : {fs::path("build") / "appicon.png", fs::path("appicon.png"),
                                fs::path("..") / "Resources" / "appicon.png", fs::path("..") / "appicon.png",
                                fs::path(kInstalledIcon)}) {
      candidates.push_back(dir / rel);
    }
  }
  for (const fs::path& c : candidates) {
    fs::path abs = fs::absolute(c, ec);
    if (ec) continue;
    // lexically_normal removes the ".." steps; for example,
    // <prefix>/lib/tromvale/../../share/icons/... becomes <prefix>/share/icons/....
    if (fs::exists(abs, ec) && !fs::is_directory(abs, ec)) return abs.lexically_normal().string();
  }
  return "";
}

// --- responses ---------------------------------------------------------------------

void Service::installResponseHandler(NativeNotifier* notifier) {
  // Only notifiers that can take a handler get one. The callback holds a weak reference, so it
  // keeps the Service from being destroyed by nothing and does nothing once the Service is gone.
  // weak_from_this requires the Service to be owned by a shared_ptr.
  auto* setter = dynamic_cast<NotificationResponseHandlerSetter*>(notifier);
  if (setter == nullptr) return;
  setter->SetResponseHandler([weak = weak_from_this()](const json::Value& data, std::string_view activationToken) {
    if (auto self = weak.lock()) self->handleNotificationResponseData(data, activationToken);
  });
}

// Data that is empty or not an object is ignored. After enterResponse succeeds, the Leave guard
// calls leaveResponse on every return path.
void Service::handleNotificationResponseData(const json::Value& data, std::string_view activationToken) {
  if (!data.is_object() || data.empty()) return;
  if (!enterResponse()) {
    text::log_print("[chat-notify] notification response dropped: notifications are shut down");
    return;
  }
  struct Leave {
    Service* self;
    ~Leave() { self->leaveResponse(); }
  } leave{this};
  std::string action;
  // Non-text action or reply members count as absent, and the reply is trimmed.
  if (auto a = data.get("action_identifier"); a != nullptr && a->is_string()) action = *a->as_string();
  std::string reply;
  if (auto t = data.get("reply_text"); t != nullptr && t->is_string()) reply = text::trim(*t->as_string());
  // Anything that is not a complete reply is treated as a click: the window is raised, then the
  // whole data map is emitted.
  if (action != kReplyAction || reply.empty()) {
    restoreAndFocusWindow(activationToken);
    emitEvent("chat:notification-clicked", data);
    return;
  }
  ReplyPayload p;
  p.Scope = stringFromAny(data.get("scope"));
  p.ChatID = stringFromAny(data.get("chat_id"));
  p.GuildID = stringFromAny(data.get("guild_id"));
  p.ChannelID = stringFromAny(data.get("channel_id"));
  p.MessageID = stringFromAny(data.get("message_id"));
  p.PeerID = intFromAny(data.get("peer_id"));
  p.SenderID = intFromAny(data.get("sender_id"));
  p.Text = reply;
  text::log_printf("[chat-notify] inline reply received scope=%s peer_id=%d message_id=%s chars=%d", p.Scope,
                   p.PeerID, p.MessageID, p.Text.size());
  ReplyHandler handler;
  {
    std::shared_lock lock(mu_);
    handler = replyHandler_;
  }
  // The reply handler is copied under a shared lock and then runs as a separate task.
  if (handler) {
    // A slow send of the reply never holds the thread the response came on.
    runTask([handler = std::move(handler), p = std::move(p)] { handler(p); });
  } else {
    text::log_print("[chat-notify] inline reply dropped: no reply handler registered");
  }
  // The reply event is emitted without waiting for the reply task, whether or not a handler was
  // registered.
  emitEvent("chat:notification-reply", data);
}

// Does nothing when there is no app or no "main" window. The activation token is passed on to
// focus.
void Service::restoreAndFocusWindow(std::string_view activationToken) {
  BorrowedApp app = borrowApp();
  if (!app) return;
  platform::Window* w = app->window("main");
  if (w == nullptr) return;
  // Off the UI thread each call is queued to it, ahead of the event that
  // follows on the same queue.
  w->restore();
  w->show();
  w->focus(activationToken);
}

}  // namespace tv::notifications
