#include "app/desktop_main.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessDesktop;

int countContaining(const text::LogCapture& log, std::string_view needle) {
  const auto lines = log.lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

bool hasLine(const text::LogCapture& log, const std::string& line) {
  const auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The program on the headless desktop, its event loop on a thread of its own.
class Program {
 public:
  explicit Program(ProgramSettings settings = ProgramSettings::fromBuild()) : settings_(std::move(settings)) {
    settings_.clock = &clock_;  // background tasks wait on a clock that never moves
    if (!settings_.credentials) settings_.credentials = std::make_shared<platform::MemoryCredentialStore>();
  }
  ~Program() {
    if (!thread_.joinable()) return;
    {
      // The program clears the pointer (under this lock) before it destroys
      // the desktop, so a test that stopped early can still end the loop.
      std::lock_guard lock(mu_);
      if (live_ != nullptr) live_->quit();
    }
    thread_.join();
  }

  DesktopParts parts() {
    DesktopParts p;
    p.makeDesktop = [this](platform::ApplicationOptions o) -> std::unique_ptr<platform::Desktop> {
      ++desktopsMade_;
      auto d = std::make_unique<HeadlessDesktop>(std::move(o));
      desktop_ = d.get();
      if (onMade) onMade(*d);
      return d;
    };
    p.singleInstance = std::move(instance);
    p.onApp = onApp;
    p.onDesktop = [this](platform::Desktop* d) {
      if (d != nullptr && beforeRun) beforeRun(*d);
      if (d == nullptr && desktop_ != nullptr) {
        // The loop has ended; the desktop is destroyed right after this.
        shutdownRan_ = desktop_.load()->shutdown_ran();
        startups_ = desktop_.load()->startups();
      }
      std::lock_guard lock(mu_);
      live_ = d;
    };
    return p;
  }

  int runHere() { return runDesktopProgram(settings_, parts()); }
  int runHere(std::unique_ptr<platform::SingleInstance> instance) {
    DesktopParts p = parts();
    p.singleInstance = std::move(instance);
    return runDesktopProgram(settings_, std::move(p));
  }

  // Starts the program and waits until its start-up hook ran.
  void start() {
    thread_ = std::thread([this] { status_ = runDesktopProgram(settings_, parts()); });
    ASSERT_TRUE(log_.wait_for("app startup", 5s));
  }
  int wait() {
    thread_.join();
    return status_;
  }

  HeadlessDesktop& desktop() { return *desktop_.load(); }
  int desktopsMade() const { return desktopsMade_; }
  bool shutdownRan() const { return shutdownRan_; }
  int startups() const { return startups_; }
  const text::LogCapture& log() const { return log_; }
  std::function<void(platform::Desktop&)> beforeRun;
  // Called with the desktop as soon as it exists, before anything is bound.
  std::function<void(HeadlessDesktop&)> onMade;
  std::function<void(App*)> onApp;
  std::unique_ptr<platform::SingleInstance> instance;

 private:
  text::LogCapture log_;
  FakeClock clock_;
  ProgramSettings settings_;
  std::atomic<HeadlessDesktop*> desktop_{nullptr};
  std::atomic<bool> shutdownRan_{false};
  std::atomic<int> startups_{0};
  std::mutex mu_;
  platform::Desktop* live_ = nullptr;  // mu_: the desktop while its loop may run
  std::atomic<int> desktopsMade_{0};
  std::atomic<int> status_{-1};
  std::thread thread_;
};

// A single-instance channel that answers every claim the same way.
class FixedClaim final : public platform::SingleInstance {
 public:
  explicit FixedClaim(platform::ClaimResult result) : result_(std::move(result)) {}
  platform::ClaimResult claim(const platform::Launch&, platform::LaunchHandler) override { return result_; }
  void close() override {}

 private:
  platform::ClaimResult result_;
};

// Only a launch that finds no running instance runs the program; one whose
// forward the running instance did not take ends with an error instead of
// running beside it.
TEST(DesktopProgram, RunsOnlyWhenNoOtherInstanceRuns) {
  using platform::InstanceRole;
  struct Case {
    const char* name;
    platform::ClaimResult claim;
    int status;
    int desktops;
    const char* line;  // expected in the log when not empty
  };
  const Case cases[] = {
      {"forwarded to the running instance", {InstanceRole::secondary, Error()}, 0, 0, ""},
      {"the running instance did not take the launch",
       {InstanceRole::secondary, Error("single instance: the running instance did not answer")}, 1, 0,
       "Error: Tromvale is already running and did not accept this launch: single instance: the running instance "
       "did not answer"},
      {"no other instance, but no channel either",
       {InstanceRole::primary, Error("single instance: socket path too long")}, 0, 1,
       "single_instance unavailable err=single instance: socket path too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.beforeRun = [](platform::Desktop& d) { d.post([&d] { d.quit(); }); };
    EXPECT_EQ(p.runHere(std::make_unique<FixedClaim>(c.claim)), c.status);
    EXPECT_EQ(p.desktopsMade(), c.desktops);
    if (*c.line != '\0') {
      EXPECT_TRUE(hasLine(p.log(), c.line)) << ::testing::PrintToString(p.log().lines());
    }
  }
}

TEST(DesktopStartup, FailuresExitOneWithTheirTextAndOpenNoWindow) {
  struct Case {
    std::string name;
    std::function<void(ProgramSettings&)> change;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain http service",
       [](ProgramSettings& s) { s.services[2].url = "http://chat.example.test"; },
       "unsafe desktop service configuration: chat endpoint must use https; plaintext http is allowed only for "
       "loopback development"},
      {"socket with credentials",
       [](ProgramSettings& s) { s.sockets[0].url = "wss://u:secret@api.example.test/cable"; },
       "unsafe desktop service configuration: base websocket endpoint must be an absolute URL without "
       "credentials, query, or fragment"},
      {"malformed key setting", [](ProgramSettings& s) { s.trustedManifestKeys = "no-equals-sign"; },
       "invalid updater trust configuration: invalid trusted manifest key entry"},
      {"unsupported channel", [](ProgramSettings& s) { s.channel = "nightly"; },
       "failed to initialize updater service: unsupported channel \"nightly\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramSettings settings = ProgramSettings::fromBuild();
    c.change(settings);
    Program p(settings);
    EXPECT_EQ(p.runHere(), 1);
    EXPECT_TRUE(hasLine(p.log(), c.line)) << ::testing::PrintToString(p.log().lines());
    EXPECT_EQ(p.desktopsMade(), 0);
    EXPECT_EQ(p.log().lines().size(), 1u) << ::testing::PrintToString(p.log().lines());
  }
}

TEST(DesktopStartup, WindowTrayCloseAndQuit) {
  Program p;
  p.start();
  HeadlessDesktop& d = p.desktop();

  auto* w = d.headless_window();
  ASSERT_NE(w, nullptr);
  const auto& wo = w->options();
  EXPECT_EQ(wo.name, "main");
  EXPECT_EQ(wo.title, "Tromvale-Meeting");
  EXPECT_EQ(wo.width, 1200);
  EXPECT_EQ(wo.height, 800);
  EXPECT_TRUE(wo.frameless);
  EXPECT_TRUE(wo.file_drop);
  EXPECT_EQ(wo.url, "/");
  EXPECT_EQ(wo.background.r, 27);
  EXPECT_EQ(wo.background.g, 38);
  EXPECT_EQ(wo.background.b, 54);
  EXPECT_EQ(wo.background.a, 255);
  ASSERT_NE(d.headless_tray(), nullptr);
  EXPECT_EQ(d.headless_tray()->labels(), (std::vector<std::string>{"Show Tromvale", "", "Quit"}));
  EXPECT_EQ(d.headless_tray()->options().label, "Tromvale");

  // Closing hides the window and keeps the program running, every time.
  EXPECT_FALSE(d.request_close());
  EXPECT_FALSE(w->is_visible());
  EXPECT_FALSE(d.request_close());
  ASSERT_TRUE(d.activate_tray_item("Show Tromvale"));
  ASSERT_TRUE(d.sync());
  EXPECT_TRUE(w->is_visible());
  w->minimise();
  ASSERT_TRUE(d.activate_tray());
  ASSERT_TRUE(d.sync());
  EXPECT_FALSE(w->is_minimised());

  // The bound services answer.
  auto version = d.call("UpdaterService.GetCurrentVersion");
  ASSERT_TRUE(version.ok) << version.value;
  EXPECT_EQ(version.value, "\"v0.0.44-beta\"");
  auto hide = d.call("App.HideWindow");
  ASSERT_TRUE(hide.ok);
  ASSERT_TRUE(d.sync());
  EXPECT_FALSE(w->is_visible());

  ASSERT_TRUE(d.activate_tray_item("Quit"));
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(p.shutdownRan());
  EXPECT_EQ(p.startups(), 1);
}

// The page starts loading before the program has bound its services: what it
// calls that early is answered once they are bound, never refused.
TEST(DesktopStartup, PageCallsBeforeTheServicesAreBoundAreAnswered) {
  Program p;
  std::promise<platform::CallResult> version, user;
  p.onMade = [&](HeadlessDesktop& d) {
    d.call_async("UpdaterService.GetCurrentVersion", {}, [&](platform::CallResult r) { version.set_value(r); });
    d.call_async("App.GetLoggedInUserData", {}, [&](platform::CallResult r) { user.set_value(r); });
  };
  p.start();
  auto v = version.get_future();
  auto u = user.get_future();
  ASSERT_EQ(v.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(u.wait_for(5s), std::future_status::ready);
  platform::CallResult got = v.get();
  EXPECT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value, "\"v0.0.44-beta\"");
  got = u.get();
  EXPECT_TRUE(got.ok) << got.value;
  p.desktop().quit();
  EXPECT_EQ(p.wait(), 0);
}

TEST(DesktopStartup, FileDropBecomesAnEventUntouched) {
  Program p;
  p.start();
  HeadlessDesktop& d = p.desktop();

  d.inject_drop(platform::FileDrop{});  // nothing dropped: nothing sent
  platform::FileDrop drop;
  drop.paths = {"/tmp/a b.txt", "/tmp/user_id.png"};
  drop.has_target = true;
  drop.target_id = "drop-zone";
  drop.classes = {"zone", "active"};
  drop.x = 10;
  drop.y = -3;
  d.inject_drop(drop);
  ASSERT_TRUE(d.wait_for_events(1));
  ASSERT_TRUE(d.sync());
  const auto events = d.delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "tromvale:files-dropped");
  EXPECT_EQ(events[0].payload,
            R"({"classes":["zone","active"],"files":["/tmp/a b.txt","/tmp/user_id.png"],"target":"drop-zone","x":10,"y":-3})");
  EXPECT_TRUE(p.log().contains("file drop ignored"));
  d.activate_tray_item("Quit");
  EXPECT_EQ(p.wait(), 0);
}

// A quit that takes its time (a task slow to end) has already let go of the
// single instance: a launch meanwhile becomes a new running instance instead
// of being handed to the one that is going away.
TEST(DesktopStartup, RelaunchDuringASlowQuitStartsAFreshInstance) {
  char tmpl[] = "/tmp/tv-instance-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = std::filesystem::path(tmpl) / "runtime";
  auto channel = [&] {
    platform::UnixInstanceOptions o;
    o.runtime_dir = dir;
    o.id = "tromvale-oauth";
    o.forward_timeout = 3s;
    return platform::make_unix_single_instance(std::move(o));
  };

  std::mutex mu;
  std::condition_variable cv;
  bool quitSeen = false, release = false;
  auto letGo = [&] {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  };
  Program p;
  // However the test ends, the slow task ends before the program is joined.
  struct Finally {
    std::function<void()> fn;
    ~Finally() { fn(); }
  } finally{letGo};
  p.instance = channel();
  p.onApp = [&](App* app) {
    app->spawnTask("slow-to-end", [&](const Context& ctx) {
      ctx.wait();  // the program is quitting
      std::unique_lock lock(mu);
      quitSeen = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  };
  p.start();
  // While the program runs, a launch is handed to it.
  {
    auto second = channel();
    platform::ClaimResult r = second->claim(platform::Launch{{"tromvale://meet/a"}, "/"}, {});
    EXPECT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.role, platform::InstanceRole::secondary);
  }

  ASSERT_TRUE(p.desktop().activate_tray_item("Quit"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return quitSeen; }));
  }
  std::vector<platform::Launch> launches;
  auto fresh = channel();
  platform::ClaimResult r = fresh->claim(platform::Launch{{"tromvale://meet/b"}, "/"},
                                         [&](platform::Launch l) { launches.push_back(std::move(l)); });
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.role, platform::InstanceRole::primary);
  letGo();
  EXPECT_EQ(p.wait(), 0);
  fresh->close();
  EXPECT_TRUE(launches.empty());
  std::filesystem::remove_all(tmpl);
}

