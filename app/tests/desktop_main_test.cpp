#include "app/desktop_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
      return d;
    };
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

TEST(QuitControl, CloseHidesUntilQuitting) {
  HeadlessDesktop d;
  Error err;
  platform::Window* w = d.create_window(platform::WindowOptions{}, &err);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(d.start());
  QuitControl q;
  EXPECT_FALSE(allowMainWindowClose(q, *w));
  ASSERT_TRUE(d.sync());
  EXPECT_FALSE(w->is_visible());
  q.quit(d);
  EXPECT_TRUE(q.quitting());
  EXPECT_TRUE(allowMainWindowClose(q, *w));
  EXPECT_EQ(d.stop(), 0);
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
