// The contacts cache never outlives its session: a list or an added contact
// that a session change overtook is not stored, and a late 401 of an earlier
// session does not sign the next one out.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/contacts/contacts_area.h"
#include "app/tests/chat_app_fixture.h"
#include "controllers/Auth/contacts.h"
#include "internal/core/clock.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::app {
namespace {

using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::reply;
using tv::testing::ScriptedResponse;

constexpr std::string_view kOneContact = R"([{"user_id":1,"first_name":"Old"}])";

// A session as the area sees it, with a hook at each read so a test can
// change the session at that exact moment. A change is what a sign-out or
// a sign-in does: the generation moves, then the caches are reset.
class SessionSwitch : public ::testing::Test {
 protected:
  HttpsServer server;
  std::shared_ptr<net::Client> client =
      std::make_shared<net::Client>(tv::testing::trustingClient(server));
  Emitter emitter;
  std::atomic<std::uint64_t> generation{1};
  std::function<void()> afterToken;
  // Called with the value the comparison read, before it is returned.
  std::function<void()> afterComparisonRead;
  int generationReads = 0;

  AreaServices services{emitter,
                        real_clock(),
                        [this] {
                          std::string token = "token-of-generation-" + std::to_string(generation.load());
                          if (afterToken) afterToken();
                          return token;
                        },
                        [this] {
                          const std::uint64_t g = generation.load();
                          if (++generationReads == 2 && afterComparisonRead) afterComparisonRead();
                          return g;
                        },
                        [] { return std::int64_t{0}; },
                        [] { return Context::background(); },
                        [](std::string, std::function<void(const Context&)>) { return false; },
                        [this](rows::BaseURL) { return server.url("/"); },
                        [this](rows::ClientKind) { return client; },
                        {}, {}, {}, {}};
  Contacts area{services, Contacts::Links{nullptr, nullptr}};

  void SetUp() override { auth::ResetContacts(); }
  void TearDown() override { auth::ResetContacts(); }

  void changeSession() {
    ++generation;
    auth::ResetContacts();
  }

  // The list reaches the caller; whether it reached the cache is returned.
  bool listCached() {
    server.enqueue(reply(200, std::string(kOneContact)));
    auto list = area.GetContacts({});
    EXPECT_TRUE(list && list->size() == 1);
    return auth::FindCachedContact(1).has_value();
  }
};

TEST_F(SessionSwitch, AnUnchangedSessionStoresTheList) { EXPECT_TRUE(listCached()); }

TEST_F(SessionSwitch, AChangeBetweenTheReadsIsNotStored) {
  afterToken = [this] { changeSession(); };
  EXPECT_FALSE(listCached());
}

TEST_F(SessionSwitch, AChangeDuringTheRequestIsNotStored) {
  server.set_handler([this](const RecordedRequest&) {
    changeSession();
    return reply(200, std::string(kOneContact));
  });
  auto list = area.GetContacts({});
  ASSERT_TRUE(list);
  EXPECT_FALSE(auth::FindCachedContact(1));
}

TEST_F(SessionSwitch, AChangeRightAfterTheComparisonIsNotStored) {
  afterComparisonRead = [this] { changeSession(); };
  EXPECT_FALSE(listCached());
}

TEST_F(SessionSwitch, AnAddThatAResetOvertookIsNotStored) {
  server.set_handler([this](const RecordedRequest&) {
    changeSession();
    return reply(200, R"({"user_id":5})");
  });
  rows::Outcome r = area.AddContactByTromUUID("abc");
  EXPECT_EQ(r.status, 200);
  auth::Contact added;
  ASSERT_FALSE(auth::ReadContact(r.response, added));
  EXPECT_EQ(added.UserID, 5);
  EXPECT_FALSE(auth::FindCachedContact(5));
}

// --- the same through App, its session and its threads ---------------------

// A second token the access-token source takes as valid.
constexpr std::string_view kOtherToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InYifQ.c2ln";

class ContactSessions : public testing::ChatAppFixture {
 protected:
  void SetUp() override {
    ChatAppFixture::SetUp();
    auth::ResetContacts();
    ASSERT_FALSE(app->session().setAuthenticatedSession(testing::kChatToken, "refresh-a").err);
  }
  void TearDown() override { auth::ResetContacts(); }

  // Answers the next request only once `release` is fulfilled.
  std::promise<ScriptedResponse> release;
  void holdNextAnswer() {
    auto answer = release.get_future().share();
    server.set_handler([answer](const RecordedRequest&) { return answer.get(); });
  }
  std::string accessToken() { return app->session().authSnapshot().accessToken; }
};

TEST_F(ContactSessions, ASignOutDuringTheListLeavesTheCacheEmpty) {
  holdNextAnswer();
  auto result = std::async(std::launch::async, [this] { return call("GetContacts", {}); });
  ASSERT_TRUE(server.wait_for_requests(1));
  app->session().clearLocalAuthStateForGeneration("test_sign_out", "", std::nullopt);
  release.set_value(reply(200, std::string(kOneContact)));
  platform::CallResult r = result.get();
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.value.find(R"("first_name":"Old")"), std::string::npos) << r.value;
  EXPECT_FALSE(auth::FindCachedContact(1));
}

TEST_F(ContactSessions, ALate401OfAnEarlierSessionLeavesTheNewerOneSignedIn) {
  holdNextAnswer();
  auto result = std::async(std::launch::async, [this] { return call("AddContactByTromUUID", {R"("abc")"}); });
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_FALSE(app->session().setAuthenticatedSession(kOtherToken, "refresh-b").err);
  release.set_value(reply(401, R"({"error":"expired"})"));
  platform::CallResult r = result.get();
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.value.find(R"("status_code":401,"error":"expired")"), std::string::npos) << r.value;
  EXPECT_EQ(accessToken(), kOtherToken);
}

TEST_F(ContactSessions, A401OfTheCurrentSessionSignsItOut) {
  server.enqueue(reply(401));
  platform::CallResult r = call("AddContactByTromUUID", {R"("abc")"});
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.value.find(R"("status_code":401,"error":"add contact failed: status 401")"), std::string::npos)
      << r.value;
  EXPECT_EQ(accessToken(), "");
}

// Lists race sign-ins and sign-outs; once the last sign-out is done and the
// lists have answered, nothing of any session is left in the cache.
TEST_F(ContactSessions, ListsRacingSessionChangesLeaveNothingBehind) {
  server.set_handler([](const RecordedRequest&) { return reply(200, std::string(kOneContact)); });
  std::atomic<bool> stop{false};
  std::thread lists([&] {
    while (!stop) call("GetContacts", {});
  });
  for (int i = 0; i < 20; ++i) {
    app->session().clearLocalAuthStateForGeneration("race", "", std::nullopt);
    ASSERT_FALSE(app->session().setAuthenticatedSession(i % 2 ? kOtherToken : testing::kChatToken, "r").err);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  app->session().clearLocalAuthStateForGeneration("race_end", "", std::nullopt);
  stop = true;
  lists.join();
  EXPECT_FALSE(auth::FindCachedContact(1));
}

}  // namespace
}  // namespace tv::app
