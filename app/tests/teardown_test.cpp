// The session teardown: every per-user transport stops, in order, before
// every per-user cache is emptied; the frame in hand is waited for; running
// it twice is harmless. Also the realtime socket's seams that the teardown's
// neighbours fill: identity parameters, unread counts after authentication.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/channel_chat_payloads.h"
#include "app/direct_messages/direct_messages.h"
#include "app/employee/tests/employee_access_test_access.h"
#include "app/tests/outbound_fixture.h"
#include "app/account_security/identification_qr_cache.h"
#include "app/meeting_chat/meeting_chat.h"
#include "app/notifications/notifications.h"
#include "app/voice/voice_state.h"
#include "controllers/chat/oto.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

// Fills every per-user cache and transport slot the teardown knows, and
// records the order in which the transports' cancel functions run.
struct Filled {
  // Guards order, since the cancel functions record through note from whichever thread runs the
  // teardown.
  std::mutex mu;
  std::vector<std::string> order;
  // Set by the cable-send cancel function: whether the realtime socket was already gone when it
  // ran.
  bool realtimeGoneBeforeCable = false;
  void note(std::string s) {
    std::lock_guard l(mu);
    order.push_back(std::move(s));
  }
};

// Puts a value in each per-user cache and a recording cancel function in each transport slot, so
// that expectEverythingEmpty can tell a reset from a cache that was never filled. The checks
// inside confirm that each fill took effect.
void fillEverything(OutboundApp& t, Filled& f) {
  App& a = *t.app;
  EmployeeAccessTestAccess::setCancel(a.employeeAccess(), [&f] { f.note("employee"); });
  {
    Notifications& n = a.notifications();
    std::lock_guard l(n.mu);
    // Set under the notifications' own lock; the cancel function itself runs later, during the
    // teardown.
    n.cancelWS = [&f, &a] {
      f.realtimeGoneBeforeCable = a.onlineRealtime().getOnlineWS() == nullptr;  // runs outside the lock
      f.note("cable-send");
    };
    n.notificationCancelWS = [&f] { f.note("cable-listen"); };
    // A non-empty session ID, so that its reset to "" shows.
    n.notificationSessionID = "cable-session";
  }
  {
    MeetingChat& m = a.meetingChat();
    std::lock_guard l(m.meetingChatMu);
    m.meetingChatCancel = [&f] { f.note("meeting"); };
    m.meetingChatMeeting = "m1";
    // One meeting with one frame; after the teardown the map must still exist, only empty.
    m.meetingChatHistory = std::make_unique<std::map<std::string, MeetingChat::Frames>>();
    (*m.meetingChatHistory)["m1"].frames = {"hello"};
  }
  ChannelChat& chat = a.channelChat();
  EXPECT_EQ(chat.JoinChannelChat("7", "42"), "");
  // Each of these leaves an entry that the later checks expect gone: the history request, the pin
  // cursor and the unread cache.
  chat.rememberHistoryRequest("7", "42", "req-1");
  chat.updateChannelPinCursor("7", "42", "t", "m", true, "older");
  chat.setChannelUnreadCache(json::Value::object({{"type", "CHANNEL_UNREAD_COUNTS"}, {"channels", json::Value::array()}}));
  // Preference 4 without message suppression, unlike the defaults checked after the teardown:
  // preference 1 with both messages and call ringing suppressed.
  a.presence().update(json::Value::object({{"preference", 4}, {"dnd_suppress_message_notifications", false}}));
  chat.recordVoiceLeaveIntent("7", "42", "ui");
  // The first call is not skipped and is remembered; the same call after the teardown must again
  // not be skipped, which shows the memory was emptied.
  EXPECT_FALSE(chat.shouldSkipChannelOp("FETCH_CHANNEL_PINS", "7", "42", std::chrono::seconds(1), {"50", "", ""}));
  chat.setGuildVoiceState("7", nullptr);
  {
    Notifications& n = a.notifications();
    std::unique_lock l(n.notificationMetaMu);
    n.notificationGuildNames["7"] = "Guild";
    n.notificationChannelNames["7"]["42"] = "general";
  }
  a.notifications().setDMNotificationSnapshot(
      json::Value::object({{"type", "chat_notification"}, {"total_unread", 3}}));
  a.identificationQRCache().storeIdentificationQR("k", "dark", "light");
  {
    // The signed-in user sits in a voice channel of a followed guild.
    json::Value joined = json::Value::object({{"type", "GUILD_JOINED"}, {"guild_id", "7"}});
    // Joining guild 7, then a voice state for the signed-in user in channel 42, gives an active,
    // connected voice session.
    a.voiceState().HandleEvent("GUILD_JOINED", joined);
    json::Value state = json::Value::object(
        {{"type", "USER_VOICE_STATE"},
         {"guild_id", "7"},
         {"data", json::Value::object({{"user_id", a.session().signedInUserID()}, {"voice_channel_id_str", "42"}})}});
    a.voiceState().HandleEvent("USER_VOICE_STATE", state);
    EXPECT_TRUE(a.voiceState().GetActiveVoiceSession().Connected);
  }
  a.directMessages().setOpenConversation(42);
  chat::ReceivedWSMessage present;
  present.Type = "online_contacts";
  present.Users = std::vector<std::string>{"5"};
  // An online_contacts frame listing user 5 fills the online list.
  a.directMessages().handleOTOWsMsgs(Context::background(), present);
  EXPECT_EQ(a.directMessages().onlineContactIDs(), std::vector<std::int64_t>{5});
}