// The program follows the tray host as it comes and goes: closing minimises
// while no host shows the icon and hides once one does.
TEST(DesktopStartup, CloseFollowsTheTrayHost) {
  Program p;
  p.start();
  HeadlessDesktop& d = p.desktop();
  auto* w = d.headless_window();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(d.headless_tray(), nullptr);

  d.headless_tray()->set_host(false);
  EXPECT_FALSE(d.request_close());
  ASSERT_TRUE(d.sync());
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->is_minimised());

  ASSERT_TRUE(d.activate_tray_item("Show Tromvale"));
  ASSERT_TRUE(d.sync());
  EXPECT_FALSE(w->is_minimised());
  d.headless_tray()->set_host(true);
  EXPECT_FALSE(d.request_close());
  ASSERT_TRUE(d.sync());
  EXPECT_FALSE(w->is_visible());

  ASSERT_TRUE(d.activate_tray_item("Quit"));
  EXPECT_EQ(p.wait(), 0);
}

// Start-up as measured on the shipped program: one line when the page first
// says it is ready, with the time since the process started; reloads are
// not start-ups.
TEST(DesktopStartup, ReadyLineOnlyForTheFirstReadyPage) {
  Program p;
  p.start();
  HeadlessDesktop& d = p.desktop();
  EXPECT_EQ(countContaining(p.log(), "[startup] front end ready"), 0);
  d.inject_page_ready();
  d.inject_page_ready();
  EXPECT_EQ(countContaining(p.log(), "[startup] front end ready ms_since_process_start="), 1);
  ASSERT_TRUE(d.activate_tray_item("Quit"));
  EXPECT_EQ(p.wait(), 0);
}

