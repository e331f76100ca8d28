// The image area under concurrent use: elements retaining, releasing and
// retrying while loads run, the message-event hook and attachment changes on
// the realtime thread, drive deletes, refresh timers fired by a moving clock,
// a sign-out with a new sign-in in the middle of it all, and a caller that
// still sees the session before that sign-in. Whatever the interleaving,
// nothing of the old session may reach the page once the sign-out is done,
// the stale caller must neither get an image nor replace the new store, and
// a final sign-out must leave no load, queued item or timer behind.
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/dm_images/tests/dm_images_fixture.h"

namespace tv::app::testing {
namespace {

using namespace std::chrono_literals;

// True on the thread of a caller that read the session generation before
// the new sign-in and still acts on it.
thread_local bool seesOldSession = false;

class DMImageRace : public DMImagesFixture {
 protected:
  DMImageRace() {
    // Stores copy this when they are made, in SetUp and later.
    services.sessionGeneration = [this]() -> std::uint64_t { return seesOldSession ? 1 : generation.load(); };
  }

  void SetUp() override {
    DMImagesFixture::SetUp();
    // Signed URLs of ten minutes, which the moving clock below passes in
    // about a second (refresh timers fire during the test), and images
    // answered after a short delay (loads are in flight when the session
    // ends).
    server.set_handler([this](const tv::testing::RecordedRequest& r) {
      const std::string attachments = "/api/v1/attachments/";
      if (r.path.rfind("/api/v1/chat/drive-ref/", 0) == 0) return description(imageURL("/d.png"), at(600s));
      if (r.path.rfind(attachments, 0) == 0) {
        const std::string rest = r.path.substr(attachments.size());
        if (rest.ends_with("/download")) return description(imageURL("/a.png"), at(600s));
        tv::testing::ScriptedResponse meta;
        meta.headers = {{"Content-Type", "application/json"}};
        meta.body = R"({"id":)" + rest + R"(,"dm_id":9})";
        return meta;
      }
      auto image = png();
      image.delay = 3ms;
      return image;
    });
  }

  // Three attachments and three drive images, each in a message of its own
  // (m1 ... m6).
  std::vector<NativeDMReference> references() {
    std::vector<NativeDMReference> refs;
    for (int i = 1; i <= 3; ++i) {
      NativeDMReference a = attachment(std::to_string(10 + i));
      a["message_id"] = "m" + std::to_string(i);
      refs.push_back(a);
    }
    for (int i = 1; i <= 3; ++i) {
      NativeDMReference d = driveRef(uuidFor(900 + i));
      d["message_id"] = "m" + std::to_string(3 + i);
      refs.push_back(d);
    }
    return refs;
  }

  struct ImageEvent {
    std::size_t index;  // position among all recorded events
    std::string key;
    std::string status;
  };
  std::vector<ImageEvent> imageEvents() const {
    std::vector<ImageEvent> out;
    const auto all = desktop.recorded();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].name != "native_dm_image_state" || !all[i].payload) continue;
      json::Value v;
      if (json::decode(*all[i].payload, v)) continue;
      if (const json::Value* img = v.get("image")) out.push_back({i, field(*img, "key"), field(*img, "status")});
    }
    return out;
  }
  std::size_t readyAmong(const std::set<std::string>& keys) const {
    std::size_t n = 0;
    for (const auto& e : imageEvents()) n += e.status == "ready" && keys.contains(e.key) ? 1 : 0;
    return n;
  }
  // Bounded, in real time: a loaded machine (or ThreadSanitizer) is slow.
  template <class Pred>
  static bool eventually(Pred pred) {
    for (int i = 0; i < 6000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }
  // An image no event, invalidation or retry touches, shown by one element
  // for the whole session: its load completes however slow the machine is.
  NativeDMReference calmReference() { return attachment("20"); }
  std::set<std::string> keysOf(std::uint64_t gen) {
    std::set<std::string> keys{nativeDMImageKey(gen, calmReference())};
    for (const auto& r : references()) keys.insert(nativeDMImageKey(gen, r));
    return keys;
  }
};

