// The desktop program's entry point: the build's settings, the GTK desktop
// layer and the single-instance channel, handed to the start-up sequence in
// desktop_main.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/http/desktop_http.h"
#include "app/binding/bound_ops.h"
#include "app/desktop_main.h"
#include "configs/build_settings.h"
#include "embedded/app_resources.h"
#include "embedded/frontend_dist.h"
#include "internal/text/log.h"
#ifdef TV_E2E_TEST_HOOKS
#include <map>
#include <sstream>

#include "embedded/e2e_page.h"
#include "internal/net/dial.h"
#endif
#include "platform/assets.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/hardware_acceleration.h"
#include "platform/system/folders.h"
#include "platform/system/notifier.h"

namespace {

using namespace tv::platform;

std::string_view resource(std::string_view name) {
  AssetTree tree(tv::embedded::app_resources());
  const std::string_view* data = tree.find(name);
  return data ? *data : std::string_view();
}

#ifdef TV_E2E_TEST_HOOKS
// End-to-end test builds only (never the shipped program): a report file of
// what the program saw, the shipped page with a probe of its own that checks
// the bridge through a demo service, a scripted drive for that probe, an
// extra trusted CA and connections
// for named host:port pairs sent to loopback fixtures, so the compiled-in
// endpoints can be served by scripted services with the test CA made at test
// time, an update-signing key to trust (TROMVALE_TEST_MANIFEST_KEYS) and the
// update shim's stand-in for pkexec (TROMVALE_TEST_AUTHORIZER).

// The test names the file in TROMVALE_TEST_REPORT.
void test_report(const std::string& line) {
  static const char* path = std::getenv("TROMVALE_TEST_REPORT");
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// The probe's bridge check calls Ping and listens for the event it answers
// with; Drive answers the scripted drive's JSON.
CallResult demoPing(Desktop& desktop, const CallArgs& args) {
  std::string value = args.empty() ? "null" : args[0];
  test_report("ping " + value);
  desktop.events().emit("demo:pong", value);
  return CallResult::success(value);
}

CallResult demoDrive(Desktop&, const CallArgs&) {
  const char* path = std::getenv("TROMVALE_TEST_DRIVE");
  if (!path || !*path) return CallResult::success("null");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return in ? CallResult::success(text.str()) : CallResult::success("null");
}

constexpr tv::app::BoundOperation<Desktop> kDemoOperations[] = {
    {"Ping", &demoPing},
    {"Drive", &demoDrive},
};

// The shipped page with the probe loaded before any script of the page's own.
std::span<const EmbeddedFile> test_page() {
  static const std::string index = [] {
    std::string html(*AssetTree(tv::embedded::frontend_dist()).find("index.html"));
    std::size_t at = html.find("<script");
    if (at == std::string::npos) at = html.find("</head>");
    html.insert(at, "<script src=\"/e2e-probe.js\"></script>\n  ");
    return html;
  }();
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> out;
    for (const auto& f : tv::embedded::frontend_dist()) {
      out.push_back(f.path == "index.html" ? EmbeddedFile{f.path, index} : f);
    }
    for (const auto& f : tv::embedded::e2e_page()) out.push_back(f);
    return out;
  }();
  return files;
}

// TROMVALE_TEST_CONNECT_TO="host:port=127.0.0.1:port,...": loopback targets only.
tv::net::TransportOptions test_transport_options() {
  tv::net::TransportOptions o;
  if (const char* ca = std::getenv("TROMVALE_TEST_CA_FILE")) o.extra_ca_file = ca;
  std::map<std::string, std::pair<std::string, std::uint16_t>> routes;
  if (const char* routesText = std::getenv("TROMVALE_TEST_CONNECT_TO")) {
    std::string_view rest = routesText;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const auto eq = item.find('=');
      const auto colon = item.rfind(':');
      if (eq == std::string_view::npos || colon == std::string_view::npos || colon < eq) continue;
      const std::string host(item.substr(eq + 1, colon - eq - 1));
      const int port = std::atoi(std::string(item.substr(colon + 1)).c_str());
      if ((host != "127.0.0.1" && host != "::1") || port <= 0 || port > 65535) continue;
      routes[std::string(item.substr(0, eq))] = {host, static_cast<std::uint16_t>(port)};
    }
  }
  if (!routes.empty()) {
    tv::net::DialOptions d;
    d.connect_timeout = std::chrono::seconds(30);
    o.dial = [routes, d](const tv::Context& ctx, const std::string& host, std::uint16_t port) {
      auto it = routes.find(host + ":" + std::to_string(port));
      if (it != routes.end()) return tv::net::dial(ctx, it->second.first, it->second.second, d);
      return tv::net::dial(ctx, host, port, d);
    };
  }
  return o;
}
#endif

