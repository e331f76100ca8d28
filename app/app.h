#pragma once
// The application service: one object per process, bound to the front end as
// its first service. It owns the areas of the program (app/shared/area.h; each
// in its own folder, with its state, its locks and the rules of those locks)
// and what it lends them (the context, the task group, the emitter, the
// services' endpoints, the inbound frame table); each operation lives in the
// source file of its area (window/app_window.cpp, session/,
// realtime/app_realtime.cpp, ...), and every field below is read and written
// only under the lock named beside it.
//
// The session's locks and their order are written in app/session/session.h;
// the realtime socket's frame lock and its rules in
// app/realtime/online_realtime.h.
// Every other lock is taken alone, only while its own fields are touched, and
// never across a network call, a socket write or wait, or an event emission.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "app/contacts/contacts_area.h"
#include "app/http/service_endpoints.h"
#include "app/meeting_chat/meeting_chat_options.h"
#include "app/notifications/notification_cable.h"
#include "app/presence/self_presence.h"
#include "app/realtime/inbound_frames.h"
#include "app/session/refresh_wiring.h"
#include "app/session/session.h"
#include "app/shared/area.h"
#include "app/window/launch_links.h"
#include "app/shared/emitter.h"
#include "app/voice_sound/built_in_sounds.h"
#include "controllers/Auth/user.h"
#include "controllers/rows/engine.h"
#include "controllers/tessik/request.h"
#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/core/task_group.h"
#include "internal/json/value.h"
#include "platform/system/credential_store.h"

namespace tv::platform {
class Desktop;
}
namespace tv::chat {
struct ReceivedWSMessage;
}
namespace tv::websocket {
class WSConnection;
}

namespace tv::app {

class DMImagesArea;
class EmployeeAccess;
class LinkPreviews;
class VoiceStateService;
class IdentificationQRCache;
class ImagePicker;
class GuildNotifications;
class ChannelChat;
class BrowseRequests;
class BrowseRequestRegistry;
class DirectMessages;
class Notifications;
class MeetingChat;

// Every duration the background tasks use; tests shorten or fake them.
struct AppTimings {
  // How often the start-up task asks for a valid access token.
  Duration tokenWaitStep = std::chrono::seconds(1);
  // How often the watchdog checks the realtime socket.
  Duration watchdogStep = std::chrono::seconds(2);
  // A longer pause between two watchdog passes means the machine slept.
  Duration watchdogGap = std::chrono::seconds(45);
};

struct AppOptions {
  // Readings for the background tasks; the process clock by default.
  Clock* clock = nullptr;
  AppTimings timings{};
  // The command-line arguments after the program path, read by startup as
  // deep links.
  std::vector<std::string> commandLineArgs{};
  // The realtime socket (app/realtime/online_realtime.h).
  OnlineWSOptions online{};
  // The meeting chat socket (app/meeting_chat/).
  MeetingChatOptions meetingChat{};
  // The notification cable's endpoint and dial settings
  // (app/notifications/notification_cable.h).
  NotificationCableOptions notificationCable{};
  // The built-in sounds' folders and audio output (app/voice_sound/): the
  // process's folders and the desktop's sound server by default.
  BuiltInSoundsOptions sounds{};
  // Where the session is persisted; the system credential store when null.
  std::shared_ptr<platform::CredentialStore> credentials{};
  // --- session and sign-in (app/session/) ---
  // The account service and the shared clients of the program's services:
  // the compiled-in URL and the process's shared clients when empty (tests
  // point them at loopback servers).
  std::string authServiceURL{};
  std::string subscriptionServiceURL{};
  // The room service: meeting rooms and the meeting chat socket.
  std::string roomServiceURL{};
  // The meeting service: meetings, scheduling and collaboration records.
  std::string meetingServiceURL{};
  // The base API, with its own path prefix ("https://host/api").
  std::string baseAPIURL{};
  // Every operation sends through these two (or a copy of one with a
  // timeout of its own); none reaches the process's shared clients itself.
  std::shared_ptr<net::Client> apiClient{};
  std::shared_ptr<net::Client> uploadClient{};
  // The guarded clients of addresses from outside the program (link
  // previews, direct-message images): the process's own when empty (tests
  // give copies that trust the loopback fixture's CA).
  std::shared_ptr<net::Client> urlPreviewClient{};
  std::shared_ptr<net::Client> nativeImageClient{};
  // Settings of the clients App makes for itself (the employee event
  // stream's) that are not the program's to fix: trusted CA files and
  // dialing (tests and the end-to-end build point them at loopback).
  net::TransportOptions transportBase{};
  // The browse-request registry: the process's own when null (tests give
  // one on their own clock).
  BrowseRequestRegistry* browseRequests = nullptr;
};

class App {
 public:
  using Options = AppOptions;

  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // --- life cycle (app.cpp) ------------------------------------------------
  static std::unique_ptr<App> NewApp(Options options = {});
  // Run once by the application-started hook.
  void startup(const Context& ctx);
  // The framework's shutdown hook; runs once however often it is called.
  void shutdown();
  // The context of requests to remote services: ends when the program quits.
  Context context() const;
  // Starts a background task that shutdown cancels and joins. False when
  // shutdown has begun (the task is not started).
  bool spawnTask(std::string name, std::function<void(const Context&)> fn);
  Clock& clock() const { return *clock_; }
  const AppTimings& timings() const { return timings_; }

