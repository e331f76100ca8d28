// The identification QR code's one slot: a hit needs the cached key, never
// an empty one, and the session teardown's reset empties it.
#include "app/account_security/identification_qr_cache.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tests/test_app_options.h"

namespace tv::app {
namespace {

TEST(IdentificationQRCache, HitsOnlyTheStoredKeyAndIsEmptiedWithTheSession) {
  auto app = App::NewApp(memoryStoreOptions());
  IdentificationQRCache& cache = app->identificationQRCache();
  IdentificationQRCache::Pair got;
  EXPECT_FALSE(cache.cachedIdentificationQR("", got)) << "the empty slot has the empty key";

  cache.storeIdentificationQR("7:3:ann", "dark", "light");
  ASSERT_TRUE(cache.cachedIdentificationQR("7:3:ann", got));
  EXPECT_EQ(got.dark, "dark");
  EXPECT_EQ(got.light, "light");
  EXPECT_FALSE(cache.cachedIdentificationQR("7:4:ann", got)) << "a new image version";
  EXPECT_FALSE(cache.cachedIdentificationQR("", got));

  // An empty key stored with images is still no entry.
  cache.storeIdentificationQR("", "dark", "light");
  EXPECT_FALSE(cache.cachedIdentificationQR("", got));

  cache.storeIdentificationQR("7:3:ann", "dark", "light");
  app->resetUserSessionCaches("test");
  EXPECT_FALSE(cache.cachedIdentificationQR("7:3:ann", got));
}

}  // namespace
}  // namespace tv::app
