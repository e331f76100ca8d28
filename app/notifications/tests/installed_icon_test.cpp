// The notification icon of an installed program: the build installed into a
// folder of the test's own (as the package lays it out), the engine started
// as that program, and a notification whose sender has no avatar.
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/notifications/notification_engine.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "platform/desktop.h"
#include "platform/headless/event_sink_desktop.h"
#include "platform/system/recording_notifier.h"

extern char** environ;

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// Runs a program to its end; true when it exited 0.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tv-installed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "work");
    // The whole build, as `cmake --install` (and so the package) lays it out.
    ASSERT_TRUE(run({TV_CMAKE_COMMAND, "--install", TV_BINARY_DIR, "--prefix", (root_ / "usr").string()}))
        << "the program must be built before it can be installed";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
};

TEST_F(InstalledProgram, ANotificationWithoutAvatarShowsTheInstalledIcon) {
  const fs::path icon = root_ / "usr/share/icons/hicolor/512x512/apps/tromvale.png";
  ASSERT_TRUE(fs::is_regular_file(icon));
  // Started through the link in bin, the program runs from its own folder.
  const fs::path program = fs::canonical(root_ / "usr/bin/tromvale");
  ASSERT_EQ(program, fs::canonical(root_ / "usr/lib/tromvale/tromvale"));

  FakeClock clock;
  platform::RecordingNotifier notifier;
  std::vector<std::string> reports;
  platform::EventSinkDesktop desktop([&](std::string_view name, std::optional<std::string_view> payload) {
    if (name == "chat:notification-debug" && payload) reports.emplace_back(*payload);
  });
  auto engine = notifications::NewService(&notifier, {&clock, (root_ / "work").string(), program.string()});
  engine->SetApp(&desktop);
  engine->UpdateFocusState(false);
  EXPECT_EQ(engine->appIconPath(), icon.string());

  notifications::ChatMessage msg;
  msg.Scope = "dm";
  msg.MessageID = "m1";
  msg.PeerID = 12;
  msg.Content = "hi";
  engine->HandleIncomingMessage(msg, notifications::User{12, "Ann", ""});
  engine->SetApp(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  json::Value report;
  ASSERT_FALSE(json::decode(reports[0], report));
  EXPECT_EQ(*report.get("avatar_reason")->as_string(), "fallback_app_icon");
  EXPECT_EQ(*report.get("avatar_path")->as_string(), icon.string());
}

}  // namespace
}  // namespace tv::app
