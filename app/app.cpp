/*
 * Builds the application object and runs its life cycle. The constructor sets the clock,
 * endpoints, emitter and the callback table lent to the areas, then makes the session area and the
 * other areas. NewApp then wires the shared clients' token-refresh hooks, builds the inbound frame
 * table and starts the realtime area. startup stores a cancellable child context, loads stored
 * tokens, reads deep links and spawns three background tasks. shutdown runs once: it cancels that
 * context, stops notification work, joins every task and then saves the tokens.
 */
#include "app/app.h"

#include <utility>

#include "app/browse/browse_requests.h"
#include "app/direct_messages/direct_messages.h"
#include "app/employee/employee_access.h"
#include "app/link_previews/link_previews.h"
#include "app/notifications/notifications.h"
#include "app/realtime/outbound_send.h"
#include "app/dm_images/dm_images_area.h"
#include "app/realtime/startup_tasks.h"
#include "internal/outbound/guarded_clients.h"
#include "internal/text/log.h"

namespace tv::app {

// Members are built in their header order, so areaServices_ exists before endpoints_, session_ or
// onlineRealtime_ are set. Its lambdas capture only this and read those members when called, so
// calls work only after makeSession and NewApp have filled them.
App::App(Options options, std::string chatServiceURL)
    : clock_(options.clock != nullptr ? options.clock : &real_clock()),
      timings_(options.timings),
      notificationCable_(std::move(options.notificationCable)),
      soundOptions_(std::move(options.sounds)),
      transportBase_(options.transportBase),
      commandLineArgs_(std::move(options.commandLineArgs)),
      tasks_(std::make_unique<TaskGroup>()),
      emitter_([this](std::string_view name, std::span<const json::Value> payload) {
        // Events may leave before the image area is made.
        if (dmImages_ != nullptr) dmImages_->nativeDMImageMutation(name, payload);
      }),
      areaServices_{emitter_,
                    *clock_,
                    [this] { return session_->GetAccessToken(); },
                    [this] { return session_->currentAuthGeneration(); },
                    [this] { return session_->signedInUserID(); },
                    [this] { return context(); },
                    [this](std::string name, std::function<void(const Context&)> fn) {
                      // Returns false once shutdown has begun, and the task is not started.
                      return spawnTask(std::move(name), std::move(fn));
                    },
                    [this](rows::BaseURL which) { return endpoints_.baseURL(which); },
                    [this](rows::ClientKind which) { return endpoints_.client(which); },
                    [this](const json::Value& frame) { return sendRawRealtimeFrame(*onlineRealtime_, frame); },
                    [this] { return onlineRealtime_->getOnlineWS(); },
                    [this](std::string_view source) { onlineRealtime_->startOnlineWSConnect(source); },
                    [this](json::Value& frame, const OutboundSendSteps& steps) {
                      return sendOutboundFrame(onlineRealtime(), frame, steps);
                    },
                    [this] { return session_->GetLoggedInUserData().ID; }},
      endpoints_(withDefaultEndpoints(ServiceEndpoints{std::move(chatServiceURL), std::move(options.authServiceURL),
                                                      std::move(options.subscriptionServiceURL),
                                                      std::move(options.roomServiceURL),
                                                      std::move(options.meetingServiceURL),
                                                      std::move(options.baseAPIURL), std::move(options.apiClient),
                                                      std::move(options.uploadClient)})),
      nativeImageClient_(options.nativeImageClient ? std::move(options.nativeImageClient)
                                                   : outbound::nativeImageHTTPClient()),
      linkPreviews_(std::make_unique<LinkPreviews>(
          [this] { return context(); },
          options.urlPreviewClient ? std::move(options.urlPreviewClient) : outbound::urlPreviewHTTPClient(),
          urlPreviewCache())) {
  // Set before makeAreas so the areas find a registry: the process-wide one unless the options
  // give one.
  browseRegistry_ = options.browseRequests != nullptr ? options.browseRequests : &BrowseRequestRegistry::process();
  meetingChatOptions_ = std::move(options.meetingChat);
  // The session must exist before makeAreas, since it is the first area; with no store given, the
  // system secret-service store is used.
  makeSession(options.credentials ? std::move(options.credentials) : platform::make_secret_service_store());
  makeAreas();
}

void App::makeSession(std::shared_ptr<platform::CredentialStore> credentials) {
  session_ = &areas_.add<Session>(
      areaServices_,
      Session::Links{
          std::move(credentials),
          endpoints_.accountService,
          endpoints_.api,
          [this](std::string_view reason) {
            // Order matters: the previous user's transports end before the per-user caches are
            // emptied.
            stopUserSessionConnections(reason);
            resetUserSessionCaches(reason);
          },
          [this] { return onlineRealtime_->getOnlineWS() != nullptr; },
          [] { return OnlineRealtime::inFrameHandler(); },
          [this](std::string_view source, std::source_location caller) {
            onlineRealtime_->startOnlineWSConnect(source, caller);
          },
          [this](const Context& ctx, std::string_view oldToken, std::string_view newToken) {
            // employee_ is read when a refresh happens, not here; makeAreas sets it after this
            // lambda is made.
            employee_->emitTokenRefreshed(ctx, oldToken, newToken);
          }});
}

// Joining here covers the case where shutdown never ran, so no task uses a destroyed member.
App::~App() {
  // Whatever happens to the framework, no task outlives the object it uses.
  tasks_->join();
}

std::unique_ptr<App> App::NewApp(Options options) {
  // The socket options are taken out first because the chat base URL travels as a separate
  // constructor argument.
  OnlineWSOptions online = std::move(options.online);
  std::unique_ptr<App> a(new App(std::move(options), online.chatBaseURL));
  App* app = a.get();
  // The hooks hold raw session and App pointers. The returned anchor is the last member, so it is
  // destroyed first and cuts their link before the rest of App goes.
  a->refreshHookAnchor_ = wireRefreshTransport(
      a->endpoints_.api.get(), a->endpoints_.upload.get(),
      RefreshWiringHooks{
          [session = a->session_](const Context& ctx, std::string_view rejected) {
            // A 401 from a shared client asks the session to refresh, passing the rejected token.
            return session->refreshAccessTokenAfterUnauthorized(ctx, rejected);
          },
          [app] {
            return apiRefreshOrigins(app->endpoints_.accountService, app->endpoints_.baseAPI,
                                     app->endpoints_.roomService, app->endpoints_.meetingService,
                                     app->endpoints_.subscriptionService);
          },
          [] { return uploadRefreshOrigins(); },
          [app](bool changing) { app->employee_->employeeSnapshotChanged(changing); }});
  // Built only after every area exists, since the table's handlers reach into areas_.
  a->inbound_ = std::make_unique<InboundFrames>(a->emitter_, *a->clock_, a->areas_);
  a->initOnlineRealtime(std::move(online));
  return a;
}

Context App::context() const {
  // Returns a copy taken under the lock, because startup may replace ctx_ concurrently.
  std::lock_guard lock(ctxMu_);
  return ctx_;
}

bool App::spawnTask(std::string name, std::function<void(const Context&)> fn) {
  return tasks_->spawn(std::move(name), std::move(fn));
}

void App::startup(const Context& ctx) {
  {
    // Requests made on the App's context end when the program quits, even
    // when the framework's own context outlives the shutdown hook.
    auto [child, cancel] = with_cancel(ctx);
    // The child context and its cancel are published together, so shutdown sees either both or
    // neither.
    std::lock_guard lock(ctxMu_);
    ctx_ = child;
    ctxCancel_ = std::move(cancel);
  }
  text::log_print("app startup: loading session and starting background tasks");
  // Tokens are loaded before the token-wait task starts polling GetAccessToken.
  session_->loadSecretTokens();
  handleDeepLinkArgs(commandLineArgs_);

  // Each task receives its own copy of these hooks; they still read onlineRealtime_ and
  // directMessages_ through this.
  RealtimeHooks hooks{
      [this] { return session_->GetAccessToken(); },
      [this] { return onlineRealtime_->getOnlineWS() != nullptr; },
      [this] { return onlineRealtime_->isOnlineWSConnecting(); },
      [this](std::string_view source) { onlineRealtime_->startOnlineWSConnect(source); },
      [this](std::string_view reason) { onlineRealtime_->restartOnlineWSForRecovery(reason); },
      [this] { directMessages_->resetSession(); },
  };
  spawnTask("notifications-init", [this](const Context&) { notifications_->initialize(); });
  spawnTask("token-wait", [this, hooks](const Context& taskCtx) {
    runTokenWait(taskCtx, *clock_, timings_.tokenWaitStep, hooks);
  });
  spawnTask("online-ws-watchdog", [this, hooks](const Context& taskCtx) {
    Watchdog(*clock_, timings_.watchdogStep, timings_.watchdogGap, hooks).run(taskCtx);
  });
}

void App::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    // dmImages_ is used without a null check here, so it must be set by makeAreas.
    dmImages_->clearNativeImageDownloads();
    CancelFunc cancel;
    {
      std::lock_guard lock(ctxMu_);
      // The cancel function is copied under the lock and called outside it, so ctxMu_ is never
      // held while cancellation runs.
      cancel = ctxCancel_;
    }
    if (cancel) cancel();
    // Name lookups end with the context; queued deliveries are dropped.
    notifications_->shutdownTasks();
    // Cancel and join before saving, so no task changes the session after
    // it was written; it is written once.
    tasks_->join();
    // Saved only after join, so no task can change tokens after they are written; call_once keeps
    // this to a single write.
    session_->saveSecretTokens();
  });
}

}  // namespace tv::app
