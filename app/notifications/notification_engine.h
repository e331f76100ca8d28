#pragma once
// The notification engine: takes every chat notification the application
// hands it and decides whether the front end gets an in-app toast event
// ("chat:new-message"), whether the desktop shows a native notification
// (only while the main window is not focused) and whether the chat sound
// plays; suppresses repeats within 3 s and reports each decision
// ("chat:notification-debug"). A click on a native notification brings the
// main window forward and is reported ("chat:notification-clicked"); an
// inline reply goes to the reply handler ("chat:notification-reply").
//
// Events go straight to the desktop's event sink in their raw form: the
// account IDs "sender_id" and "peer_id" stay JSON numbers.
//
// Backends: the primary native notifier when one is set (the libnotify
// notifier on this desktop), else the desktop's notification service, named
// kFrameworkBackend in the reports. Both may share the service's one
// connection: a response of the service goes to the native notifier when it
// sent that notification, else to the engine as the fallback's.
//
// One reader-writer lock guards every field but the desktop's. Every reader
// copies what it needs and releases it before calling out (resolver, sound
// player, backends, event sink, window, reply handler, task runner): no
// callback runs under it. Duplicate suppression prunes, checks and records
// under the write lock in one step, so of two equal notifications arriving
// together one passes.
//
// The desktop is borrowed, not copied: each call into it counts as a use
// under a lock of its own, and SetApp returns only once no use of the old
// desktop is left, so the desktop may be destroyed right after
// SetApp(nullptr). Responses count the same way: once Shutdown returned no
// response is being handled and every later one is dropped with a log line.
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "app/notifications/avatar_resolver.h"
#include "internal/notifications/records.h"

namespace tv::platform {
class Notifier;
class Desktop;
struct NotificationResponse;
}  // namespace tv::platform

namespace tv::notifications {

// The name of the desktop's notification service in reports and logs.
inline constexpr std::string_view kFrameworkBackend = "gtk";

struct ServiceOptions {
  Clock* clock = nullptr;  // the process's real clock when null
  // Where the fallback icon is looked for: the working folder and the
  // running program's path (empty: the process's own), beside which an
  // installed program finds the icon its package installs.
  std::string workingDir{};
  std::string executablePath{};
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // Starts `work` on a task of its own; false when it was not started (the
  // work is dropped). Without a runner the work runs at once on the caller.
  using TaskRunner = std::function<bool(std::function<void()> work)>;

  // --- set-up (each takes the write lock for the assignment only) ----------
  // The desktop events go to and whose main window a click brings forward;
  // searches the fallback icon again while none was found. Returns once no
  // call into the previous desktop is under way.
  void SetApp(platform::Desktop* app);
  void SetAvatarResolver(std::shared_ptr<AvatarResolver> resolver);
  void SetSoundPlayer(std::shared_ptr<SoundPlayer> player);
  void SetReplyHandler(ReplyHandler handler);
  // Installs the response handler on the new notifier when it takes one.
  void SetNativeNotifier(std::shared_ptr<NativeNotifier> notifier);
  // Where native deliveries and reply handlers run.
  void SetTaskRunner(TaskRunner runner);
  // Once at start: initialises the native notifier (a failure is logged;
  // later sends fall back) and marks the desktop service ready.
  void Initialize();
  // Once at exit, before the desktop goes: responses stop (the one being
  // handled is finished first; later ones are dropped with a log line) and
  // the desktop's notification service is shut down.
  void Shutdown();

  // --- the front end's reports ----------------------------------------------
  void UpdateFocusState(bool focused);
  void UpdateChatContext(std::string_view scope, std::int64_t peerID, std::string_view guildID,
                         std::string_view channelID);
  // Forgets the active chat and the duplicate table.
  void ResetSession();

  // --- notifications -----------------------------------------------------------
  // Native delivery on a task of the runner; reports nothing to the caller.
  void HandleIncomingMessage(const ChatMessage& msg, const User& user);
  // Native delivery before it returns; its error, else none (duplicates and
  // notifications without native delivery included).
  Error DispatchRichNotification(const ChatMessage& msg, const User& user, const json::Value& extras);
  // As DispatchRichNotification, with the native delivery on a task of the
  // runner: `done` gets its error there, or at once when there is no native
  // delivery. A delivery the runner drops never calls `done`.
  void QueueRichNotification(const ChatMessage& msg, const User& user, json::Value extras,
                             std::function<void(const Error&)> done);
  bool ShouldSendNativeNotification(const ChatMessage& msg) const;
  // A native notification without the toast decision, duplicate check,
  // sound or report; only the send's error.
  Error SendNativeNotification(std::string_view id, std::string_view title, std::string_view body,
                               std::string_view subtitle, const json::Value& data);
  // A native notification of a chat message with its report, without
  // duplicate check or focus rule; the sound only when asked for.
  Error SendRichNativeNotification(const ChatMessage& msg, const User& user, const json::Value& extras,
                                   bool playSound);