// The answer to a first argument of --version or --help; every other
// argument (a link among them) starts or reaches the program.
std::optional<std::string> answer_to(std::string_view arg) {
  if (arg == "--version") {
    return "Tromvale " + std::string(tv::configs::kAppVersion) + " (commit " + std::string(tv::configs::kCommit) +
           ", " + std::string(tv::configs::kUpdateChannel) + " channel)\n";
  }
  if (arg == "--help") {
    return "Usage: tromvale [tromvale://LINK]\n"
           "The Tromvale desktop client. While it runs, a second start hands its link to it and ends.\n"
           "\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "\n"
           "Environment:\n"
           "  TROMVALE_HARDWARE_ACCELERATION  auto (the default: off where GL renders in software),\n"
           "                                  always or never\n";
  }
  return std::nullopt;
}

std::unique_ptr<Desktop> make_desktop(ApplicationOptions options) {
#ifdef TV_E2E_TEST_HOOKS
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
#endif
  tv::Error err;
#ifdef TV_E2E_TEST_HOOKS
  AssetTree page(test_page());
#else
  AssetTree page(tv::embedded::frontend_dist());
#endif
  auto desktop = create_gtk_desktop(std::move(options), std::move(page), &err);
  if (!desktop) {
    tv::text::log_printf("Error: %v", err);
    return nullptr;
  }
#ifdef TV_E2E_TEST_HOOKS
  tv::app::registerAll("Demo", *desktop, kDemoOperations, desktop->bindings());
#endif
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
  // Asked for the version or the usage: answered before anything starts, so
  // neither opens a window nor reaches a running instance.
  if (argc > 1) {
    if (const std::optional<std::string> answer = answer_to(argv[1])) {
      std::fputs(answer->c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }

  // Whether the page composites with the GPU: decided first, since the choice
  // may set the web engine's environment, which is safe only while this is
  // the program's one thread. What it logs waits for the window: a launch
  // that only hands its link over never shows one.
  const char* accelerationSetting = std::getenv(tv::platform::kHardwareAccelerationEnv);
  const tv::platform::AccelerationDecision decision =
      tv::platform::decide_acceleration(accelerationSetting != nullptr ? accelerationSetting : "");
  const tv::platform::AccelerationPolicy acceleration = decision.policy;
  for (const auto& [name, value] : tv::platform::web_engine_environment(acceleration)) setenv(name, value, 0);

  // The trusted-device cookie jar and the shared clients of the program's
  // services exist before anything else; without them nothing can sign in.
#ifdef TV_E2E_TEST_HOOKS
  tv::Error sharedErr = tv::app::initSharedHTTPClients(nullptr, test_transport_options());
#else
  tv::Error sharedErr = tv::app::initSharedHTTPClients();
#endif
  if (tv::Error err = sharedErr) {
    tv::text::log_printf("%v", err);
    return 1;
  }
  tv::app::ProgramSettings settings = tv::app::ProgramSettings::fromBuild();
#ifdef TV_E2E_TEST_HOOKS
  {
    // The realtime socket takes the same loopback routes and test CA.
    tv::net::TransportOptions routes = test_transport_options();
    settings.online.dial.extra_ca_file = routes.extra_ca_file;
    settings.online.dial.dialer = routes.dial;
    // So does the self-updater, through one client for the feed and the
    // packages.
    settings.updaterClient = tv::updater::newUpdateClient(tv::updater::kDownloadRequestTimeout,
                                                          std::make_shared<tv::net::CurlTransport>(routes));
    // It trusts the test's update-signing key.
    if (const char* keys = std::getenv("TROMVALE_TEST_MANIFEST_KEYS")) settings.trustedManifestKeys = keys;
    // And the update shim's stand-in for pkexec, which must be there before
    // the program quits for an update.
    if (const char* authorizer = std::getenv("TROMVALE_TEST_AUTHORIZER")) settings.updaterAuthorizer = authorizer;
    settings.transportBase = routes;
  }
#endif
  for (int i = 1; i < argc; ++i) settings.args.emplace_back(argv[i]);
  std::error_code ec;
  settings.workingDir = std::filesystem::current_path(ec).string();

  // The desktop's notification service; it connects to the notification
  // server only when the engine initialises it.
  std::unique_ptr<Notifier> notifier = make_libnotify_notifier();

  tv::app::DesktopParts parts;
  parts.makeDesktop = [acceleration, lines = decision.log_lines](ApplicationOptions options) {
    for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    options.hardware_acceleration = acceleration;
    return make_desktop(std::move(options));
  };
  parts.notifier = notifier.get();
  parts.singleInstance = make_single_instance();
  for (const char* icon : {"icon-16.png", "icon-32.png", "icon-48.png", "icon-64.png", "icon-128.png"}) {
    parts.windowIconPNGs.push_back(resource(icon));
  }
  parts.trayIconPNG = resource("icon-64.png");
  parts.trayIconPNGDark = resource("icon-dark-64.png");
  parts.notificationIconPNG = resource("icon-128.png");
  // The program shuts the notifier down itself, before its desktop goes.
  return tv::app::runDesktopProgram(std::move(settings), std::move(parts));
}
