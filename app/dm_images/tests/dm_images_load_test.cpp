// Loading: descriptions, the signed fetch, its checks, the cooldown after
// 429, the gate of four and the refresh before expiry.
#include <atomic>
#include <memory>
#include <thread>

#include "app/dm_images/dm_image_load.h"
#include "app/dm_images/tests/dm_images_fixture.h"
#include "internal/text/log.h"

namespace tv::app::testing {
namespace {

using namespace std::chrono_literals;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// Adds nothing to DMImagesFixture; the name of its own groups these tests apart from the store,
// limits and race tests in reports and filters.
class DMImageLoad : public DMImagesFixture {};

// Builds a JSON answer with any status: the caller's headers come first and Content-Type is
// appended, so json(429, "{}", {{"Retry-After", "0"}}) carries both headers.
ScriptedResponse json(int status, std::string body, tv::testing::HeaderList headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

// Each row scripts the description and the image, then checks the final status, how many image
// fetches were made and, when given, how the resulting URL begins.
TEST_F(DMImageLoad, DescriptionAndImageTable) {
  struct Case {
    std::string name;
    // The description (given the image URL and a time 1 h ahead) and the image.
    std::function<ScriptedResponse(DMImageLoad&, const std::string& url)> describe;
    std::function<ScriptedResponse(int fetch)> image;
    std::string status;
    std::size_t fetches;
    // Left empty, the URL is not checked.
    std::string urlPrefix = "";
  } cases[] = {
      {"top-level fields", [](DMImageLoad& t, const std::string& u) { return description(u, t.at(3600s)); },
       [](int) { return png(); }, "ready", 1, "data:image/png;base64,"},
      {"fields under download",
       [](DMImageLoad& t, const std::string& u) {
         return json(200, R"({"download":{"url":")" + u + R"(","expires_at":")" + t.at(3600s) + R"("}})");
       },
       [](int) { return png(); }, "ready", 1},
      {"fields under response, blank top-level ones ignored",
       [](DMImageLoad& t, const std::string& u) {
         // The top-level url is only spaces, so the load has to skip it and take the one under
         // response, as nativeDownloadField does below.
         return json(200, R"({"url":"  ","response":{"url":")" + u + R"(","expires_at":")" + t.at(3600s) + R"("}})");
       },
       [](int) { return png(); }, "ready", 1},
      {"past expiry", [](DMImageLoad& t, const std::string& u) { return description(u, t.at(-5s)); },
       [](int) { return png(); }, "error", 0},
      {"unparsable expiry", [](DMImageLoad&, const std::string& u) { return description(u, "tomorrow"); },
       [](int) { return png(); }, "error", 0},
      {"octet-stream PNG is sniffed",
       [](DMImageLoad& t, const std::string& u) { return description(u, t.at(3600s)); },
       [](int) { return png("application/octet-stream"); }, "ready", 1, "data:image/png;base64,"},
      {"html is refused", [](DMImageLoad& t, const std::string& u) { return description(u, t.at(3600s)); },
       [](int) { return png("text/html", "<html></html>"); }, "error", 1},
      {"403 then a fresh URL", [](DMImageLoad& t, const std::string& u) { return description(u, t.at(3600s)); },
       [](int fetch) { return fetch == 1 ? status(403) : png(); }, "ready", 2},
      {"403 twice", [](DMImageLoad& t, const std::string& u) { return description(u, t.at(3600s)); },
       [](int) { return status(403); }, "error", 2},
  };
  // n gives every row its own subscription and drive reference, so no row reuses an entry or a
  // quarantined ID left by the one before.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the recorded events lets waitStatus and images() see only this row's events.
    desktop.clear();
    // The handler owns what it uses: the server may still be answering this
    // case's last request after the loop has moved on to the next one.
    auto fetchCount = std::make_shared<std::atomic<int>>(0);
    // Description requests go to the row's describe; anything else counts as an image fetch,
    // numbered from 1 because the counter is raised before the call. The "403 then a fresh URL"
    // row answers 403 to fetch 1 and a PNG to fetch 2, so it expects two fetches.
    server.set_handler([this, c, fetchCount](const RecordedRequest& r) {
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return c.describe(*this, imageURL("/img"));
      return c.image(++*fetchCount);
    });
    std::atomic<int>& fetches = *fetchCount;
    const std::string sub = uuidFor(n++);
    // n was raised on the line above, so the first row uses subscription uuidFor(0) and reference
    // uuidFor(101).
    area->RetainDMImage(driveRef(uuidFor(100 + n)), sub);
    ASSERT_TRUE(waitStatus(c.status, 2));
    // The expiry rows fail before any fetch and expect 0; "403 twice" expects 2, one fetch per
    // signed URL before the load gives up.
    EXPECT_EQ(static_cast<std::size_t>(fetches.load()), c.fetches);
    if (!c.urlPrefix.empty()) {
      // The last event is the final one; rfind(prefix, 0) == 0 tests that the URL starts with the
      // prefix.
      EXPECT_EQ(field(images().back(), "url").rfind(c.urlPrefix, 0), 0u);
    }
    // Releasing ends this row's subscription before the next row runs.
    area->ReleaseDMImage(sub);
  }
}

// The signed URL is a credential: whatever becomes of the fetch, the log
// names the failure, never the address; a transport failure by its kind.
TEST_F(DMImageLoad, SignedURLNeverReachesTheLog) {
  struct Case {
    std::string name;
    std::function<ScriptedResponse()> image;
    // The log prefix a transport failure must show; empty means only the absence of the URL is
    // checked.
    std::string line;
  } cases[] = {
      {"connection dropped",
       [] {
         ScriptedResponse r;
         r.drop_without_answer = true;
         return r;
       },
       "desktop_image_download status=error stage=transport error_type="},
      {"refused twice", [] { return status(403); }, ""},
      {"server error", [] { return status(500); }, ""},
      {"not an image", [] { return png("text/html", "<html></html>"); }, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per row, made before the retain, so every line this row's load writes is checked.
    text::LogCapture log;
    desktop.clear();
    server.set_handler([&](const RecordedRequest& r) {
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) {
        // The query carries a credential and a signature marker, so a leaked URL shows up as
        // either string in a log line.
        return description(imageURL("/img?X-Amz-Credential=cred-c4f3&X-Amz-Signature=sig-5ecre7"), at(3600s));
      }
      return c.image();
    });
    const std::string sub = uuidFor(500 + n++);
    area->RetainDMImage(driveRef(uuidFor(600 + n)), sub);
    ASSERT_TRUE(waitStatus("error", 2));
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find("sig-5ecre7"), std::string::npos) << line;
      EXPECT_EQ(line.find("cred-c4f3"), std::string::npos) << line;
      // Not even the image host may appear.
      EXPECT_EQ(line.find(kImageHost), std::string::npos) << line;
    }
    if (!c.line.empty()) {
      // Any of the three transport kinds is accepted as the error_type of the dropped connection.
      EXPECT_TRUE(log.contains(c.line + "dial") || log.contains(c.line + "tls") || log.contains(c.line + "timeout"));
    }
    area->ReleaseDMImage(sub);
  }
}

