// The size limits and the byte budget, with images of tens of MiB. Kept
// apart from the store and load tests: moving that much data through an
// instrumented build takes minutes and checks no ordering of threads.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/dm_images/dm_image_load.h"
#include "app/dm_images/tests/dm_images_fixture.h"

namespace tv::app::testing {
namespace {

using namespace std::chrono_literals;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

class DMImageLimits : public DMImagesFixture {};

TEST_F(DMImageLimits, ImageSizeTable) {
  // Owned by the handlers: the server may still be building an answer from
  // it after the loop has moved on or the test body has returned.
  const auto exact = std::make_shared<const std::string>(kNativeDMImageMaxBytes, 'x');
  struct Case {
    std::string name;
    std::function<ScriptedResponse(int fetch)> image;
    std::string status;
  } cases[] = {
      {"exactly 32 MiB", [exact](int) { return png("image/png", *exact); }, "ready"},
      {"one byte more", [exact](int) { return png("image/png", *exact + "x"); }, "error"},
      {"declared length over the limit",
       [exact](int) {
         ScriptedResponse r = png("image/png", *exact + "x");
         r.close_after = 10;
         return r;
       },
       "error"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.clear();
    auto fetchCount = std::make_shared<std::atomic<int>>(0);
    server.set_handler([this, c, fetchCount](const RecordedRequest& r) {
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/img"), at(3600s));
      return c.image(++*fetchCount);
    });
    const std::string sub = uuidFor(n++);
    area->RetainDMImage(driveRef(uuidFor(100 + n)), sub);
    ASSERT_TRUE(waitStatus(c.status, 2));
    EXPECT_EQ(fetchCount->load(), 1);
    area->ReleaseDMImage(sub);
  }
}

TEST_F(DMImageLimits, ByteBudgetEvictsUnsubscribedOldestFirst) {
  // Three images whose data URLs together pass 64 MiB.
  // Owned by the handler: the server may still be answering after the test
  // body has returned.
  const auto big = std::make_shared<const std::string>(16 * 1024 * 1024, 'x');
  server.set_handler([this, big](const tv::testing::RecordedRequest& r) {
    if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) {
      return description(imageURL("/" + r.path.substr(23, 36) + ".png"), at(3600s));
    }
    return png("image/png", *big);
  });
  area->RetainDMImage(driveRef(uuidFor(1)), uuidFor(101));
  ASSERT_TRUE(waitStatus("ready", 2));
  area->RetainDMImage(driveRef(uuidFor(2)), uuidFor(102));
  ASSERT_TRUE(waitStatus("ready", 4));
  auto store = area->currentStore();
  area->ReleaseDMImage(uuidFor(101));
  area->ReleaseDMImage(uuidFor(102));
  ASSERT_EQ(store->entryCount(), 2u);
  area->RetainDMImage(driveRef(uuidFor(3)), uuidFor(103));
  ASSERT_TRUE(waitStatus("ready", 6));
  EXPECT_EQ(store->entryCount(), 2u);  // the oldest unsubscribed one went
  EXPECT_EQ(area->RetainDMImage(driveRef(uuidFor(2)), uuidFor(104)).Status, "ready");
  EXPECT_LE(store->cachedBytes(), kNativeDMImageBudgetBytes);

  // With only subscribed entries, the completing one fails instead.
  area->RetainDMImage(driveRef(uuidFor(1)), uuidFor(105));
  ASSERT_TRUE(waitStatus("error", 8));
  EXPECT_EQ(store->entryCount(), 3u);
}

}  // namespace
}  // namespace tv::app::testing
