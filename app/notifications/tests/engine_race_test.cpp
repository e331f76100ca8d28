// Notifications handled from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/notifications/tests/engine_fixture.h"

namespace tv::notifications {
namespace {

TEST(NotificationEngineRace, OfTwoEqualNotificationsTogetherOnePasses) {
  testing::Engine e;
  e.svc->UpdateFocusState(false);
  constexpr int kMessages = 200;
  std::atomic<int> ready{0};
  auto handle = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kMessages; ++i) {
      e.svc->HandleIncomingMessage(testing::dm("m" + std::to_string(i), 42), User{42, "Ann", ""});
    }
  };
  std::thread a(handle), b(handle);
  // Meanwhile the front end keeps reporting focus and the open chat.
  for (int i = 0; i < kMessages; ++i) e.svc->UpdateChatContext("dm", 7, "", "");
  a.join();
  b.join();
  EXPECT_EQ(e.desktop.payloads("chat:new-message").size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(e.notifier.sent().size(), static_cast<std::size_t>(kMessages));
}

// A click is raising the window while the program exits: neither the
// engine's shutdown nor clearing its desktop returns before that click is
// done with the desktop, which may be destroyed right after either.
TEST(NotificationEngineRace, AClickInProgressHoldsTheExitUntilItIsDone) {
  struct Case {
    const char* name;
    std::function<void(Service&)> exit;
    std::vector<std::string> desktopLog;
  };
  const std::vector<std::string> raised = {"window restore", "window show", "window focus tok"};
  std::vector<std::string> raisedAndReported = raised;
  raisedAndReported.push_back(R"(event chat:notification-clicked {"peer_id":12})");
  const Case cases[] = {
      {"shutdown", [](Service& s) { s.Shutdown(); }, raisedAndReported},
      // The desktop is gone before the event: nothing more reaches it.
      {"desktop cleared", [](Service& s) { s.SetApp(nullptr); }, raised},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Engine e;
    std::mutex mu;
    std::condition_variable cv;
    bool inWindow = false, released = false;
    std::atomic<bool> exitReturned{false};
    bool exitReturnedDuringClick = true;
    e.desktop.onWindow = [&] {
      std::unique_lock lock(mu);
      inWindow = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      exitReturnedDuringClick = exitReturned.load();
    };
    std::thread click([&] { e.svc->handleNotificationResponseData(json::Value::object({{"peer_id", 12}}), "tok"); });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inWindow; }));
    }
    auto exiting = std::async(std::launch::async, [&] {
      c.exit(*e.svc);
      exitReturned.store(true);
    });
    // An exit that does not wait returns at once; one that waits is still
    // waiting when the click goes on.
    (void)exiting.wait_for(std::chrono::milliseconds(200));
    {
      std::lock_guard lock(mu);
      released = true;
      cv.notify_all();
    }
    click.join();
    exiting.get();
    EXPECT_FALSE(exitReturnedDuringClick);
    EXPECT_EQ(e.desktop.log(), c.desktopLog);
  }
}

}  // namespace
}  // namespace tv::notifications
