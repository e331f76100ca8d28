// The desktop program's entry point: composes the desktop layer (window,
// tray, bridge, application events) with the services bound to the front end.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "embedded/app_resources.h"
#include "embedded/frontend_dist.h"
#include "platform/assets.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/json_text.h"

namespace {

using namespace tv::platform;

// Set (never reset) right before every quit the program starts itself, so the
// window's close hook lets the window go instead of hiding it.
std::atomic<bool> quitting{false};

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

void show_main_window(Desktop& desktop) {
  Window* w = desktop.window("main");
  if (!w) return;
  if (w->is_minimised()) w->restore();
  w->show();
  w->focus();
}

void quit(Desktop& desktop) {
  quitting.store(true);
  desktop.quit();
}

// A stand-in service until the application service is bound: the page's
// bridge check calls it and listens for the event it answers with.
void bind_demo_service(Desktop& desktop) {
  desktop.bindings().add("Demo", "Ping", [&desktop](const CallArgs& args) {
    std::string value = args.empty() ? "null" : args[0];
    test_report("ping " + value);
    desktop.events().emit("demo:pong", value);
    return CallResult::success(value);
  });
}

bool create_main_window(Desktop& desktop) {
  WindowOptions options;
  options.name = "main";
  options.title = "Tromvale-Meeting";
  options.width = 1200;
  options.height = 800;
  options.frameless = true;
  options.background = Rgba{27, 38, 54, 255};
  options.icon_png = resource("icon.png");
  options.url = "/";
  options.file_drop = true;
  tv::Error err;
  Window* window = desktop.create_window(options, &err);
  if (!window) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    return false;
  }
  window->set_close_hook([window] {
    if (quitting.load()) return true;
    window->hide();  // keeps running in the tray
    return false;
  });
  window->set_drop_hook([&desktop](const FileDrop& drop) {
    if (drop.paths.empty()) {
      std::fprintf(stderr, "[window] file drop ignored: no files\n");
      return;
    }
    std::fprintf(stderr, "[window] files dropped count=%zu target=%s x=%d y=%d\n", drop.paths.size(),
                 drop.target_id.c_str(), drop.x, drop.y);
    std::string payload = "{\"files\":" + json_string_array(drop.paths) + ",\"target\":" + json_quote(drop.target_id) +
                          ",\"classes\":" + json_string_array(drop.classes) + ",\"x\":" + std::to_string(drop.x) +
                          ",\"y\":" + std::to_string(drop.y) + "}";
    desktop.events().emit("tromvale:files-dropped", payload);
  });
  return true;
}

bool create_tray(Desktop& desktop) {
  TrayOptions options;
  options.id = "tromvale";
  options.label = "Tromvale";
  options.tooltip = "Tromvale";
  options.icon_png = resource("icon.png");
  options.icon_png_dark = resource("icon-dark.png");
  options.menu.push_back({"Show Tromvale", [&desktop] { show_main_window(desktop); }});
  options.menu.push_back(TrayMenuItem::separator());
  options.menu.push_back({"Quit", [&desktop] { quit(desktop); }});
  options.activate_item = 0;
  tv::Error err;
  if (!desktop.create_tray(std::move(options), &err)) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  ApplicationOptions app;
  app.name = "Tromvale";
  app.description = "Tromvale-Meeting";
  app.on_started = [] { test_report("started"); };
  app.on_shutdown = [] { test_report("shutdown"); };

  tv::Error err;
  auto desktop = create_gtk_desktop(std::move(app), AssetTree(tv::embedded::frontend_dist()), &err);
  if (!desktop) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    return 1;
  }
  bind_demo_service(*desktop);

  // The realtime socket's recovery hooks in here once the application
  // service exists.
  desktop->app_events().on_system_wake([] { std::fprintf(stderr, "[desktop] system woke\n"); });
  desktop->app_events().on_network_changed([] {});
  desktop->app_events().on_screen_unlocked([] { std::fprintf(stderr, "[desktop] screen unlocked\n"); });

  if (!create_main_window(*desktop) || !create_tray(*desktop)) return 1;
  return desktop->run();
}
