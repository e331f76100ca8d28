// A click on a native notification that arrives while the program exits:
// the whole program on the headless desktop, its notifications through the
// recording notifier, whose clicks come on the test's own thread as the
// desktop's notification service delivers them on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_bindings.h"
#include "app/desktop_main.h"
#include "app/tests/scratch_dir.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "platform/system/recording_notifier.h"
#include "tests/support/scoped_env.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

// What the desktop and the clicking thread tell each other; it outlives the
// desktop.
struct ExitState {
  std::mutex mu;
  std::condition_variable cv;
  bool holdClicks = false;  // a click that asks for the window waits
  bool clickInWindow = false;
  bool destroying = false;
  bool destroyedDuringClick = false;
};

// The headless desktop, but a click asking for the main window off the UI
// thread waits there until the desktop is being destroyed, or a while.
class ExitingDesktop final : public platform::HeadlessDesktop {
 public:
  ExitingDesktop(platform::ApplicationOptions options, std::shared_ptr<ExitState> state)
      : HeadlessDesktop(std::move(options)), state_(std::move(state)) {}
  ~ExitingDesktop() override {
    std::lock_guard lock(state_->mu);
    state_->destroying = true;
    state_->cv.notify_all();
  }

  platform::Window* window(std::string_view name) override {
    std::shared_ptr<ExitState> state = state_;
    {
      std::unique_lock lock(state->mu);
      if (state->holdClicks && !on_ui_thread()) {
        state->holdClicks = false;
        state->clickInWindow = true;
        state->cv.notify_all();
        // A program that waits for the click never gets here in time.
        state->cv.wait_for(lock, 2s, [&] { return state->destroying; });
        if (state->destroying) {
          state->destroyedDuringClick = true;
          // This object is going or gone: the engine goes on with the
          // pointer it holds, which is the fault this test is after.
          return nullptr;
        }
      }
    }
    return HeadlessDesktop::window(name);
  }

 private:
  std::shared_ptr<ExitState> state_;
};

TEST(ExitClick, AClickWhileTheProgramExitsEndsBeforeTheDesktopGoes) {
  testing::ScratchDir home;
  // The native notifier keeps its settings and icon copy in the user's
  // folders: the test's own.
  tv::testing::ScopedEnv homeEnv("HOME", home.root());
  tv::testing::ScopedEnv config("XDG_CONFIG_HOME", home.path("config"));
  tv::testing::ScopedEnv cache("XDG_CACHE_HOME", home.path("cache"));
  text::LogCapture log;
  FakeClock clock;
  platform::RecordingNotifier notifier;
  auto state = std::make_shared<ExitState>();

  ProgramSettings settings = ProgramSettings::fromBuild();
  settings.clock = &clock;
  settings.credentials = std::make_shared<platform::MemoryCredentialStore>();
  std::mutex mu;
  std::condition_variable cv;
  platform::HeadlessDesktop* live = nullptr;  // mu: the desktop while its loop may run
  DesktopParts parts;
  parts.notifier = &notifier;
  parts.makeDesktop = [state](platform::ApplicationOptions o) -> std::unique_ptr<platform::Desktop> {
    return std::make_unique<ExitingDesktop>(std::move(o), state);
  };
  parts.onDesktop = [&](platform::Desktop* d) {
    std::lock_guard lock(mu);
    live = static_cast<platform::HeadlessDesktop*>(d);
    cv.notify_all();
  };
  int status = -1;
  std::thread program([&] { status = runDesktopProgram(settings, std::move(parts)); });
  platform::HeadlessDesktop* desktop = nullptr;
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return live != nullptr; }));
    desktop = live;
  }
  ASSERT_TRUE(log.wait_for("app startup", 60s));

  // A notification the page sends, whose data comes back with the click.
  const std::string service = std::string(kNotificationServiceName) + ".SendNotification";
  platform::CallResult sent = desktop->call(service, {R"({"id":"n1","title":"Ann","data":{"peer_id":12}})"});
  ASSERT_TRUE(sent.ok) << sent.value;
  {
    std::lock_guard lock(state->mu);
    state->holdClicks = true;
  }
  bool clicked = false;
  std::thread user([&] { clicked = notifier.fire_click("n1"); });
  {
    std::unique_lock lock(state->mu);
    ASSERT_TRUE(state->cv.wait_for(lock, 60s, [&] { return state->clickInWindow; }));
  }
  desktop->quit();
  program.join();
  user.join();

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(state->destroyedDuringClick);
  // The desktop's notification service was shut down with the program: a
  // later click reaches nothing.
  const std::vector<std::string> calls = notifier.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "shutdown"), calls.end());
  EXPECT_FALSE(notifier.fire_click("n1"));
}

}  // namespace
}  // namespace tv::app