// Hosts left at their reserved placeholder names are named once at start-up,
// each once, with the build settings that change them; real hosts are not.
TEST(DesktopStartup, PlaceholderHostsAreNamedOnce) {
  struct Case {
    const char* name;
    std::vector<configs::Endpoint> services, sockets;
    std::string want;  // empty: no line
  };
  const std::vector<Case> cases = {
      {"placeholders",
       {{"base", "https://api.tromvale.example/api"}, {"auth", "https://auth.tromvale.com"},
        {"chat", "https://chat.tromvale.example"}},
       {{"chat websocket", "wss://chat.tromvale.example/online/ws"}},
       "[config] placeholder service hosts=api.tromvale.example,chat.tromvale.example: this build reaches no real "
       "service; build with the -DTV_*_HOST settings to point it at one"},
      {"real hosts", {{"chat", "https://chat.tromvale.com"}}, {{"chat websocket", "wss://chat.tromvale.com/online/ws"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramSettings settings = ProgramSettings::fromBuild();
    settings.services = c.services;
    settings.sockets = c.sockets;
    Program p(settings);
    p.start();
    if (c.want.empty()) {
      EXPECT_EQ(countContaining(p.log(), "placeholder"), 0);
    } else {
      EXPECT_EQ(countContaining(p.log(), "placeholder"), 1);
      EXPECT_TRUE(hasLine(p.log(), c.want)) << ::testing::PrintToString(p.log().lines());
    }
    ASSERT_TRUE(p.desktop().activate_tray_item("Quit"));
    EXPECT_EQ(p.wait(), 0);
  }
}

TEST(DesktopStartup, EventLoopFailureExitsOne) {
  Program p;
  // A second operation under an existing name: the desktop refuses to run.
  p.beforeRun = [](platform::Desktop& d) {
    d.bindings().add("App", "HideWindow", [](const platform::CallArgs&) {
      return platform::CallResult::success("null");
    });
  };
  EXPECT_EQ(p.runHere(), 1);
  EXPECT_TRUE(hasLine(p.log(), "Error: event loop ended with status 1"));
}

TEST(QuitControl, CloseHidesOrMinimisesUntilQuitting) {
  for (bool trayHost : {true, false}) {
    SCOPED_TRACE(trayHost ? "tray host" : "no tray host");
    HeadlessDesktop d;
    Error err;
    platform::Window* w = d.create_window(platform::WindowOptions{}, &err);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(d.start());
    QuitControl q;
    EXPECT_FALSE(allowMainWindowClose(q, *w, trayHost));
    ASSERT_TRUE(d.sync());
    // Hidden only where a tray icon can bring it back; otherwise it stays
    // on the task bar, minimised.
    EXPECT_EQ(w->is_visible(), !trayHost);
    EXPECT_EQ(w->is_minimised(), !trayHost);
    q.quit(d);
    EXPECT_TRUE(q.quitting());
    EXPECT_TRUE(allowMainWindowClose(q, *w, trayHost));
    EXPECT_EQ(d.stop(), 0);
  }
}

TEST(CanApplyUpdate, CallWinsOverScreenSharing) {
  struct Case {
    bool connected, screen;
    ApplyVerdict want;
  };
  const std::vector<Case> cases = {
      {false, false, {true, ""}},
      {true, false, {false, "update is blocked during an active RTC call"}},
      {true, true, {false, "update is blocked during an active RTC call"}},
      {false, true, {false, "update is blocked during active screen sharing"}},
  };
  for (const auto& c : cases) {
    ActiveVoiceSession s;
    s.Connected = c.connected;
    s.Media.ScreenEnabled = c.screen;
    const ApplyVerdict v = canApplyUpdate(s);
    EXPECT_EQ(v.allowed, c.want.allowed);
    EXPECT_EQ(v.reason, c.want.reason);
  }
}

}  // namespace
}  // namespace tv::app