  // --- responses -----------------------------------------------------------------
  // A response data map of a backend: a click, or an inline reply when the
  // action is "TROMVALE_REPLY" with a non-blank "reply_text". The token is
  // the desktop's activation token for raising the window, if it gave one.
  // Dropped (and logged) after Shutdown.
  void handleNotificationResponseData(const json::Value& data, std::string_view activationToken = {});

  // The native backend's name, or kFrameworkBackend without one.
  std::string currentNativeBackend() const;
  bool notificationsReady() const;
  std::string appIconPath() const;

 private:
  friend std::shared_ptr<Service> NewService(platform::Notifier* notifier, ServiceOptions options);
  Service(platform::Notifier* notifier, ServiceOptions options);

  enum class Delivery { kNow, kQueued };
  Error handleEnvelopeNotification(const ChatMessage& msg, const User& user, const json::Value& extras,
                                   Delivery delivery, std::function<void(const Error&)> done);
  bool shouldEmitToast(const ChatMessage& msg) const;
  bool shouldSendOSNotification(const ChatMessage& msg) const;
  bool focused() const;
  bool shouldSuppressDuplicate(const NotificationEnvelope& env);
  SoundPlaybackResult playChatSound(const NotificationEnvelope& env);
  bool runTask(std::function<void()> work);

  // Native delivery (native_dispatch.cpp).
  Error dispatchNativeNotification(const json::Value& extras, bool toastEmitted, const SoundPlaybackResult& sound,
                                   const NotificationEnvelope& env, std::string_view id, std::string_view logLabel);
  struct SendResult {
    std::string backend;
    Error err;
  };
  SendResult sendNativePayload(const NativeNotificationPayload& payload);
  Error sendFrameworkNotificationOptions(const NativeNotificationPayload& payload);
  struct AvatarLookup {
    std::string path;
    std::string reason;
  };
  AvatarLookup resolveAvatarPath(std::string_view url);
  std::string resolveAppIconPath() const;
  void restoreAndFocusWindow(std::string_view activationToken);
  void installResponseHandler(NativeNotifier* notifier);
  // True when the native notifier took a response of the desktop's service
  // as one of its own notifications'.
  bool nativeTakesResponse(const platform::NotificationResponse& response);

  // The desktop for one call (null when none), given back when the handle
  // goes.
  struct AppReturn {
    const Service* svc;
    void operator()(platform::Desktop*) const { svc->returnApp(); }
  };
  using BorrowedApp = std::unique_ptr<platform::Desktop, AppReturn>;
  BorrowedApp borrowApp() const;
  void returnApp() const;
  // Counts a response in; false once responses stopped.
  bool enterResponse();
  void leaveResponse();

  // Events (raw form: numbers stay numbers).
  void emitEvent(std::string_view name, const json::Value& payload) const;
  struct Report {
    bool toastEmitted = false;
    bool nativeEmitted = false;
    std::string nativeBackend;
    std::string nativeReason;
    std::string avatarPath;
    std::string avatarReason;
    SoundPlaybackResult sound;
  };
  void emitDecisionReport(const NotificationEnvelope& env, const Report& r) const;
  std::string timestamp() const;

  Clock& clock_;
  const ServiceOptions options_;
  platform::Notifier* const notifier_;  // the desktop's notification service; may be absent

  // The desktop and what uses it: its borrowers and the responses being
  // handled. Held only to count, never across a call.
  mutable std::mutex appMu_;
  mutable std::condition_variable appIdle_;
  platform::Desktop* app_ = nullptr;   // appMu_
  mutable int appBorrowers_ = 0;       // appMu_
  int responders_ = 0;                 // appMu_
  bool responsesStopped_ = false;      // appMu_

  mutable std::shared_mutex mu_;
  std::shared_ptr<NativeNotifier> nativeNotifier_;    // mu_
  std::shared_ptr<AvatarResolver> avatarResolver_;    // mu_
  std::shared_ptr<SoundPlayer> soundPlayer_;          // mu_
  bool focused_ = true;                               // mu_
  ActiveChatContext activeChat_;                      // mu_
  bool notificationsReady_ = false;                   // mu_
  std::string appIconPath_;                           // mu_
  std::map<std::string, Duration, std::less<>> recentMessages_;  // mu_: key to its monotonic time
  Duration dedupeWindow_ = std::chrono::seconds(3);   // mu_
  ReplyHandler replyHandler_;                         // mu_
  TaskRunner runner_;                                 // mu_
};

// A new engine over the desktop's notification service (may be absent),
// with the default avatar resolver; responses of that service reach the
// engine from now on.
std::shared_ptr<Service> NewService(platform::Notifier* notifier, ServiceOptions options = {});

}  // namespace tv::notifications
