// The notification cable's races, against the scripted WSS server on a fake
// clock: sign-outs against live, unconfirmed and transient connections,
// superseded connects and their late confirmations, a lost connection's
// reconnect, and quitting while a peer stops reading or an upgrade hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/notifications/cable_protocol.h"
#include "app/notifications/tests/cable_rig.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "tests/support/wss_server.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using testing::CableRig;
using testing::cableJWT;
using testing::eventually;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

const std::string kToken = cableJWT("race");
const std::string kNotificationID = cable::notificationIdentifier(kToken);
const std::string kTransactionID = cable::transactionIdentifier(kToken);

std::string frameText(std::string_view identifier, std::string_view rest) {
  std::string out = R"({"identifier":)";
  json::append_quoted(out, identifier);
  return out + std::string(rest) + "}";
}
std::string confirmation(std::string_view identifier) {
  return frameText(identifier, R"(,"type":"confirm_subscription")");
}
std::string notification(std::string_view identifier) {
  return frameText(identifier, R"(,"message":{"message":[{"id":9}]})");
}

// Text frames the client wrote on a server session.
std::size_t textFrames(const std::vector<WsFrameRecord>& frames) {
  std::size_t n = 0;
  for (const auto& f : frames) n += f.kind == WsFrameKind::text ? 1 : 0;
  return n;
}

struct Rig {
  explicit Rig(WssServer::Options options = {}) : server(options), cable(server.url("/cable"), kToken, &clock) {}
  // Waits for session `s` to have received `n` text frames.
  bool waitWritten(int s, std::size_t n) {
    return server.wait_frames([n](const auto& f) { return textFrames(f) >= n; }, 20s, s);
  }
  // A connect whose connection is live: subscribed, confirmed, action sent.
  // Returns the server's session of it.
  int goLive() {
    const std::size_t before = server.upgraded_sessions().size();
    EXPECT_TRUE(cable.call("ConnectToNotificationsWS").ok);
    EXPECT_TRUE(server.wait_upgrades(before + 1, 20s));
    const int session = server.upgraded_sessions().back();
    EXPECT_TRUE(waitWritten(session, 1)) << "no subscribe";
    server.send_text(confirmation(kNotificationID), session);
    EXPECT_TRUE(waitWritten(session, 2)) << "no action";
    EXPECT_TRUE(eventually([&] { return cable.live(); }));
    return session;
  }

  FakeClock clock;
  WssServer server;
  CableRig cable;
};

TEST(NotificationCableRace, SignOutLetsNoOldFrameThroughAndSchedulesNothing) {
  enum class Stage { live, awaitingConfirmation, transient };
  for (Stage stage : {Stage::live, Stage::awaitingConfirmation, Stage::transient}) {
    SCOPED_TRACE(static_cast<int>(stage));
    Rig r;
    const bool transient = stage == Stage::transient;
    const std::string identifier = transient ? kTransactionID : kNotificationID;
    int session = 0;
    if (stage == Stage::live) {
      session = r.goLive();
    } else {
      ASSERT_TRUE(r.cable.call(transient ? "GetCredentials" : "ConnectToNotificationsWS").ok);
      ASSERT_TRUE(r.server.wait_upgrades(1, 20s));
      session = r.server.upgraded_sessions().back();
      ASSERT_TRUE(r.waitWritten(session, 1));
      if (transient) {
        r.server.send_text(confirmation(identifier), session);
        ASSERT_TRUE(r.waitWritten(session, 2));
      }
    }
    r.cable.signOut();
    EXPECT_FALSE(r.cable.live());
    // The old user's server speaks after the sign-out: nothing of it is
    // handled, published or delivered.
    r.server.send_text(confirmation(identifier), session);
    r.server.send_text(notification(identifier), session);
    ASSERT_TRUE(r.cable.waitLog("🛑 WebSocket connection closed."));
    ASSERT_TRUE(r.server.wait_ended(20s, session));
    EXPECT_FALSE(r.cable.live());
    EXPECT_TRUE(r.cable.payloads("new_notifications").empty());
    EXPECT_TRUE(r.cable.payloads("ws_data").empty());
    EXPECT_EQ(r.cable.logCount("reconnect scheduled"), 0);
    EXPECT_EQ(r.cable.logCount("reconnect skipped"), 0);
    EXPECT_EQ(r.server.frames(session).size(), stage == Stage::awaitingConfirmation ? 1u : 2u)
        << "no action after it";
  }
}

