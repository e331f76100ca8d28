// The notification routing against work on other threads: a sign-out during
// a channel message's name lookups, and native deliveries that block.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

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
  bool waitForWaiters(int n = 1, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, within, [&] { return waiting >= n; });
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

// Senders without avatars in one guild: their messages share one request
// for the guild's users while it is under way, and the list answers for a
// minute, also for a sender it shows without an avatar or not at all.
TEST(NotificationRoutingRace, MessagesOfAGuildShareOneUserListForAMinute) {
  NotifyingApp n;
  auto gate = std::make_shared<Gate>();
  n.chat.set_handler([gate](const RecordedRequest& r) {
    ScriptedResponse resp;
    if (r.path == "/api/v1/guilds/g1/users") {
      gate->wait();
      resp.body = R"([{"id":7,"display_name":"Mara"},{"id":8,"display_name":"Bo"}])";
    } else if (r.path == "/api/v1/guilds/g1") {
      resp.body = R"({"name":"Design"})";
    } else {
      resp.body = R"([{"channel_id":5,"name":"general"}])";
    }
    return resp;
  });
  auto usersAsked = [&] {
    int asked = 0;
    for (const auto& r : n.chat.requests()) asked += r.path == "/api/v1/guilds/g1/users";
    return asked;
  };
  auto frame = [](int actor, int id) {
    return R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g1","channel_id_str":"5","actor_id":)" +
           std::to_string(actor) + R"(,"message_id":"m)" + std::to_string(id) + R"("})";
  };
  // Six messages from three senders, one of them not in the list: every
  // lookup task takes one while the first request is held.
  for (int i = 0; i < 6; ++i) n.route(frame(7 + i % 3, i));
  ASSERT_TRUE(gate->waitForWaiters());
  // Time for the other tasks to ask as well, were they to.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(gate->waitForWaiters(2, std::chrono::milliseconds(1)));
  gate->release();
  ASSERT_TRUE(n.waitFor("chat:new-message", 6));
  EXPECT_EQ(usersAsked(), 1);
  std::map<std::string, std::string> names;
  for (const json::Value& t : n.payloads("chat:new-message")) names[testing::member(t, "sender_id")] = testing::member(t, "sender_name");
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"7", "Mara"}, {"8", "Bo"}, {"9", "User #9"}}));

  // Within the minute nobody is asked for again.
  n.route(frame(8, 10));
  n.route(frame(9, 11));
  ASSERT_TRUE(n.waitFor("chat:new-message", 8));
  EXPECT_EQ(usersAsked(), 1);
  // After it, the next message asks again.
  n.routed->clock.advance(std::chrono::minutes(1));
  n.route(frame(8, 12));
  ASSERT_TRUE(n.waitFor("chat:new-message", 9));
  EXPECT_EQ(usersAsked(), 2);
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