// Description requests answer 429 as each row scripts; the store then sleeps on the test clock,
// and the row says how far to move the clock at each sleep.
TEST_F(DMImageLoad, RateLimitCoolsTheWholeStoreDown) {
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> replies;  // descriptions in order, then 200
    std::vector<std::chrono::seconds> waits;
    std::string status;
  } cases[] = {
      {"Retry-After 0 waits 1 s", {json(429, "{}", {{"Retry-After", "0"}})}, {1s}, "ready"},
      {"no Retry-After waits 1 s", {json(429, "{}")}, {1s}, "ready"},
      {"Retry-After 30", {json(429, "{}", {{"Retry-After", "30"}})}, {}, "error"},
      {"three 429s", {json(429, "{}"), json(429, "{}"), json(429, "{}")}, {1s, 1s}, "error"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.clear();
    std::atomic<std::size_t> described{0};
    server.set_handler([&](const RecordedRequest& r) {
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) {
        // The post-increment hands out 0, 1, 2, ..., so the i-th description request gets
        // replies[i] and later ones get a normal description.
        const std::size_t i = described++;
        if (i < c.replies.size()) return c.replies[i];
        return description(imageURL("/img"), at(3600s));
      }
      return png();
    });
    const std::string sub = uuidFor(n++);
    area->RetainDMImage(driveRef(uuidFor(200 + n)), sub);
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      const auto w = c.waits[i];
      // The previous sleeper has gone once the next request arrived.
      for (int k = 0; k < 1000 && described.load() < i + 1; ++k) std::this_thread::sleep_for(5ms);
      clock.wait_for_sleepers(1);
      // Only this load sleeps: the cooldown is a single wait, not one per retry.
      EXPECT_EQ(clock.sleepers(), 1);
      clock.advance(w);
    }
    // The "three 429s" row has two waits, so only the "Retry-After 30" row takes this branch.
    if (c.status == "error" && c.waits.size() < 2) {
      // A 30 s cooldown outlasts the 15 s limit of the load.
      for (int k = 0; k < 1000 && described.load() < 1; ++k) std::this_thread::sleep_for(5ms);
      clock.wait_for_sleepers(1);
      clock.advance(15s);
    }
    ASSERT_TRUE(waitStatus(c.status, 2));
    area->ReleaseDMImage(sub);
    clock.advance(31s);  // the store's cooldown is over for the next row
  }
}