TEST(NotificationCableRace, SecondConnectLeavesOneLiveConnectionDespiteALateConfirmation) {
  Rig r;
  ASSERT_TRUE(r.cable.call("ConnectToNotificationsWS").ok);
  ASSERT_TRUE(r.cable.call("ConnectToNotificationsWS").ok);
  EXPECT_EQ(r.cable.logCount("[notif-cable] canceling previous live notification connection"), 1);
  ASSERT_TRUE(r.server.wait_upgrades(2, 20s));
  const std::vector<int> sessions = r.server.upgraded_sessions();
  ASSERT_TRUE(r.waitWritten(sessions[0], 1));
  ASSERT_TRUE(r.waitWritten(sessions[1], 1));
  // Which upgrade belongs to which attempt is the dials' race, and both
  // subscribed with the same identifier: both are confirmed, the later
  // upgrade's first. The superseded connection publishes nothing, whether
  // its confirmation is late or not, and ends.
  r.server.send_text(confirmation(kNotificationID), sessions[1]);
  r.server.send_text(confirmation(kNotificationID), sessions[0]);
  ASSERT_TRUE(eventually([&] { return r.server.live() == 1; })) << "the superseded connection stays open";
  ASSERT_TRUE(eventually([&] { return r.cable.live(); }));
  // The survivor carries a live mark.
  const int survivor = r.server.wait_ended(0ms, sessions[0]) ? sessions[1] : sessions[0];
  // Its confirmation's own action may reach the server after the cable
  // reports live: count from after it, so the mark is the frame looked at.
  ASSERT_TRUE(r.waitWritten(survivor, 2)) << "no action";
  const std::size_t before = textFrames(r.server.frames(survivor));
  ASSERT_TRUE(r.cable.call("MarkNotificationAsRead", {R"("42")"}).ok);
  ASSERT_TRUE(r.waitWritten(survivor, before + 1));
  EXPECT_EQ(r.server.frames(survivor).back().data,
            cable::messageCommand(kNotificationID, R"({"action":"mark_as_interacted","id":42})"));
  EXPECT_EQ(r.cable.logCount("[notif-cable] live action sent"), 1);
  EXPECT_EQ(r.cable.logCount("reconnect scheduled"), 0);
}

TEST(NotificationCableRace, LostConnectionReconnectsOnceAfterTheDelayUnlessSignedOut) {
  for (bool signOutWhileWaiting : {false, true}) {
    SCOPED_TRACE(signOutWhileWaiting);
    Rig r;
    r.server.drop(r.goLive());
    ASSERT_TRUE(r.cable.waitLog("[notif-cable] reconnect scheduled reason=read_failed"));
    // The watchdog's sleep and the timer's.
    r.clock.wait_for_sleepers(2);
    if (signOutWhileWaiting) r.cable.signOut();
    r.clock.advance(kCableReconnectDelay);
    if (signOutWhileWaiting) {
      ASSERT_TRUE(r.cable.waitLog("[notif-cable] reconnect aborted reason=read_failed"));
      EXPECT_EQ(r.server.accepted(), 1u);
    } else {
      ASSERT_TRUE(r.cable.waitLog("[notif-cable] reconnecting reason=read_failed"));
      ASSERT_TRUE(r.server.wait_upgrades(2, 20s));
      ASSERT_TRUE(r.waitWritten(r.server.upgraded_sessions().back(), 1));
    }
    EXPECT_EQ(r.cable.logCount("reconnect scheduled"), 1);
  }
}

TEST(NotificationCableRace, APeerThatStopsReadingDoesNotHoldShutdown) {
  WssServer::Options o;
  o.read_frames = false;
  Rig r(o);
  // The server reads nothing, so the client's log tells how far it got.
  ASSERT_TRUE(r.cable.call("ConnectToNotificationsWS").ok);
  ASSERT_TRUE(r.cable.waitLog("[notif-cable] subscribe sent"));
  r.server.send_text(confirmation(kNotificationID));
  ASSERT_TRUE(r.cable.waitLog("[notif-cable] action sent"));
  ASSERT_TRUE(r.cable.live());
  // A mark far larger than the socket buffers: its write waits for a peer
  // that never reads.
  const std::string id(16u << 20, 'x');
  auto marking = std::async(std::launch::async, [&] { r.cable.app->notifications().MarkNotificationAsRead(id); });
  ASSERT_TRUE(r.cable.waitLog("[notif-cable] mark-read queued"));
  auto quitting = std::async(std::launch::async, [&] { r.cable.app->shutdown(); });
  ASSERT_EQ(quitting.wait_for(30s), std::future_status::ready) << "shutdown waits for the peer";
  ASSERT_EQ(marking.wait_for(30s), std::future_status::ready) << "the write outlived shutdown";
  EXPECT_EQ(r.cable.logCount("reconnect scheduled"), 0);
}

TEST(NotificationCableRace, AStalledDialEndsAtShutdownNotAtSignOut) {
  Rig r;
  r.server.hold_upgrades();
  ASSERT_TRUE(r.cable.call("ConnectToNotificationsWS").ok);
  ASSERT_TRUE(r.server.wait_requests(1, 20s));
  r.cable.signOut();
  // The sign-out left the dial alone: once answered it completes, and the
  // connection, which speaks for the previous user, is given up unused.
  r.server.release_upgrades();
  ASSERT_TRUE(r.server.wait_upgrades(1, 20s));
  ASSERT_TRUE(r.cable.waitLog("[notif-cable] session changed; connection abandoned"));
  EXPECT_EQ(r.cable.logCount("Dial error"), 0);
  EXPECT_TRUE(r.server.frames(r.server.upgraded_sessions().back()).empty()) << "nothing was sent on it";

  // Quitting ends a dial that hangs, long before the handshake limit.
  r.cable.signIn(kToken);
  r.server.hold_upgrades();
  ASSERT_TRUE(r.cable.call("ConnectToNotificationsWS").ok);
  ASSERT_TRUE(r.server.wait_requests(2, 20s));
  auto quitting = std::async(std::launch::async, [&] { r.cable.app->shutdown(); });
  ASSERT_EQ(quitting.wait_for(30s), std::future_status::ready) << "shutdown waited for the dial";
  EXPECT_EQ(r.cable.logCount("❌ Dial error"), 1);
  EXPECT_EQ(r.cable.logCount("reconnect scheduled"), 0);
  r.server.release_upgrades();
}

}  // namespace
}  // namespace tv::app
