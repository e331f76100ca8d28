// Many threads starting, cancelling and releasing calls under a few shared
// IDs while the clock moves: no call is left registered, the marks stay
// bounded, and a call whose ID was cancelled after it started is done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/browse_requests.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

TEST(BrowseRequestsRace, StartsCancelsAndReleasesOnSharedIDs) {
  FakeClock clock;
  BrowseRequestRegistry registry(clock);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> notCancelled{0};
  std::atomic<bool> stop{false};

  std::thread ticker([&] {
    while (!stop.load()) {
      clock.advance(7s);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "id" + std::to_string((i + t) % 5);
        BrowseQuery q{{"_request_id", id}, {"page", "1"}};
        BrowseRequest call = registry.start(Context::background(), &q);
        // IDs no call holds collect marks.
        registry.cancel("early" + std::to_string((i * kThreads + t) % 300));
        if (i % 3 == 0) {
          registry.cancel(id);
          // Whether it was still registered or already replaced, it ended.
          if (!call.context().done()) notCancelled.fetch_add(1);
        }
        if (i % 2 == 0) call.release();
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  ticker.join();

  EXPECT_EQ(notCancelled.load(), 0);
  EXPECT_EQ(registry.activeCount(), 0u);
  EXPECT_LE(registry.markCount(), BrowseRequestRegistry::kMaxMarks);
}

}  // namespace
}  // namespace tv::app
