#pragma once
// The desktop program's start-up: check the endpoints, create App, the
// self-updater and the notification engine, configure the desktop (bound
// services, single instance, hooks, window, tray), run the event loop and
// report how it ended. main.cpp supplies the real desktop; tests supply the
// headless one and settings of their own.
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/voice/voice_state.h"
#include "configs/configs.h"
#include "internal/core/clock.h"
#include "internal/net/http.h"
#include "internal/updater/checker.h"
#include "internal/updater/downloader.h"
#include "platform/desktop.h"
#include "platform/system/single_instance.h"

namespace tv::platform {
class Notifier;
}

namespace tv::app {

// The build's settings, replaceable by tests.
struct ProgramSettings {
  std::vector<configs::Endpoint> services;
  std::vector<configs::Endpoint> sockets;
  std::string version;
  std::string commit;
  std::string channel;
  std::string trustedManifestKeys;
  std::string updateBaseURL;
  // The updater's built-in feed and the platform the program was built for.
  updater::UpdateBuild updateBuild;
  // The command line after the program path, and the working folder.
  std::vector<std::string> args;
  std::string workingDir;
  Clock* clock = nullptr;
  AppTimings timings{};
  // The realtime socket's endpoints, timings and extra CA, and where the
  // session is kept: the compiled-in endpoints and the system credential
  // store unless a test says otherwise.
  OnlineWSOptions online{};
  std::shared_ptr<platform::CredentialStore> credentials{};
  // The self-updater's HTTP client and cache folder: by default clients of
  // its own and the user's cache folder.
  std::shared_ptr<net::Client> updaterClient{};
  updater::CacheFolderFunc updaterCacheFolder{};
  // The program the update shim asks for administrator rights through;
  // empty: the system's pkexec.
  std::string updaterAuthorizer{};
  // The transport settings of the clients App makes for itself (App::Options).
  net::TransportOptions transportBase{};

  // The compiled-in settings.
  static ProgramSettings fromBuild();
};

// What the program takes from the platform layer.
struct DesktopParts {
  std::function<std::unique_ptr<platform::Desktop>(platform::ApplicationOptions)> makeDesktop;
  // Claims the single instance ("tromvale-oauth"); absent: always primary.
  std::unique_ptr<platform::SingleInstance> singleInstance;
  // The desktop's notification service; may be absent.
  platform::Notifier* notifier = nullptr;
  // The window's icon at each size, smallest first, and the tray's small
  // icons.
  std::vector<std::string_view> windowIconPNGs;
  std::string_view trayIconPNG;
  std::string_view trayIconPNGDark;
  // The program icon that native notifications copy for the desktop.
  std::string_view notificationIconPNG;
  // Called with the desktop once it exists and before the loop runs, and
  // with null after the loop ended (for main's signal handling and tests).
  std::function<void(platform::Desktop*)> onDesktop;
  // Called with App right after it was created (tests inspect it).
  std::function<void(App*)> onApp;
};

// Runs the program; returns the process exit status.
int runDesktopProgram(ProgramSettings settings, DesktopParts parts);

// The process-wide quit flag and the quit that sets it: closing the main
// window hides it until a quit the program started is under way.
class QuitControl {
 public:
  bool quitting() const { return quitting_.load(); }
  // Sets the flag, then asks the desktop to quit and waits for the request.
  void quit(platform::Desktop& desktop);

 private:
  std::atomic<bool> quitting_{false};
};

// The window-closing rule: while not quitting, cancel the close and hide the
// window to the tray; with no tray host to bring it back from, minimise it
// instead.
bool allowMainWindowClose(const QuitControl& quit, platform::Window& window, bool trayHost);

// The drop handler: files dropped on the window become
// "tromvale:files-dropped", straight through the desktop.
void handleFileDrop(platform::EventSink& events, const platform::FileDrop& drop);

// The updater's can-apply rule over the active voice session.
struct ApplyVerdict {
  bool allowed;
  std::string reason;
};
ApplyVerdict canApplyUpdate(const ActiveVoiceSession& session);

}  // namespace tv::app