  // The framework link, written once before the event loop runs.
  void setDesktop(platform::Desktop* desktop) {
    app = desktop;
    emitter_.attach(desktop);
  }
  platform::Desktop* desktop() const { return app; }

  // --- event emission (app_events.cpp) --------------------------------------
  // Emits a named event with zero or one payload values through the emitter.
  void emitEvent(std::string_view name, std::vector<json::Value> payload = {});
  // The one way events leave the program.
  const Emitter& emitter() const { return emitter_; }

  // --- session (app/session/) ------------------------------------------------
  // The signed-in session area: tokens, user, generation, the credential
  // store and the sign-in operations. Made before every other area.
  Session& session() { return *session_; }
  // Ends the previous user's transports, then empties the per-user caches
  // (app_teardown.cpp).
  void stopUserSessionConnections(std::string_view reason);
  void resetUserSessionCaches(std::string_view reason);

  // --- what the areas share (app/shared/area.h) -------------------------------
  // What App lends its areas: the session's token source, the services' base
  // URLs and shared clients (app/http/service_endpoints.h), the emitter, the
  // context and task spawning. The operations bound outside an area reach
  // the program's services through these as well.
  const AreaServices& services() const { return areaServices_; }
  // The link-preview area (app/link_previews/).
  LinkPreviews& linkPreviews() { return *linkPreviews_; }

  // --- window, second launches and deep links (window/app_window.cpp) -------
  void handleSecondInstanceLaunch(std::vector<std::string> args, std::string workingDir);
  void completeSingleInstanceStartup();
  void activateSecondInstance(const std::vector<std::string>& args, const std::string& workingDir);
  void showMainWindow();
  // Bound: hides the main window (the frameless window's own control).
  void HideWindow();
  void handleDeepLinkArgs(const std::vector<std::string>& args);
  bool isOAuthDeepLink(std::string_view link) const;
  // Meeting links become events; an outside-provider sign-in link starts
  // the token exchange on a task of its own.
  void handleDeepLink(std::string_view link);
  // The exchange of an outside provider's sign-in code and what follows it:
  // "oauth:error", "oauth:mfa" (without the session's tokens) or the stored
  // session, the realtime socket and then "oauth:redirect".
  void completeOAuthSignIn(const Context& ctx, const std::string& provider, const std::string& code);

  // --- realtime socket (app/realtime/) --------------------------------------
  // Bound like every exported operation; runs one realtime session.
  std::string ConnectToWS();
  // The realtime socket area: its slot, session and write path.
  OnlineRealtime& onlineRealtime() { return *onlineRealtime_; }
  // The realtime area's table of inbound frames (app/realtime/inbound_frames.h),
  // through which the session routes every frame it reads.
  const InboundFrames& inboundFrames() const { return *inbound_; }

  // The user's own presence preference and do-not-disturb switches
  // (app/presence/).
  SelfPresence& presence() { return *presence_; }

  // --- employee access (app/employee/) ----------------------------------------
  EmployeeAccess& employeeAccess() { return *employee_; }

  // The image picker area (app/image_picker/).
  ImagePicker& imagePicker() { return *imagePicker_; }
  // The guild notification settings area (app/guild_notifications/).
  GuildNotifications& guildNotifications() { return *guildNotifications_; }
  // The channel chat area (app/channel_chat/).
  ChannelChat& channelChat() { return *channelChat_; }
  // Registers the operations the areas bind themselves, in their order.
  void addAreaOperations(platform::Bindings& bindings) const { areas_.addOperations(bindings); }

  // The window and deep-link area.
  LaunchLinks& launchLinks() { return *launchLinks_; }
  // The contacts area (app/contacts/).
  Contacts& contacts() { return *contacts_; }
  // The direct-message area (app/direct_messages/): the direct-message state,
  // its frame rules and its operations.
  DirectMessages& directMessages() { return *directMessages_; }

