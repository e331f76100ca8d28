// The bounded queue of notification work: what runs, what waits and which
// item goes when it is full.
#include "app/notifications/notification_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/text/log.h"

namespace tv::app {
namespace {

TEST(NotificationQueue, WhenFullTheOldestWaitingItemIsDroppedWithALine) {
  std::mutex mu;
  std::condition_variable cv;
  // open releases every blocked item, and started tells the test that the worker has taken its
  // first one.
  bool open = false, started = false;
  std::vector<std::string> ran;
  text::LogCapture log;
  // One worker and room for two waiting items, as the waiting=2 in the log lines shows.
  NotificationQueue queue("test", 1, 2);
  auto item = [&](std::string name) {
    return [&, name] {
      std::unique_lock lock(mu);
      ran.push_back(name);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    };
  };
  ASSERT_TRUE(queue.submit("a", item("a")));
  {
    // The one worker holds "a"; the next two wait.
    std::unique_lock lock(mu);
    // Waiting for "a" to start makes sure that b to e are queued rather than run.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
  }
  // d and e arrive while b and c are waiting, so each push drops the oldest waiting item, yet
  // submit still reports true.
  for (const char* name : {"b", "c", "d", "e"}) ASSERT_TRUE(queue.submit(name, item(name)));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[notify] test queue full: oldest waiting notification dropped id=b waiting=2",
                             "[notify] test queue full: oldest waiting notification dropped id=c waiting=2"}));
  {
    std::unique_lock lock(mu);
    open = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ran.size() == 3; }));
  }
  queue.shutdown();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "d", "e"}));
  // After shutdown, submit returns false and the item does not run.
  EXPECT_FALSE(queue.submit("f", [&] { ran.push_back("f"); }));
}

}  // namespace
}  // namespace tv::app
