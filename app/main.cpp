// The desktop program's entry point: the build's settings, the GTK desktop
// layer and the single-instance channel, handed to the start-up sequence in
// desktop_main.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_http.h"
#include "app/desktop_main.h"
#include "embedded/app_resources.h"
#include "embedded/frontend_dist.h"
#include "internal/text/log.h"
#include "platform/assets.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/system/folders.h"
#include "platform/system/notifier.h"

namespace {

using namespace tv::platform;

std::string_view resource(std::string_view name) {
  AssetTree tree(tv::embedded::app_resources());
  const std::string_view* data = tree.find(name);
  return data ? *data : std::string_view();
}

// Test builds name a file here to learn what the running program saw; a
// normal run leaves it unset.
void test_report(const std::string& line) {
  static const char* path = std::getenv("TROMVALE_TEST_REPORT");
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// The stand-in front end's bridge check calls this and listens for the
// event it answers with.
void bind_demo_service(Desktop& desktop) {
  desktop.bindings().add("Demo", "Ping", [&desktop](const CallArgs& args) {
    std::string value = args.empty() ? "null" : args[0];
    test_report("ping " + value);
    desktop.events().emit("demo:pong", value);
    return CallResult::success(value);
  });
}

std::unique_ptr<Desktop> make_desktop(ApplicationOptions options) {
  auto started = std::move(options.on_started);
  options.on_started = [started] {
    if (started) started();
    test_report("started");
  };
  auto shutdown = std::move(options.on_shutdown);
  options.on_shutdown = [shutdown] {
    if (shutdown) shutdown();
    test_report("shutdown");
  };
  tv::Error err;
  auto desktop = create_gtk_desktop(std::move(options), AssetTree(tv::embedded::frontend_dist()), &err);
  if (!desktop) {
    tv::text::log_printf("Error: %v", err);
    return nullptr;
  }
  bind_demo_service(*desktop);
  return desktop;
}

std::unique_ptr<SingleInstance> make_single_instance() {
  FoldersResult folders = user_folders(FolderEnvironment::process());
  if (folders.error) {
    tv::text::log_printf("single_instance unavailable err=%v", folders.error);
    return nullptr;
  }
  UnixInstanceOptions options;
  options.runtime_dir = folders.folders.runtime;
  options.id = "tromvale-oauth";
  return make_unix_single_instance(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  // The trusted-device cookie jar and the shared clients of the program's
  // services exist before anything else; without them nothing can sign in.
  if (tv::Error err = tv::app::initSharedHTTPClients()) {
    tv::text::log_printf("%v", err);
    return 1;
  }
  tv::app::ProgramSettings settings = tv::app::ProgramSettings::fromBuild();
  for (int i = 1; i < argc; ++i) settings.args.emplace_back(argv[i]);
  std::error_code ec;
  settings.workingDir = std::filesystem::current_path(ec).string();

  // The desktop's notification service; it connects to the notification
  // server only when the engine initialises it.
  std::unique_ptr<Notifier> notifier = make_libnotify_notifier();

  tv::app::DesktopParts parts;
  parts.makeDesktop = make_desktop;
  parts.notifier = notifier.get();
  parts.singleInstance = make_single_instance();
  parts.iconPNG = resource("icon.png");
  parts.iconPNGDark = resource("icon-dark.png");
  const int status = tv::app::runDesktopProgram(std::move(settings), std::move(parts));
  notifier->shutdown();
  return status;
}
