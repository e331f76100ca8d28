// The notification cable against a real ActionCable server (Debian's
// ruby-actioncable on puma, loopback, the test PKI): the stream, live and
// transient mark commands, the transaction channel's queries, refusals,
// and one reconnect after a server restart. One server serves the whole
// program and is restarted once, by the last test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/notifications/tests/cable_rig.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/json/value.h"
#include "tests/support/cable_server.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using testing::CableRig;
using testing::cableJWT;
using tv::testing::CableServer;

// The event's text payload: the frame's raw text.
json::Value frameOf(const std::string& payload) {
  json::Value text;
  EXPECT_FALSE(json::decode(payload, text)) << payload;
  json::Value frame;
  EXPECT_FALSE(json::decode(text.as_string().value_or(""), frame)) << payload;
  return frame;
}

std::string messageOf(const std::string& payload) {
  const json::Value frame = frameOf(payload);
  const json::Value* m = frame.get("message");
  return m != nullptr ? json::to_json(*m).value_or("") : "";
}

class NotificationCableActionCable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new CableServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "server log:\n%s\n", server_->log().c_str());
  }

  // A signed-in rig whose token the server accepts.
  std::unique_ptr<CableRig> signedIn(const std::string& subject, bool refuseSubscriptions = false) {
    const std::string token = cableJWT(subject);
    server_->allow(token, refuseSubscriptions);
    return std::make_unique<CableRig>(server_->url(), token);
  }

  static CableServer* server_;
};

CableServer* NotificationCableActionCable::server_ = nullptr;

TEST_F(NotificationCableActionCable, StreamDeliversRawFramesAndMarksTravelOnTheLiveConnection) {
  auto rig = signedIn("stream");
  ASSERT_TRUE(rig->call("ConnectToNotificationsWS").ok);
  ASSERT_TRUE(rig->waitPayloads("new_notifications", 1));
  ASSERT_TRUE(rig->waitLog("[notif-cable] action sent channel=notifications"));
  EXPECT_TRUE(rig->live());
  // The server's welcome (and any ping) is parsed and passed over.
  EXPECT_EQ(rig->logCount("frame parsed type=welcome"), 1);
  EXPECT_EQ(rig->logCount("rows=3 payload_keys=[message]"), 1);
  const json::Value first = frameOf(rig->payloads("new_notifications")[0]);
  EXPECT_NE(first["identifier"].as_string().value_or("").find("NotificationSocketChannel"), std::string::npos);
  EXPECT_EQ(messageOf(rig->payloads("new_notifications")[0]), R"({"message":[{"id":1},{"id":2},{"id":3}]})");

  // Marks on the live connection: the id as a number, a hostile id as a
  // text that leaves the action alone, and the mark of every notification.
  struct Case {
    std::string_view op;
    std::string arg;
    std::string_view marked;  // what the server's channel received
  } const cases[] = {
      {"MarkNotificationAsRead", R"("42")", R"({"action":"mark_as_interacted","marked":42})"},
      {"MarkNotificationAsRead", R"("1,\"action\":\"get_pub_credentials\"")",
       R"({"action":"mark_as_interacted","marked":"1,\"action\":\"get_pub_credentials\""})"},
      {"MarkAllNotificationsAsRead", "", R"({"action":"mark_as_interacted","marked":false})"},
  };
  std::size_t delivered = 1;
  for (const Case& c : cases) {
    platform::CallArgs args;
    if (!c.arg.empty()) args.push_back(c.arg);
    ASSERT_TRUE(rig->call(c.op, args).ok) << c.op;
    ASSERT_TRUE(rig->waitPayloads("new_notifications", ++delivered)) << c.arg;
    EXPECT_EQ(messageOf(rig->payloads("new_notifications").back()), c.marked) << c.arg;
  }
  EXPECT_EQ(rig->logCount("[notif-cable] live action sent"), 3);
  EXPECT_EQ(rig->logCount("live action skipped"), 0);
  EXPECT_EQ(server_->count("cable accepted bearer=" + cableJWT("stream")), 1) << "one connection for everything";
  EXPECT_EQ(server_->count("pk_test_cable"), 0);
  EXPECT_TRUE(rig->payloads("ws_data").empty());
  // The token never reaches the log, not even inside the identifier.
  for (const std::string& line : rig->log.lines()) EXPECT_EQ(line.find(cableJWT("stream")), std::string::npos) << line;
}