// Checks each cache and slot that fillEverything touched, plus the realtime socket, the
// notifications connection and the meeting socket, which the filling never sets.
void expectEverythingEmpty(OutboundApp& t) {
  App& a = *t.app;
  EXPECT_EQ(a.onlineRealtime().getOnlineWS(), nullptr);
  EXPECT_FALSE(a.onlineRealtime().isOnlineWSConnecting());
  EXPECT_FALSE(EmployeeAccessTestAccess::hasCancel(a.employeeAccess()));
  {
    Notifications& n = a.notifications();
    std::lock_guard l(n.mu);
    EXPECT_FALSE(n.cancelWS);
    EXPECT_FALSE(n.notificationCancelWS);
    EXPECT_EQ(n.notificationSessionID, "");
    EXPECT_EQ(n.notificationConn, nullptr);
  }
  {
    MeetingChat& m = a.meetingChat();
    std::lock_guard l(m.meetingChatMu);
    EXPECT_FALSE(m.meetingChatCancel);
    EXPECT_EQ(m.meetingChatWS, nullptr);
    EXPECT_EQ(m.meetingChatMeeting, "");
    ASSERT_TRUE(m.meetingChatHistory);
    EXPECT_TRUE(m.meetingChatHistory->empty());
  }
  ChannelChat& chat = a.channelChat();
  EXPECT_TRUE(chat.joinedChannels().empty());
  EXPECT_EQ(chat.takeChannelHistoryRequest("7", "42"), "");
  EXPECT_EQ(chat.getChannelPinCursor("7", "42"), channelPinCursor{});
  EXPECT_TRUE(chat.getChannelUnreadCache().is_null());
  EXPECT_EQ(a.presence().preference(), 1);
  EXPECT_TRUE(a.presence().suppressesMessages());
  EXPECT_TRUE(a.presence().suppressesCallRinging());
  EXPECT_FALSE(chat.consumeVoiceLeaveIntent("7", "42", std::chrono::hours(1)).matched);
  EXPECT_FALSE(chat.shouldSkipChannelOp("FETCH_CHANNEL_PINS", "7", "42", std::chrono::seconds(1), {"50", "", ""}))
      << "the repeat memory was emptied";
  EXPECT_EQ(chat.guildVoiceStateCount(), 0u);
  {
    Notifications& n = a.notifications();
    std::shared_lock l(n.notificationMetaMu);
    EXPECT_TRUE(n.notificationGuildNames.empty());
    EXPECT_TRUE(n.notificationChannelNames.empty());
    EXPECT_TRUE(n.notificationGuildUsers.empty());
  }
  {
    // The DM unread snapshot is reset to a default that still has total_unread, at 0, rather than
    // to null.
    const json::Value unread = a.notifications().dmNotificationSnapshotCopy();
    const json::Value* total = unread.get("total_unread");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->as_int64(), std::optional<std::int64_t>(0)) << "the unread snapshot is back to its default";
  }
  {
    IdentificationQRCache::Pair left;
    EXPECT_FALSE(a.identificationQRCache().cachedIdentificationQR("k", left));
  }
  EXPECT_TRUE(a.voiceState().ReplayOps().empty());
  EXPECT_FALSE(a.voiceState().GetActiveVoiceSession().Connected);
  EXPECT_TRUE(a.voiceState().GetAllGuildVoiceStates().empty());
  EXPECT_TRUE(a.directMessages().onlineContactIDs().empty());
}

TEST(SessionTeardown, SignOutStopsEveryTransportThenEmptiesEveryCache) {
  OutboundApp t;
  t.signIn();
  Filled f;
  fillEverything(t, f);
  text::LogCapture log;
  // Signing out with manual_logout runs the whole teardown.
  t.app->session().clearLocalAuthStateForGeneration("manual_logout", "auth_logged_out");
  EXPECT_TRUE(t.server.wait_ended()) << "the realtime socket was closed";
  // The cancel functions ran once each in this order, and the realtime socket was closed before
  // the cable's.
  EXPECT_EQ(f.order, (std::vector<std::string>{"employee", "cable-send", "cable-listen", "meeting"}));
  EXPECT_TRUE(f.realtimeGoneBeforeCable) << "the realtime socket stops before the cable";
  expectEverythingEmpty(t);
  auto lines = log.lines();
  // Index of the first log line that contains the text, or -1 if none does.
  auto at = [&](std::string_view needle) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(needle) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  const long stopped = at("session transports stopped reason=manual_logout");
  const long reset = at("user session caches reset reason=manual_logout");
  ASSERT_GE(stopped, 0);
  ASSERT_GE(reset, 0);
  // The transports are stopped before the caches are reset.
  EXPECT_LT(stopped, reset);
  // Nothing reconnects for the signed-out user.
  t.app->onlineRealtime().startOnlineWSConnect("after_sign_out");
  // After sign-out a connect request neither opens a socket nor starts dialling.
  EXPECT_EQ(t.app->onlineRealtime().getOnlineWS(), nullptr);
  EXPECT_FALSE(t.app->onlineRealtime().isOnlineWSConnecting());
}

