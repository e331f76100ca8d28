// The notification routing against work on other threads: a sign-out during
// a channel message's name lookups, and native deliveries that block.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "app/tests/notifying_app.h"
#include "controllers/Auth/contacts.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using testing::NotifyingApp;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// Holds whoever waits on it until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  // Bounded, and long: a loaded machine starts threads slowly.
  bool waitForWaiters(int n = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(NotificationRoutingRace, ASignOutDuringTheLookupsDropsTheNotificationAndItsNames) {
  NotifyingApp n;
  auto gate = std::make_shared<Gate>();
  n.chat.set_handler([gate](const RecordedRequest& r) {
    ScriptedResponse resp;
    if (r.path == "/api/v1/guilds/g1/users") {
      gate->wait();
      resp.body = R"([{"id":7,"display_name":"Mara","user_image":"https://img.example/7.png"}])";
    } else {
      resp.body = R"({"name":"Design"})";
    }
    return resp;
  });
  n.route(R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g1","channel_id_str":"5","actor_id":7,"message_id":"m1"})");
  ASSERT_TRUE(gate->waitForWaiters());
  n.app().session().clearLocalAuthStateForGeneration("test sign-out", "");
  gate->release();
  n.app().shutdown();  // waits for the lookup task
  EXPECT_TRUE(n.payloads("chat:new-message").empty());
  EXPECT_EQ(n.chat.request_count(), 1u) << "nothing more is asked for the old session";
  Notifications& notes = n.app().notifications();
  std::shared_lock lock(notes.notificationMetaMu);
  EXPECT_TRUE(notes.notificationGuildUsers.empty());
  EXPECT_TRUE(notes.notificationGuildNames.empty());
}

TEST(NotificationRoutingRace, ABlockedDeliveryHoldsUpNeitherTheNextFrameNorTheLog) {
  struct BlockingResolver final : notifications::AvatarResolver {
    std::shared_ptr<Gate> gate;
    notifications::ResolvedAvatar Resolve(std::string_view) override {
      gate->wait();
      return {"", Error("unavailable")};
    }
  };
  NotifyingApp n;
  auto gate = std::make_shared<Gate>();
  auto resolver = std::make_shared<BlockingResolver>();
  resolver->gate = gate;
  n.engine->SetAvatarResolver(resolver);
  n.engine->UpdateFocusState(false);
  text::LogCapture log;
  n.route(R"({"type":"CONTACT_REQUEST_RECEIVED","data":{"id":7,"user_id":42,"user_image":"https://img.example/42.png"}})");
  ASSERT_TRUE(gate->waitForWaiters());
  // The reader goes on while the first delivery waits for its avatar.
  n.route(R"({"type":"chat_message","from":12,"target_id":12,"data":{"message":{"uuid":"u1","content":"hi"}}})");
  EXPECT_EQ(n.payloads("chat:new-message").size(), 2u);
  EXPECT_FALSE(log.contains("[notify] contact request dispatch"));
  gate->release();
  ASSERT_TRUE(n.waitFor("chat:notification-debug", 2));
  EXPECT_TRUE(log.wait_for("[notify] contact request dispatch ok type=CONTACT_REQUEST_RECEIVED id=contact-request:received:7",
                           std::chrono::seconds(60)));
  EXPECT_EQ(n.notifier.sent().size(), 2u);
}

TEST(NotificationRoutingRace, AQueuedDeliveryOfAnEndedSessionIsDropped) {
  NotifyingApp n;
  n.engine->UpdateFocusState(false);
  auto gate = std::make_shared<Gate>();
  struct BlockingResolver final : notifications::AvatarResolver {
    std::shared_ptr<Gate> gate;
    notifications::ResolvedAvatar Resolve(std::string_view) override {
      gate->wait();
      return {"", Error("unavailable")};
    }
  };
  auto resolver = std::make_shared<BlockingResolver>();
  resolver->gate = gate;
  n.engine->SetAvatarResolver(resolver);
  auth::ResetContacts();
  // Four deliveries hold every delivery task (their avatars never come);
  // the fifth waits in the queue.
  for (int i = 0; i < 5; ++i) {
    auth::Contact c;
    c.UserID = 20 + i;
    c.UserImage = "https://img.example/avatar.png";
    auth::UpsertCachedContact(c);
    n.route(R"({"type":"chat_message","from":)" + std::to_string(20 + i) + R"(,"data":{"message":{"uuid":"u)" +
            std::to_string(i) + R"(","content":"hi"}}})");
  }
  ASSERT_EQ(n.payloads("chat:new-message").size(), 5u);
  ASSERT_TRUE(gate->waitForWaiters(4));
  n.app().session().clearLocalAuthStateForGeneration("test sign-out", "");
  gate->release();
  n.app().shutdown();
  auth::ResetContacts();
  // The four under way had started; the queued one belonged to the ended
  // session and never reached the desktop.
  EXPECT_EQ(n.notifier.sent().size(), 4u);
}

}  // namespace
}  // namespace tv::app