TEST_F(NotificationCableActionCable, MarkWithoutLiveConnectionOpensATransientOne) {
  auto rig = signedIn("transient");
  ASSERT_TRUE(rig->call("MarkAllNotificationsAsRead").ok);
  EXPECT_EQ(rig->logCount("[notif-cable] live action skipped reason=no_live_conn"), 1);
  // A transient connection of the notification channel: "ws_data" first,
  // then "new_notifications", for the same frame.
  ASSERT_TRUE(rig->waitPayloads("new_notifications", 1));
  ASSERT_EQ(rig->payloads("ws_data").size(), 1u);
  EXPECT_EQ(rig->payloads("ws_data")[0], rig->payloads("new_notifications")[0]);
  EXPECT_EQ(messageOf(rig->payloads("new_notifications")[0]), R"({"action":"mark_as_interacted","marked":false})");
  EXPECT_FALSE(rig->live()) << "a transient connection is never published";
}

TEST_F(NotificationCableActionCable, QueriesAnswerAsWsData) {
  struct Case {
    std::string_view op;
    std::string_view answer;
  } const cases[] = {
      {"GetCredentials", R"({"pub_key":"pk_test_cable"})"},
      {"GetSubscriptionStatus", R"({"status":"active"})"},
  };
  for (const Case& c : cases) {
    auto rig = signedIn(std::string("queries-") + std::string(c.op));
    ASSERT_TRUE(rig->call(c.op).ok);
    ASSERT_TRUE(rig->waitPayloads("ws_data", 1)) << c.op;
    const std::string payload = rig->payloads("ws_data")[0];
    EXPECT_NE(frameOf(payload)["identifier"].as_string().value_or("").find("TransactionChannel"), std::string::npos);
    EXPECT_EQ(messageOf(payload), c.answer) << c.op;
    EXPECT_TRUE(rig->payloads("new_notifications").empty());
  }
}

TEST_F(NotificationCableActionCable, RefusalsAreOnlyLogged) {
  {
    // A refused subscription: the notification channel's rejection has no
    // message; the connection stays open and is never published.
    auto rig = signedIn("refused-subscription", true);
    ASSERT_TRUE(rig->call("ConnectToNotificationsWS").ok);
    ASSERT_TRUE(rig->waitLog("[notif-cable] notification frame missing message body"));
    EXPECT_TRUE(rig->payloads("new_notifications").empty());
    EXPECT_FALSE(rig->live());
    EXPECT_EQ(rig->logCount("Subscription confirmed"), 0);
  }
  {
    // A bearer the server does not know: the connection is refused and
    // nothing reaches the front end.
    CableRig rig(server_->url(), cableJWT("unknown"));
    const int refusedBefore = server_->count("cable refused connection");
    ASSERT_TRUE(rig.call("GetCredentials").ok);
    ASSERT_TRUE(server_->wait_for("cable refused connection", refusedBefore + 1));
    ASSERT_TRUE(rig.waitLog("🛑 WebSocket connection closed."));
    EXPECT_TRUE(rig.payloads("ws_data").empty());
    EXPECT_EQ(rig.logCount("Subscription confirmed"), 0);
  }
}

// Last: it restarts the program's server.
TEST_F(NotificationCableActionCable, ServerRestartGivesOneReconnect) {
  auto rig = signedIn("restart");
  const std::string accepted = "cable accepted bearer=" + cableJWT("restart");
  ASSERT_TRUE(rig->call("ConnectToNotificationsWS").ok);
  ASSERT_TRUE(rig->waitPayloads("new_notifications", 1));

  const auto restarted = std::chrono::steady_clock::now();
  server_->restart();
  ASSERT_TRUE(rig->waitPayloads("new_notifications", 2)) << "no delivery after the restart";
  EXPECT_GE(std::chrono::steady_clock::now() - restarted, 1500ms);
  EXPECT_EQ(rig->logCount("[notif-cable] reconnect scheduled reason=read_failed"), 1);
  EXPECT_EQ(rig->logCount("delay_ms=1500"), 1);
  EXPECT_EQ(rig->logCount("[notif-cable] reconnecting reason=read_failed"), 1);
  // The reconnect took the token again and built a new identifier with it.
  EXPECT_EQ(rig->logCount("[notif-cable] connect requested"), 2);
  EXPECT_EQ(server_->count(accepted), 2);
  ASSERT_TRUE(rig->waitLog("[notif-cable] action sent channel=notifications", 2));
  EXPECT_TRUE(rig->live());
}

}  // namespace
}  // namespace tv::app