// Joins the racing threads however the test body leaves.
struct Racers {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  ~Racers() { finish(); }
  void finish() {
    stop = true;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

TEST_F(DMImageRace, RacingCallersSignOutAndAStaleCallerLeaveNothingOfTheOldSession) {
  const auto refs = references();
  const std::set<std::string> oldKeys = [&] {
    auto keys = keysOf(1);
    keys.merge(keysOf(2));
    return keys;
  }();
  const std::set<std::string> newKeys = keysOf(3);
  std::atomic<int> nextID{0};
  std::atomic<int> elementSteps{0};
  auto freshID = [&] { return uuidFor(10000 + nextID.fetch_add(1)); };

  const std::string calmViewer = freshID();
  ASSERT_EQ(area->RetainDMImage(calmReference(), calmViewer).Status, "loading");

  Racers racers;
  // Elements: each holds up to three images, releasing its oldest for a new
  // one, and now and then asks for a retry (plain or after a decode failure).
  for (int t = 0; t < 3; ++t) {
    racers.threads.emplace_back([&, t] {
      std::minstd_rand rng(static_cast<unsigned>(t + 1));
      std::vector<std::string> held;
      while (!racers.stop) {
        const std::string sub = freshID();
        area->RetainDMImage(refs[rng() % refs.size()], sub);
        held.push_back(sub);
        if (rng() % 5 == 0) area->RetryDMImage(held[rng() % held.size()], rng() % 2 == 0);
        if (held.size() > 3) {
          area->ReleaseDMImage(held.front());
          held.erase(held.begin());
        }
        ++elementSteps;
        std::this_thread::sleep_for(2ms);
      }
      for (const auto& sub : held) area->ReleaseDMImage(sub);
    });
  }
  // The realtime thread: edits of every message through the event hook, a
  // delete of m6, attachment changes.
  racers.threads.emplace_back([&] {
    std::minstd_rand rng(7);
    while (!racers.stop) {
      json::Value event;
      const std::string id = "m" + std::to_string(1 + rng() % 6);
      const std::string text = id == "m6" ? R"({"type":"chat_message_delete","message_id":"m6"})"
                                          : R"({"type":"chat_message_edit","uuid":")" + id + R"("})";
      if (!json::decode(text, event)) emitter.emit("dm_chat_event", event);
      area->invalidateNativeDMImages("", std::to_string(11 + rng() % 3), false);
      std::this_thread::sleep_for(10ms);
    }
  });
  // Drive deletes.
  racers.threads.emplace_back([&] {
    while (!racers.stop) {
      area->invalidateNativeDMDriveImages();
      std::this_thread::sleep_for(15ms);
    }
  });
  // The clock: refresh timers and expiries fire, quarantined IDs age out.
  racers.threads.emplace_back([&] {
    while (!racers.stop) {
      clock.advance(1s);
      std::this_thread::sleep_for(2ms);
    }
  });

  // Each session lasts some hundred element steps and sees an image ready.
  ASSERT_TRUE(eventually([&] { return elementSteps >= 300 && readyAmong(oldKeys) >= 1; }));
  const auto oldStore = area->currentStore();
  ASSERT_NE(oldStore, nullptr);

  // Sign-out (the generation moves, then the session caches are reset) and
  // a new sign-in of the same user, while everything above goes on.
  generation = 2;
  user = 0;
  area->resetSession();
  const std::size_t signedOut = desktop.recorded().size();
  generation = 3;
  user = kUser;
  const auto newStore = area->nativeDMImages();
  const int stepsBefore = elementSteps;
  const std::string newCalmViewer = freshID();
  EXPECT_EQ(area->RetainDMImage(calmReference(), newCalmViewer).Status, "loading");

  // A caller that read the generation before the sign-in.
  std::atomic<int> staleServed{0};
  std::atomic<int> storeReplaced{0};
  std::atomic<bool> staleDone{false};
  racers.threads.emplace_back([&] {
    seesOldSession = true;
    for (int i = 0; i < 100; ++i) {
      const std::string sub = freshID();
      if (area->RetainDMImage(refs[i % refs.size()], sub).Status != "error") ++staleServed;
      if (area->RetryDMImage(sub, false).Status != "error") ++staleServed;
      area->ReleaseDMImage(sub);
      if (area->nativeDMImages() != newStore) ++storeReplaced;
    }
    staleDone = true;
  });

  EXPECT_TRUE(eventually(
      [&] { return staleDone.load() && elementSteps >= stepsBefore + 300 && readyAmong(newKeys) >= 1; }));
  racers.finish();
  area->ReleaseDMImage(newCalmViewer);

  EXPECT_EQ(staleServed.load(), 0);
  EXPECT_EQ(storeReplaced.load(), 0);
  EXPECT_TRUE(area->currentStore() == newStore);
  EXPECT_EQ(newStore->generation(), 3u);
  EXPECT_EQ(oldStore->entryCount(), 0u);
  EXPECT_EQ(oldStore->cachedBytes(), 0);
  // After the sign-out only the new session's images change state.
  std::size_t oldStates = 0;
  std::size_t oldReady = 0;
  std::size_t foreign = 0;
  for (const auto& e : imageEvents()) {
    if (e.index < signedOut) continue;
    oldStates += oldKeys.contains(e.key) ? 1 : 0;
    oldReady += oldKeys.contains(e.key) && e.status == "ready" ? 1 : 0;
    foreign += newKeys.contains(e.key) ? 0 : 1;
  }
  EXPECT_EQ(oldStates, 0u);
  EXPECT_EQ(oldReady, 0u);
  EXPECT_EQ(foreign, 0u);

  // A final sign-out: nothing may be left running, waiting or armed, and
  // nothing more reaches the page.
  generation = 4;
  user = 0;
  area->resetSession();
  const std::size_t finalMark = desktop.recorded().size();
  EXPECT_TRUE(eventually([&] {
    return tasks.running() == 0 && slots.busy() == 0 && slots.waiting() == 0 && clock.pending_timers() == 0;
  })) << "tasks " << tasks.running() << ", slots " << slots.busy() << ", waiting " << slots.waiting()
      << ", timers " << clock.pending_timers();
  EXPECT_EQ(newStore->entryCount(), 0u);
  std::size_t late = 0;
  for (const auto& e : imageEvents()) late += e.index >= finalMark ? 1 : 0;
  EXPECT_EQ(late, 0u);
}

}  // namespace
}  // namespace tv::app::testing