// The first metadata lookup of attachment 5 gets a 429 with Retry-After 3; the drive image
// retained meanwhile must wait out the same cooldown before its description is asked for.
TEST_F(DMImageLoad, RefusedMetadataLookupStillStartsTheCooldown) {
  std::atomic<int> lookups{0};
  server.set_handler([&](const RecordedRequest& r) {
    // Only the first lookup is refused; the second falls through to the 200 on the next line.
    if (r.path == "/api/v1/attachments/5" && lookups++ == 0) return json(429, "{}", {{"Retry-After", "3"}});
    if (r.path == "/api/v1/attachments/5") return json(200, R"({"id":5,"dm_id":9})");
    if (r.path == "/api/v1/attachments/5/download") return description(imageURL("/img"), at(3600s));
    if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/img"), at(3600s));
    return png();
  });
  area->RetainDMImage(attachment("5"), kSub1);
  clock.wait_for_sleepers(1);
  // Another entry of the same store waits for the same cooldown.
  area->RetainDMImage(driveRef(), kSub2);
  // Both loads now sleep, and no drive description has been requested yet.
  clock.wait_for_sleepers(2);
  EXPECT_EQ(countPath("/api/v1/chat/drive-ref/"), 0u);
  clock.advance(3s);
  // Polls until both loads have fetched their image, bounded by kServerPolls.
  for (int i = 0; i < kServerPolls && countPath("/img") < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(countPath("/img"), 2u);
}

// Description requests block until the test opens the gate, so four loads hold every slot and the
// fifth must wait as a queued item without sending a request.
TEST_F(DMImageLoad, FifthLoadWaitsForASlot) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  server.set_handler([&](const RecordedRequest& r) {
    if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
      return description(imageURL("/img"), at(3600s));
    }
    return png();
  });
  for (int i = 0; i < 5; ++i) area->RetainDMImage(driveRef(uuidFor(300 + i)), uuidFor(i));
  for (int i = 0; i < kServerPolls && server.request_count() < 4; ++i) std::this_thread::sleep_for(10ms);
  // Extra time in which a fifth request would arrive if the gate did not hold it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(slots.busy(), 4);
  EXPECT_EQ(slots.waiting(), 1u);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  // Notifying after the lock is released wakes all four blocked handlers at once.
  cv.notify_all();
  for (int i = 0; i < kServerPolls && countPath("/img") < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(countPath("/img"), 5u);
}