TEST(SessionTeardown, TwiceInARowIsHarmless) {
  OutboundApp t;
  t.signIn();
  Filled f;
  fillEverything(t, f);
  text::LogCapture log;
  for (int i = 0; i < 2; ++i) {
    // The reason is given with blanks around it and is logged trimmed.
    t.app->stopUserSessionConnections(" again ");
    t.app->resetUserSessionCaches(" again ");
  }
  expectEverythingEmpty(t);
  // The slots were emptied by the first round, so the second round calls no cancel function, yet
  // both rounds log.
  EXPECT_EQ(f.order.size(), 4u) << "each cancel function ran once";
  EXPECT_EQ(countLines(log, "session transports stopped reason=again"), 2);
  EXPECT_EQ(countLines(log, "user session caches reset reason=again"), 2);
}

// A fresh app that never signed in: both steps still log and leave every cache at its empty
// default.
TEST(SessionTeardown, WithNothingOpenOnlyEmptiesTheCaches) {
  OutboundApp t;
  text::LogCapture log;
  t.app->stopUserSessionConnections("x");
  t.app->resetUserSessionCaches("x");
  EXPECT_TRUE(log.contains("session transports stopped reason=x"));
  EXPECT_TRUE(log.contains("user session caches reset reason=x"));
  expectEverythingEmpty(t);
}

TEST(SessionTeardown, WaitsForTheFrameInHand) {
  OutboundApp t;
  t.signIn();
  // A frame being dispatched holds the frame lock shared, as the read loop
  // does around each dispatch.
  std::promise<void> holding;
  std::promise<void> release;
  std::atomic<bool> frameDone{false};
  // This thread holds the frame lock shared until it is released, as a dispatch in progress does.
  std::thread frame([&] {
    std::shared_lock l(t.app->onlineRealtime().frameLock());
    holding.set_value();
    release.get_future().wait();
    frameDone = true;
  });
  // The teardown starts only once the lock is held, so it cannot pass the barrier before the frame
  // takes the lock.
  holding.get_future().wait();
  auto teardown = std::async(std::launch::async, [&] {
    t.app->stopUserSessionConnections("barrier");
    // Reads frameDone right after the teardown returned, so true means the teardown waited for the
    // frame.
    return frameDone.load();
  });
  // The teardown has closed the socket and now waits at the barrier.
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.app->onlineRealtime().getOnlineWS() == nullptr; }));
  // Released only once the socket is gone, so the teardown is known to have got that far while the
  // frame still ran.
  release.set_value();
  EXPECT_TRUE(teardown.get()) << "returned before the frame in hand was done";
  frame.join();
}

// Unread counts cached before sign-in are emitted once to the desktop after the socket
// authenticates, and the connect request's target carries id_contract=2.
TEST(RealtimeSeams, IdentityParametersAndUnreadCountsAfterAuthentication) {
  OutboundApp t;
  t.app->channelChat().setChannelUnreadCache(json::Value::object({{"type", "CHANNEL_UNREAD_COUNTS"}, {"channels", json::Value::array()}}));
  t.signIn();
  ASSERT_TRUE(t.desktop.wait_for_events(3));
  auto requests = t.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("id_contract=2"), std::string::npos) << requests[0].target;
  ASSERT_TRUE(OutboundApp::waitFor([&] { return !t.eventsNamed("channel_chat_unread_counts").empty(); }));
  auto unread = t.eventsNamed("channel_chat_unread_counts");
  ASSERT_EQ(unread.size(), 1u);
  // Written with sorted keys.
  EXPECT_EQ(unread[0].payload.value_or(""), R"({"channels":[],"type":"CHANNEL_UNREAD_COUNTS"})");
}

// Dropping the connection from the server side is a read error on the realtime socket, which
// empties the guild voice cache and logs how many guilds it held.
TEST(RealtimeSeams, ReadErrorEmptiesTheGuildVoiceCache) {
  OutboundApp t;
  t.signIn();
  t.app->channelChat().setGuildVoiceState("7", nullptr);
  text::LogCapture log;
  t.server.drop();
  ASSERT_TRUE(log.wait_for("[voice-ws] cleared guild voice cache reason=ws_read_error guilds=1", 5s));
  EXPECT_EQ(t.app->channelChat().guildVoiceStateCount(), 0u);
}

}  // namespace
}  // namespace tv::app