  // The voice state area (app/voice/).
  VoiceStateService& voiceState() { return *voiceState_; }
  // The direct-message image area (app/dm_images/).
  DMImagesArea& dmImages() { return *dmImages_; }

  // The identification QR code's one-slot cache (app/account_security/).
  IdentificationQRCache& identificationQRCache() { return *identificationQR_; }

  // The browse requests (app/browse/).
  BrowseRequests& browseRequests() { return *browseRequests_; }

  // Notifications: the engine, the cable and the unread snapshot
  // (app/notifications/).
  Notifications& notifications() { return *notifications_; }
  // The voice-control chord and the chat notification sound
  // (app/voice_sound/).
  BuiltInSounds& builtInSounds() { return *builtInSounds_; }
  // The meeting chat's socket and history (app/meeting_chat/).
  MeetingChat& meetingChat() { return *meetingChat_; }

  // ===== fields ==============================================================
  // Operations across the program root reach these directly, as one package;
  // the lock beside each must be held.

  // ctx: written by startup before its tasks start; read through context().
  platform::Desktop* app = nullptr;  // written once before the event loop runs

 private:
  // The chat service's base URL is the realtime options' (tests), else the
  // compiled-in one.
  App(Options options, std::string chatServiceURL);
  void initOnlineRealtime(OnlineWSOptions options);
  // Makes the session area, the first of the areas (app.cpp).
  void makeSession(std::shared_ptr<platform::CredentialStore> credentials);
  // Makes the other areas, in their order (areas.cpp).
  void makeAreas();

  Clock* clock_;
  AppTimings timings_;
  NotificationCableOptions notificationCable_;  // handed to its area when made
  BuiltInSoundsOptions soundOptions_;           // likewise
  net::TransportOptions transportBase_;
  std::vector<std::string> commandLineArgs_;

  mutable std::mutex ctxMu_;
  Context ctx_;             // ctxMu_
  CancelFunc ctxCancel_;    // ctxMu_
  std::unique_ptr<TaskGroup> tasks_;
  std::once_flag shutdownOnce_;
  // The realtime socket area; made by NewApp.
  std::unique_ptr<OnlineRealtime> onlineRealtime_;
  Emitter emitter_;
  // What the areas may use of App; made before them and outlives them.
  AreaServices areaServices_;
  Areas areas_;
  Session* session_ = nullptr;           // owned by areas_
  EmployeeAccess* employee_ = nullptr;   // owned by areas_
  SelfPresence* presence_ = nullptr;     // owned by areas_
  LaunchLinks* launchLinks_ = nullptr;   // owned by areas_
  VoiceStateService* voiceState_ = nullptr;  // owned by areas_
  IdentificationQRCache* identificationQR_ = nullptr;  // owned by areas_
  ImagePicker* imagePicker_ = nullptr;        // owned by areas_
  GuildNotifications* guildNotifications_ = nullptr;  // owned by areas_
  ChannelChat* channelChat_ = nullptr;                // owned by areas_
  Contacts* contacts_ = nullptr;         // owned by areas_
  DirectMessages* directMessages_ = nullptr;  // owned by areas_
  DMImagesArea* dmImages_ = nullptr;         // owned by areas_
  BrowseRequests* browseRequests_ = nullptr;  // owned by areas_
  Notifications* notifications_ = nullptr;    // owned by areas_
  BuiltInSounds* builtInSounds_ = nullptr;    // owned by areas_
  MeetingChat* meetingChat_ = nullptr;        // owned by areas_
  MeetingChatOptions meetingChatOptions_;     // set before the areas are made
  // The inbound table, built by NewApp from the areas' rules, then only
  // read; its handlers reach into the areas, so it is destroyed before them.
  std::unique_ptr<InboundFrames> inbound_;
  BrowseRequestRegistry* browseRegistry_ = nullptr;  // set before the areas are made

  // The services' base URLs and the shared clients, lent to the areas
  // through areaServices_; written by the constructor, then only read.
  ServiceEndpoints endpoints_;
  // The guarded image client, for the direct-message image loader.
  std::shared_ptr<net::Client> nativeImageClient_;
  std::unique_ptr<LinkPreviews> linkPreviews_;
  // The shared clients may outlive this object (they are process-wide):
  // their refresh hooks reach it only through this anchor's link, which is
  // cut first when App is destroyed (the last member).
  RefreshHookAnchor refreshHookAnchor_;
};

}  // namespace tv::app
