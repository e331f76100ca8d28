/*
 * Tests URLPreviewCache on a fake clock and on the real one. Entries expire exactly thirty minutes
 * after they are stored, and storing the same key again starts a fresh life. A full cache of 64
 * first sweeps expired entries, and only when none have expired drops the one stored earliest.
 * Eight threads looking up and storing at once must each get back only the card stored under their
 * own key.
 */
#include "app/link_previews/preview_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tv::app {
namespace {

using namespace std::chrono_literals;

URLPreview card(const std::string& url) {
  URLPreview p;
  p.URL = url;
  p.Title = "title of " + url;
  return p;
}

std::string key(int i) { return "https://site.fixture-news.com/" + std::to_string(i); }

TEST(PreviewCache, EntriesLiveThirtyMinutes) {
  FakeClock clock;
  URLPreviewCache cache(clock);
  cache.store(key(1), card(key(1)));
  // At 29:59 the entry is still there; one more second, at exactly 30:00, it is gone.
  clock.advance(30min - 1s);
  ASSERT_TRUE(cache.lookup(key(1)));
  EXPECT_EQ(cache.lookup(key(1))->Title, "title of " + key(1));
  clock.advance(1s);
  EXPECT_FALSE(cache.lookup(key(1)));
  // Storing again starts a new life.
  cache.store(key(1), card(key(1)));
  EXPECT_TRUE(cache.lookup(key(1)));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(PreviewCache, AFullCacheDropsExpiredEntriesFirstThenTheOldest) {
  FakeClock clock;
  URLPreviewCache cache(clock);
  // Key i is stored at second i, so keys 0 to 63 fill the cache between seconds 0 and 63.
  for (int i = 0; i < 64; ++i) {
    cache.store(key(i), card(key(i)));
    clock.advance(1s);
  }
  cache.store(key(64), card(key(64)));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.lookup(key(0))) << "the one stored earliest goes";
  EXPECT_TRUE(cache.lookup(key(1)));
  EXPECT_TRUE(cache.lookup(key(64)));

  // Entries 1..10 expire; storing into the full cache sweeps only them.
  clock.advance(30min - 64s + 10s);
  cache.store(key(65), card(key(65)));
  EXPECT_EQ(cache.size(), 55u);
  for (int i = 11; i <= 65; ++i) EXPECT_TRUE(cache.lookup(key(i))) << i;
}

// Previews fetched and stored from many calls at once.
TEST(PreviewCache, ConcurrentLookupsAndStores) {
  URLPreviewCache cache(real_clock());
  std::atomic<int> mismatched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // The factors 7 and 13 spread the eight threads over 100 keys, more than the cache holds,
        // so eviction runs while other threads read.
        const std::string k = key((i * 7 + t * 13) % 100);
        if (auto hit = cache.lookup(k)) {
          if (hit->URL != k) ++mismatched;
        } else {
          cache.store(k, card(k));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatched.load(), 0);
  EXPECT_LE(cache.size(), kURLPreviewCacheSize);
}

}  // namespace
}  // namespace tv::app
