/*
 * Stress test: eight threads share one Jar. They mix account-origin writes, account-origin reads
 * and other-origin reads, and the test checks that the store is read exactly once and that every
 * read of the account origin includes the restored cookie.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/authcookies/jar.h"

namespace tv::authcookies {
namespace {

// Every Load returns the same valid record expiring in 2099, so any extra restore would show in
// loads.
class CountingStore final : public Store {
 public:
  LoadResult Load(std::string_view) override {
    ++loads;
    return {R"({"value":"restored","expires_at":"2099-01-01T00:00:00Z","secure":true})", Error()};
  }
  Error Save(std::string_view, std::string_view) override {
    ++saves;
    return Error();
  }
  Error Delete(std::string_view) override { return Error(); }
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};
};

// Both shared clients call the one jar from many threads: the stored cookie
// is restored exactly once and every reader sees a consistent jar.
TEST(TrustedDeviceJarConcurrency, ManyThreadsRestoreOnceAndReadConsistently) {
  auto store = std::make_shared<CountingStore>();
  std::unique_ptr<Jar> jar;
  ASSERT_FALSE(Jar::New("https://auth.example.com", store, jar));
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Every fourth round adds a per-thread cookie; the final check needs one from each thread
        // to have survived concurrent writes.
        if (i % 4 == 0) {
          jar->store("https://auth.example.com/v1/x", {"c" + std::to_string(t) + "=" + std::to_string(i)});
        }
        const std::string sent = jar->cookies_for("https://auth.example.com/v1/y");
        if (sent.find("trusted_device=restored") == std::string::npos) ++missing;
        // An other-origin read must neither restore nor disturb the account origin's cookies.
        jar->cookies_for("https://chat.example.com/");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->loads.load(), 1);
  EXPECT_EQ(missing.load(), 0);
  const std::string all = jar->cookies_for("https://auth.example.com/v1/z");
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(all.find("c" + std::to_string(t) + "="), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace tv::authcookies
