// The image operations and the store behind them: subscriptions, the
// quarantine, the limits, the budgets, sessions and invalidation.
#include <thread>

#include "app/dm_images/tests/dm_images_fixture.h"

namespace tv::app::testing {
namespace {

using namespace std::chrono_literals;

class DMImageStore : public DMImagesFixture {
 protected:
  // Every drive description answers with a fresh signed URL; every image is a PNG.
  void serveImages(std::string version = "v1", std::chrono::seconds life = 3600s) {
    server.set_handler([this, version, life](const tv::testing::RecordedRequest& r) {
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/img.png"), at(life), version);
      if (r.path == "/img.png") return png();
      return status(404);
    });
  }
  // Descriptions never answer: loads stay in flight.
  void hangDescriptions() {
    server.set_handler([](const tv::testing::RecordedRequest&) {
      tv::testing::ScriptedResponse r;
      r.hang = true;
      return r;
    });
  }
};

TEST_F(DMImageStore, RetainLoadsOnceAndAnswersFromTheCacheAfterwards) {
  serveImages();
  NativeDMImageSnapshot first = area->RetainDMImage(driveRef(), kSub1);
  EXPECT_EQ(first.Status, "loading");
  EXPECT_EQ(first.StateVersion, "1");
  ASSERT_TRUE(waitStatus("ready"));
  auto events = images();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(field(events[0], "status"), "loading");
  EXPECT_EQ(field(events[1], "state_version"), "2");
  EXPECT_EQ(field(events[1], "url").rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(field(events[1], "error"), "");

  // Same element again, and a second element: no download, no event.
  NativeDMImageSnapshot again = area->RetainDMImage(driveRef(), kSub1);
  NativeDMImageSnapshot other = area->RetainDMImage(driveRef(), kSub2);
  EXPECT_EQ(again.Status, "ready");
  EXPECT_EQ(other.url(), field(events[1], "url"));
  EXPECT_EQ(countPath("/img.png"), 1u);
  EXPECT_EQ(images().size(), 2u);
  // The event went to the subscribed element only, in its raw form.
  auto recorded = desktop.recorded();
  EXPECT_NE(recorded.back().payload->find(R"("subscription_ids":[")" + std::string(kSub1) + R"("])"),
            std::string::npos);
}

TEST_F(DMImageStore, RefusalsAreOneSnapshotAndTouchNothing) {
  hangDescriptions();
  const NativeDMImageSnapshot refusal = nativeDMImageError();
  auto refused = [&](const NativeDMImageSnapshot& s) {
    return s.Key == "" && s.StateVersion == "1" && s.Status == "error" && s.url().empty() &&
           s.Error == "Image unavailable. Try again.";
  };
  EXPECT_TRUE(refused(refusal));
  NativeDMReference stale = attachment();
  stale["account_id"] = "007";
  EXPECT_TRUE(refused(area->RetainDMImage(stale, kSub1)));
  EXPECT_TRUE(refused(area->RetainDMImage(attachment(), "00000000-0000-0000-0000-000000000000")));
  EXPECT_TRUE(refused(area->RetainDMImage(attachment(), "not-a-uuid")));
  NativeDMReference viewOnce = attachment();
  viewOnce["view_once"] = "true";
  EXPECT_TRUE(refused(area->RetainDMImage(viewOnce, kSub1)));
  EXPECT_TRUE(refused(area->RetryDMImage(kSub1, false)));  // not bound
  EXPECT_EQ(area->currentStore()->entryCount(), 0u);
  EXPECT_TRUE(images().empty());

  // A subscription bound to one image cannot name another.
  EXPECT_EQ(area->RetainDMImage(attachment("5"), kSub1).Status, "loading");
  EXPECT_TRUE(refused(area->RetainDMImage(attachment("6"), kSub1)));
  // Signed out: no user, every retain refused.
  user = 0;
  EXPECT_TRUE(refused(area->RetainDMImage(attachment("5"), kSub2)));
}

TEST_F(DMImageStore, ReleasedIDsWaitOutTheirQuarantine) {
  hangDescriptions();
  ASSERT_EQ(area->RetainDMImage(attachment(), kSub1).Status, "loading");
  area->ReleaseDMImage(kSub1);
  EXPECT_EQ(area->currentStore()->entryCount(), 0u);  // nothing cached: gone
  EXPECT_EQ(area->RetainDMImage(attachment(), kSub1).Status, "error");
  clock.advance(59s);
  EXPECT_EQ(area->RetainDMImage(attachment(), kSub1).Status, "error");
  clock.advance(1s);
  EXPECT_EQ(area->RetainDMImage(attachment(), kSub1).Status, "loading");

  // 1024 released IDs within a minute: new IDs are refused, live ones are not.
  for (int i = 0; i < 1024; ++i) area->ReleaseDMImage(uuidFor(i));
  EXPECT_EQ(area->RetainDMImage(attachment(), kSub2).Status, "error");
  EXPECT_EQ(area->RetainDMImage(attachment(), kSub1).Status, "loading");
  clock.advance(60s);
  EXPECT_EQ(area->RetainDMImage(attachment(), kSub2).Status, "loading");
}

TEST_F(DMImageStore, SubscriberAndEntryLimits) {
  hangDescriptions();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(area->RetainDMImage(attachment(), uuidFor(i)).Status, "loading") << i;
  EXPECT_EQ(area->RetainDMImage(attachment(), uuidFor(64)).Status, "error");
  EXPECT_EQ(area->RetainDMImage(attachment(), uuidFor(0)).Status, "loading");  // already one of them

  // 200 entries that all have subscribers: a new key is refused.
  for (int i = 1; i < 200; ++i) {
    ASSERT_EQ(area->RetainDMImage(attachment(std::to_string(100 + i)), uuidFor(1000 + i)).Status, "loading") << i;
  }
  EXPECT_EQ(area->currentStore()->entryCount(), 200u);
  EXPECT_EQ(area->RetainDMImage(attachment("999"), kSub1).Status, "error");
  EXPECT_EQ(area->currentStore()->entryCount(), 200u);
  // Loads beyond the four slots wait as queued items, not threads.
  EXPECT_EQ(slots.busy(), 4);
  EXPECT_EQ(tasks.running(), 4);
  // One loses its subscriber (and, loading, has no data): room for one.
  area->ReleaseDMImage(uuidFor(1000 + 7));
  EXPECT_EQ(area->RetainDMImage(attachment("999"), kSub1).Status, "loading");
  EXPECT_EQ(area->currentStore()->entryCount(), 200u);
}

TEST_F(DMImageStore, DecodeFailuresAndRetries) {
  serveImages();
  area->RetainDMImage(driveRef(), kSub1);
  ASSERT_TRUE(waitStatus("ready"));
  // First report: reloaded (and downloaded again, never the old data).
  EXPECT_EQ(area->RetryDMImage(kSub1, true).Status, "loading");
  ASSERT_TRUE(waitStatus("ready", 4));
  EXPECT_EQ(countPath("/img.png"), 2u);
  // Second report without a plain retry in between: error for good.
  EXPECT_EQ(area->RetryDMImage(kSub1, true).Status, "error");
  // While not ready a report changes nothing.
  const auto before = images().size();
  EXPECT_EQ(area->RetryDMImage(kSub1, true).Status, "error");
  EXPECT_EQ(images().size(), before);
  // A plain retry resets the count and reloads.
  EXPECT_EQ(area->RetryDMImage(kSub1, false).Status, "loading");
  ASSERT_TRUE(waitStatus("ready", before + 2));
  EXPECT_EQ(area->RetryDMImage(kSub1, true).Status, "loading");
}

TEST_F(DMImageStore, ReleasedImageStaysCachedUntilItsExpiry) {
  serveImages("v1", 120s);
  area->RetainDMImage(driveRef(), kSub1);
  ASSERT_TRUE(waitStatus("ready"));
  area->ReleaseDMImage(kSub1);
  ASSERT_EQ(area->currentStore()->entryCount(), 1u);
  EXPECT_EQ(area->RetainDMImage(driveRef(), kSub2).Status, "ready");
  EXPECT_EQ(countPath("/img.png"), 1u);
  area->ReleaseDMImage(kSub2);
  clock.advance(121s);
  EXPECT_EQ(area->currentStore()->entryCount(), 0u);
}

TEST_F(DMImageStore, NewRevisionOrExpiryDropsTheCachedImage) {
  serveImages();
  area->RetainDMImage(driveRef(), kSub1);
  ASSERT_TRUE(waitStatus("ready"));
  NativeDMReference edited = driveRef();
  edited["revision"] = "2";
  EXPECT_EQ(area->RetainDMImage(edited, kSub1).Status, "loading");
  ASSERT_TRUE(waitStatus("ready", 4));
  edited["expires_at"] = at(3000s);
  EXPECT_EQ(area->RetainDMImage(edited, kSub1).Status, "loading");
  ASSERT_TRUE(waitStatus("ready", 6));
  EXPECT_EQ(countPath("/img.png"), 3u);  // the data were dropped each time
}

TEST_F(DMImageStore, NewSessionReplacesTheStoreAndAStaleCallerDoesNot) {
  serveImages();
  NativeDMImageSnapshot old = area->RetainDMImage(driveRef(), kSub1);
  ASSERT_TRUE(waitStatus("ready"));
  auto oldStore = area->currentStore();

  generation = 2;  // sign-out and a new sign-in
  NativeDMReference mine = driveRef();
  NativeDMImageSnapshot fresh = area->RetainDMImage(mine, kSub2);
  EXPECT_EQ(fresh.Status, "loading");
  EXPECT_NE(fresh.Key, old.Key);
  EXPECT_EQ(oldStore->entryCount(), 0u);
  ASSERT_TRUE(waitStatus("ready", 4));

  // A caller that read generation 1 before the sign-in must not replace the
  // new session's store (its elements would wait for ever).
  auto current = area->currentStore();
  generation = 1;
  auto seen = area->nativeDMImages();
  EXPECT_EQ(seen, current);
  EXPECT_EQ(area->RetainDMImage(driveRef(), uuidFor(5)).Status, "error");
  generation = 2;
  EXPECT_EQ(area->RetainDMImage(driveRef(), kSub2).Status, "ready");
}

TEST_F(DMImageStore, InvalidationReloadsOrFailsForGood) {
  serveImages();
  NativeDMReference a = attachment("5");
  a["message_id"] = "m1";
  server.set_handler([this](const tv::testing::RecordedRequest& r) {
    if (r.path == "/api/v1/attachments/5") {
      tv::testing::ScriptedResponse s;
      s.body = R"({"id":5,"context":"dm","dm_id":9})";
      return s;
    }
    if (r.path == "/api/v1/attachments/5/download") return description(imageURL("/a.png"), at(3600s));
    if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/d.png"), at(3600s));
    return png();
  });
  area->RetainDMImage(a, kSub1);
  area->RetainDMImage(driveRef(), kSub2);
  ASSERT_TRUE(waitStatus("ready", 4));
  ASSERT_TRUE(waitStatus("ready", 4));
  for (int i = 0; i < 200 && countPath("/") < 5; ++i) std::this_thread::sleep_for(10ms);

  // An edit reloads the image of m1; the drive image is left alone.
  json::Value edit;
  ASSERT_FALSE(json::decode(R"({"type":"chat_message_edit","uuid":"m1"})", edit));
  emitter.emit("dm_chat_event", edit);
  for (int i = 0; i < kServerPolls && countPath("/a.png") < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(countPath("/a.png"), 2u);
  EXPECT_EQ(countPath("/d.png"), 1u);

  // A drive delete reloads every drive image.
  area->invalidateNativeDMDriveImages();
  for (int i = 0; i < kServerPolls && countPath("/d.png") < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(countPath("/d.png"), 2u);

  // Deleting the attachment fails its image for good.
  area->invalidateNativeDMImages("", "5", true);
  EXPECT_EQ(area->RetainDMImage(a, kSub1).Status, "error");
  EXPECT_EQ(area->RetryDMImage(kSub1, false).Status, "error");
  area->ReleaseDMImage(kSub1);
  clock.advance(60s);
  EXPECT_EQ(area->RetainDMImage(a, kSub1).Status, "loading");  // a fresh entry
}

TEST_F(DMImageStore, InvalidationWithoutAStoreMakesNone) {
  area->invalidateNativeDMImages("m1", "5", true);
  area->invalidateNativeDMDriveImages();
  json::Value del;
  ASSERT_FALSE(json::decode(R"({"type":"chat_message_delete","message_id":"m1"})", del));
  emitter.emit("dm_chat_event", del);
  EXPECT_EQ(area->currentStore(), nullptr);
}

}  // namespace
}  // namespace tv::app::testing
