#include "app/desktop_main.h"

#include <utility>

#include "app/app_bindings.h"
#include "app/dm_images/dm_images_area.h"
#include "app/notifications/libnotify_native_notifier.h"
#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "configs/device_platform.h"
#include "controllers/Auth/contacts.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/updater/trusted_keys.h"
#include "internal/updater/updater_service.h"
#include "platform/system/command_runner.h"
#include "platform/system/folders.h"
#include "platform/system/key_value_store.h"
#include "platform/system/process_clock.h"

namespace tv::app {
namespace {

constexpr std::string_view kSingleInstanceID = "tromvale-oauth";
// The desktop application's name; the native notifier takes it as its
// application id.
constexpr std::string_view kApplicationName = "Tromvale";

// The libnotify notifier's place in the user's folders: the activator GUID
// in the settings file of the config folder, the icon copy in the cache
// folder. Without a home folder there is no settings file, and its set-up
// fails (the desktop service then shows every notification).
notifications::LibnotifyNativeNotifierOptions nativeNotifierOptions(platform::Notifier& notifier,
                                                                    std::string_view iconPNG) {
  notifications::LibnotifyNativeNotifierOptions o;
  o.desktop = &notifier;
  o.applicationName = std::string(kApplicationName);
  o.iconPNG = iconPNG;
  platform::FoldersResult found = platform::user_folders(platform::FolderEnvironment::process());
  if (!found.error) {
    o.settings = platform::make_file_key_value_store(found.folders.config / "settings");
    o.iconFolder = found.folders.cache;
  }
  return o;
}

platform::WindowOptions mainWindowOptions(std::vector<std::string_view> icons) {
  platform::WindowOptions w;
  w.name = "main";
  w.title = "Tromvale-Meeting";
  w.width = 1200;
  w.height = 800;
  w.frameless = true;
  w.background = platform::Rgba{27, 38, 54, 255};
  w.icon_pngs = std::move(icons);
  w.url = "/";
  w.file_drop = true;
  return w;
}

}  // namespace

ProgramSettings ProgramSettings::fromBuild() {
  ProgramSettings s;
  for (const auto& e : configs::serviceEndpoints()) s.services.push_back(e);
  for (const auto& e : configs::socketEndpoints()) s.sockets.push_back(e);
  s.version = std::string(configs::kAppVersion);
  s.commit = std::string(configs::kCommit);
  s.channel = std::string(configs::kUpdateChannel);
  s.trustedManifestKeys = std::string(configs::kTrustedManifestKeys);
  s.updateBaseURL = std::string(configs::kUpdateBaseURL);
  s.updateBuild = {std::string(configs::kUpdateBaseURL), std::string(configs::kDeviceOS),
                   std::string(configs::kDeviceArch)};
  return s;
}

void QuitControl::quit(platform::Desktop& desktop) {
  // Set first, so the closing handler that runs during the quit sees it.
  quitting_.store(true);
  desktop.quit();
}

bool allowMainWindowClose(const QuitControl& quit, platform::Window& window, bool trayHost) {
  if (quit.quitting()) return true;
  // The program keeps running in the tray, or, where no tray shows,
  // minimised, so the window can always be found again.
  if (trayHost) {
    window.hide();
  } else {
    window.minimise();
  }
  return false;
}

void handleFileDrop(platform::EventSink& events, const platform::FileDrop& drop) {
  if (drop.paths.empty()) {
    text::log_print("file drop ignored: the drop held no files");
    return;
  }
  json::Value files = json::Value::array();
  for (const auto& p : drop.paths) files.push_back(p);
  json::Value classes = json::Value::array();
  for (const auto& c : drop.classes) classes.push_back(c);
  text::log_printf("file drop files=%v target=%q classes=%v x=%d y=%d", drop.paths, drop.target_id, drop.classes,
                   drop.x, drop.y);
  json::Value payload = json::Value::object({{"files", std::move(files)},
                                             {"target", drop.target_id},
                                             {"classes", std::move(classes)},
                                             {"x", drop.x},
                                             {"y", drop.y}});
  auto text = json::to_json(payload);
  if (!text) return;
  events.emit("tromvale:files-dropped", std::move(*text));
}

ApplyVerdict canApplyUpdate(const ActiveVoiceSession& session) {
  if (session.Connected) return {false, "update is blocked during an active RTC call"};
  if (session.Media.ScreenEnabled) return {false, "update is blocked during active screen sharing"};
  return {true, ""};
}

int runDesktopProgram(ProgramSettings settings, DesktopParts parts) {
  // 1. Nothing starts with an unsafe endpoint.
  if (Error err = configs::validateEndpoints(settings.services, settings.sockets)) {
    text::log_printf("unsafe desktop service configuration: %v", err);
    return 1;
  }

  // 2. The application service.
  App::Options appOptions;
  appOptions.clock = settings.clock;
  appOptions.timings = settings.timings;
  appOptions.online = settings.online;
  appOptions.credentials = settings.credentials;
  appOptions.transportBase = settings.transportBase;
  appOptions.commandLineArgs = settings.args;
  std::unique_ptr<App> app = App::NewApp(std::move(appOptions));
  if (parts.onApp) parts.onApp(app.get());

  // 3-4. The self-updater with the trusted signing keys.
  updater::TrustedKeys keys;
  if (Error err = updater::ParseTrustedManifestKeys(settings.trustedManifestKeys, &keys)) {
    text::log_printf("invalid updater trust configuration: %v", err);
    return 1;
  }
  App* appPtr = app.get();
  updater::UpdaterSettings us;
  us.build = settings.updateBuild;
  us.currentVersion = settings.version;
  us.commit = settings.commit;
  us.channel = settings.channel;
  us.baseURL = settings.updateBaseURL;
  us.trustedKeys = std::move(keys);
  us.requireSigned = settings.channel != "dev";
  us.client = settings.updaterClient;
  us.clock = settings.clock;
  if (!settings.updaterAuthorizer.empty()) us.authorizer = settings.updaterAuthorizer;
  us.cacheFolder = settings.updaterCacheFolder ? settings.updaterCacheFolder : [](std::string* folder) {
    platform::FoldersResult found = platform::user_folders(platform::FolderEnvironment::process());
    if (found.error) return found.error;
    *folder = found.folders.cache.string();
    return Error();
  };
  // The update shim is started in a session of its own: it outlives the
  // program it replaces.
  us.startProcess = [run = platform::spawn_runner({.detached = true})](const std::vector<std::string>& argv) {
    return run(argv).error;
  };
  us.canApply = [appPtr] {
    ApplyVerdict v = canApplyUpdate(appPtr->voiceState().GetActiveVoiceSession());
    return updater::CanApply{v.allowed, std::move(v.reason)};
  };
  std::shared_ptr<updater::UpdaterService> updaterSvc;
  if (Error err = updater::NewUpdaterService(std::move(us), &updaterSvc)) {
    text::log_printf("failed to initialize updater service: %v", err);
    return 1;
  }

  // 5. The notification engine over the desktop's notification service, with
  // the libnotify notifier sharing that service as its primary backend.
  auto notificationSvc = notifications::NewService(parts.notifier);
  if (parts.notifier != nullptr) {
    notificationSvc->SetNativeNotifier(std::make_shared<notifications::LibnotifyNativeNotifier>(
        nativeNotifierOptions(*parts.notifier, parts.notificationIconPNG)));
  }
  // Avatar fetches end with the program's context, so quitting never waits for one.
  notificationSvc->SetAvatarResolver(
      notifications::NewAvatarResolver({.context = [appPtr] { return appPtr->context(); }}));
  app->notifications().setService(notificationSvc);

  // Second launches: hand this launch to a running instance and end, before
  // any window exists. Held here so the channel closes before App goes.
  std::unique_ptr<platform::SingleInstance> instance = std::move(parts.singleInstance);
  if (instance) {
    platform::ClaimResult claim = instance->claim(
        platform::Launch{settings.args, settings.workingDir}, [appPtr](platform::Launch launch) {
          appPtr->handleSecondInstanceLaunch(std::move(launch.args), std::move(launch.working_dir));
        });
    if (claim.role == platform::InstanceRole::secondary) {
      if (!claim.error) return 0;
      // Another instance runs but did not take the launch: never run beside
      // it on the same session and keyring.
      text::log_printf("Error: Tromvale is already running and did not accept this launch: %v", claim.error);
      return 1;
    }
    if (claim.error) {
      // No other instance runs; this one runs without the channel, so only
      // forwarding to it is lost.
      text::log_printf("single_instance unavailable err=%v", claim.error);
    }
  }

  // 6. The desktop application with its hooks.
  auto [frameworkCtx, cancelFramework] = with_cancel(Context());
  platform::ApplicationOptions options;
  options.name = std::string(kApplicationName);
  options.description = "Tromvale-Meeting";
  options.on_started = [appPtr, ctx = frameworkCtx] {
    appPtr->startup(ctx);
    appPtr->completeSingleInstanceStartup();
  };
  // Quitting gives up the single instance first: App's shutdown may take a
  // while, and a launch meanwhile must start a fresh instance rather than be
  // handed to this one.
  // Start-up as the user sees it: from the process start to the page ready.
  options.on_page_ready = [reported = std::make_shared<bool>(false)] {
    if (*reported) return;  // UI thread only; a reload is no start-up
    *reported = true;
    if (auto took = platform::time_since_process_start()) {
      text::log_printf("[startup] front end ready ms_since_process_start=%d", took->count());
    } else {
      text::log_print("[startup] front end ready");
    }
  };
  options.on_shutdown = [appPtr, channel = instance.get(), updaterSvc] {
    if (channel) channel->close();
    // A running update check or download would hold its call lane, and the
    // quit, for up to 30 minutes.
    updaterSvc->Shutdown();
    appPtr->shutdown();
  };
  std::unique_ptr<platform::Desktop> desktop = parts.makeDesktop(std::move(options));
  if (!desktop) {
    text::log_print("Error: the desktop could not be started");
    return 1;
  }
  platform::Desktop* d = desktop.get();
  // The main window: the page starts loading now, in the web process, while
  // the services are bound; a call it makes before that waits for them.
  Error err;
  platform::Window* window = d->create_window(mainWindowOptions(parts.windowIconPNGs), &err);
  if (window == nullptr) {
    text::log_printf("Error: %v", err);
    return 1;
  }
  window->set_drop_hook([d](const platform::FileDrop& drop) { handleFileDrop(d->events(), drop); });

  // Bound in this order: App, the desktop's notification service, the updater.
  registerAppOperations(*app, d->bindings());
  if (parts.notifier != nullptr) registerNotificationServiceOperations(*parts.notifier, d->bindings());
  registerUpdaterOperations(*updaterSvc, d->bindings());

  // 7. App and the engine learn the desktop.
  app->setDesktop(d);
  notificationSvc->SetApp(d);

  // 8. Quitting, shared by the tray and the self-updater.
  auto quit = std::make_shared<QuitControl>();
  updaterSvc->SetQuitFunc([quit, d] { quit->quit(*d); });

  // 9. System events restart the realtime socket on a task of their own.
  auto recover = [appPtr](std::string reason) {
    return [appPtr, reason] {
      appPtr->spawnTask("online-ws-recovery", [appPtr, reason](const Context&) {
        appPtr->onlineRealtime().restartOnlineWSForRecovery(reason);
      });
    };
  };
  d->app_events().on_system_wake([appPtr, wake = recover("system_wake")] {
    // Image refresh timers run on a clock that stood still while asleep.
    appPtr->dmImages().rearmTimers();
    wake();
  });
  d->app_events().on_network_changed(recover("network_changed"));
  d->app_events().on_screen_unlocked(recover("screen_unlocked"));

  // 11. The tray.
  platform::TrayOptions tray;
  tray.id = "tromvale";
  tray.label = "Tromvale";
  tray.tooltip = "Tromvale";
  tray.icon_png = parts.trayIconPNG;
  tray.icon_png_dark = parts.trayIconPNGDark;
  tray.menu.push_back(platform::TrayMenuItem{"Show Tromvale", [appPtr] { appPtr->showMainWindow(); }});
  tray.menu.push_back(platform::TrayMenuItem::separator());
  tray.menu.push_back(platform::TrayMenuItem{"Quit", [quit, d] { quit->quit(*d); }});
  tray.activate_item = 0;  // the indicator's own activation shows the window
  platform::Tray* trayIcon = d->create_tray(std::move(tray), &err);
  if (trayIcon == nullptr) {
    // A desktop without a status area still shows the window.
    text::log_printf("tray unavailable: %v", err);
  }
  // Registered once the tray exists: whether it has a host decides how the
  // window closes.
  window->set_close_hook([quit, window, trayIcon] {
    return allowMainWindowClose(*quit, *window, trayIcon != nullptr && trayIcon->has_host());
  });

  // 12. A fresh contacts cache (the direct-message state is App's own).
  auth::ResetContacts();

  // A build left at its placeholder hosts cannot sign in; say so once, so
  // "could not reach" is not read as a network fault.
  {
    std::vector<configs::Endpoint> all = settings.services;
    all.insert(all.end(), settings.sockets.begin(), settings.sockets.end());
    std::vector<std::string> placeholders = configs::placeholderHosts(all);
    if (!placeholders.empty()) {
      std::string hosts;
      for (const auto& h : placeholders) hosts += (hosts.empty() ? "" : ",") + h;
      text::log_printf("[config] placeholder service hosts=%s: this build reaches no real service; build with the "
                       "-DTV_*_HOST settings to point it at one",
                       hosts);
    }
  }

  // 13. The event loop, until quit.
  if (parts.onDesktop) parts.onDesktop(d);
  const int status = d->run();
  // A click on a notification now would reach a desktop about to go: the
  // engine finishes the response in hand, drops later ones and shuts the
  // notification service down first.
  notificationSvc->Shutdown();
  if (parts.onDesktop) parts.onDesktop(nullptr);
  cancelFramework();
  // The shutdown hook has run inside run(); make sure of it when the loop
  // could not start at all. Every task has ended then, and nothing may reach
  // the desktop once it is gone.
  app->shutdown();
  if (instance) instance->close();
  app->setDesktop(nullptr);
  notificationSvc->SetApp(nullptr);
  if (status != 0) {
    text::log_printf("Error: event loop ended with status %d", status);
    return 1;
  }
  return 0;
}

}  // namespace tv::app
