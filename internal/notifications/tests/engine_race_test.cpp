// Notifications handled from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/notifications/tests/engine_fixture.h"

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

}  // namespace
}  // namespace tv::notifications