// Each row gives the signed URL's life and when the refresh must start; every description carries
// version v1, and the refresh must keep the cached data: the same URL and no second /img request.
TEST_F(DMImageLoad, RefreshBeforeExpiryKeepsAnUnchangedImage) {
  struct Case {
    std::chrono::seconds life, refreshAfter;
    bool suspend;
  } cases[] = {{20s, 10s, false}, {12s, 12s, false}, {20s, 10s, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    desktop.clear();
    const std::size_t imagesBefore = countPath("/img");
    server.set_handler([&](const RecordedRequest& r) {
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/img"), at(c.life), "v1");
      return png();
    });
    const std::string sub = uuidFor(n);
    area->RetainDMImage(driveRef(uuidFor(400 + n++)), sub);
    ASSERT_TRUE(waitStatus("ready", 2));
    if (c.suspend) {
      // The timers' clock stands still while the machine sleeps; the wake
      // re-arms them from the wall clock.
      clock.suspend(c.refreshAfter);
      // suspend moves the wall clock by refreshAfter while the timers' clock stands still;
      // advance(0s) then fires whatever the re-arm made due.
      area->rearmTimers();
      clock.advance(0s);
    } else {
      // One second early only the loading and ready events of the first load exist; the last
      // second starts the refresh.
      clock.advance(c.refreshAfter - 1s);
      EXPECT_EQ(images().size(), 2u);
      clock.advance(1s);
    }
    ASSERT_TRUE(waitStatus("ready", 4));
    auto all = images();
    // Events 0 and 1 come from the first load, 2 and 3 from the refresh.
    EXPECT_EQ(field(all[2], "status"), "loading");
    EXPECT_EQ(field(all[3], "url"), field(all[1], "url"));
    EXPECT_EQ(countPath("/img"), imagesBefore + 1);  // no second download
    area->ReleaseDMImage(sub);
    // Sixty seconds outlast every row's URL life (at most 20 s), so the released entry is gone
    // before the next row.
    clock.advance(60s);
  }
}

TEST_F(DMImageLoad, SignOutDuringAFetchGivesNoReadyState) {
  // The handler's state is shared with it: the server's thread may still be
  // waking from its wait (taking the lock again) after this body returns.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool inFetch = false, open = false;
  };
  // Shared with the handler so that it outlives the test body.
  auto gate = std::make_shared<Gate>();
  server.set_handler([this, gate](const RecordedRequest& r) {
    if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/img"), at(3600s));
    std::unique_lock lock(gate->mu);
    gate->inFetch = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    return png();
  });
  area->RetainDMImage(driveRef(), kSub1);
  {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->inFetch; });
  }
  // The generation moves before the downloads are cleared, the same order a sign-out uses.
  generation = 2;
  area->clearNativeImageDownloads();
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // Waits for the blocked load to finish, so all its events are recorded before the check.
  tasks.join();
  for (const auto& img : images()) EXPECT_NE(field(img, "status"), "ready");
}

// Each lookup trims the value and skips a blank one, searching the top level, then download, then
// response; a missing key or a non-string value gives "".
TEST(NativeDownloadField, LooksInTheObjectThenDownloadThenResponse) {
  json::Value v;
  // decode returns a falsy value on success, so ASSERT_FALSE asserts that the text parsed.
  ASSERT_FALSE(json::decode(
      R"({"a":" top ","b":" ","download":{"b":"inner","c":"d"},"response":{"c":"r","d":"resp"},"e":5})", v));
  EXPECT_EQ(nativeDownloadField(v, "a"), "top");
  // The top-level "b" is blank, so the value comes from download.
  EXPECT_EQ(nativeDownloadField(v, "b"), "inner");
  // download comes before response, so "d" wins over "r".
  EXPECT_EQ(nativeDownloadField(v, "c"), "d");
  EXPECT_EQ(nativeDownloadField(v, "d"), "resp");
  // 5 is a number, not a string, so the result is empty.
  EXPECT_EQ(nativeDownloadField(v, "e"), "");
  EXPECT_EQ(nativeDownloadField(v, "f"), "");
}

}  // namespace
}  // namespace tv::app::testing
