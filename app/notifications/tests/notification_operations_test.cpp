// The notification operations called by name, the chat context through the
// realtime routing, and inline replies against the loopback realtime server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "app/tests/notifying_app.h"
#include "app/tests/outbound_fixture.h"
#include "internal/text/log.h"
#include "platform/system/recording_notifier.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using testing::countLines;
using testing::NotifyingApp;
using testing::OutboundApp;
using testing::parseJSON;

constexpr std::string_view kDefaultSnapshot = R"({"total_unread":0,"type":"chat_notification","users":[]})";

// The loopback realtime server's App with the engine over a recording
// desktop notifier.
struct RepliesApp {
  explicit RepliesApp(bool withEngine = true) {
    if (!withEngine) return;
    engine = notifications::NewService(&notifier, {nullptr, "/nonexistent-tromvale-test",
                                                   "/nonexistent-tromvale-test/bin/tromvale"});
    out.app->notifications().setService(engine);
    engine->Initialize();
  }
  ~RepliesApp() { out.app->shutdown(); }

  // A reply typed into a notification: the desktop hands back the
  // notification's data map, which here carries the reply's action and
  // text as a native notifier with an input field would supply them.
  void reply(json::Value data, std::string text) {
    static int n = 0;
    const std::string id = "reply-test-" + std::to_string(++n);
    data.set("action_identifier", "TROMVALE_REPLY");
    data.set("reply_text", text);
    ASSERT_FALSE(engine->SendNativeNotification(id, "title", "body", "", data));
    ASSERT_TRUE(notifier.fire_reply(id, "TROMVALE_REPLY", text));
  }

  platform::RecordingNotifier notifier;  // outlives the engine
  OutboundApp out;
  std::shared_ptr<notifications::Service> engine;
};

TEST(NotificationOperations, SnapshotByNameIsACopyAndTheDefaultAfterSignOut) {
  RepliesApp r(false);
  EXPECT_EQ(r.out.call("GetDMNotificationSnapshot").value, kDefaultSnapshot);

  r.out.signInOnly(7);
  Notifications& n = r.out.app->notifications();
  n.setDMNotificationSnapshot(parseJSON(R"({"type":"chat_notification","total_unread":3,"users":[{"id":"9"}]})"));
  json::Value got = n.GetDMNotificationSnapshot();
  got.set("total_unread", 99);
  got.set("extra", true);
  EXPECT_EQ(r.out.call("GetDMNotificationSnapshot").value,
            R"({"total_unread":3,"type":"chat_notification","users":[{"id":"9"}]})");

  ASSERT_TRUE(r.out.app->session().Logout());
  EXPECT_EQ(r.out.call("GetDMNotificationSnapshot").value, kDefaultSnapshot);
}

TEST(NotificationOperations, NotifyAndInitializeNeedAnEngineAndNotifyLogsOnlyLengths) {
  {
    RepliesApp r(false);
    text::LogCapture log;
    platform::CallResult res = r.out.call("Notify", {R"("Hello")", R"("secret body")", R"("note")"});
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.value, "notification service is not configured");
    EXPECT_TRUE(log.contains("Notification title_bytes=5 body_bytes=11 note_bytes=4"));
    r.out.app->notifications().initialize();
    EXPECT_TRUE(log.contains("[chat-notify] initialize skipped: service=nil"));
  }
  RepliesApp r;
  text::LogCapture log;
  platform::CallResult res = r.out.call("Notify", {R"("")", R"("secret body")", R"("private note")"});
  EXPECT_TRUE(res.ok) << res.value;
  std::vector<platform::RecordingNotifier::Sent> sent = r.notifier.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].options.id.starts_with("manual:")) << sent[0].options.id;
  EXPECT_EQ(sent[0].options.title, "Tromvale");  // the engine names an untitled one
  EXPECT_EQ(sent[0].options.body, "secret body");
  EXPECT_NE(sent[0].options.data_json.find(R"("source":"manual")"), std::string::npos) << sent[0].options.data_json;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("secret body"), std::string::npos) << line;
    EXPECT_EQ(line.find("private note"), std::string::npos) << line;
  }
}

TEST(NotificationOperations, FocusAndClipboard) {
  RepliesApp r;
  // Unfocused, a notification of the chat on screen still shows natively.
  notifications::ChatMessage msg;
  msg.Scope = "dm";
  msg.PeerID = 42;
  EXPECT_FALSE(r.engine->ShouldSendNativeNotification(msg));
  EXPECT_TRUE(r.out.call("UpdateNotificationFocusState", {"false"}).ok);
  EXPECT_TRUE(r.engine->ShouldSendNativeNotification(msg));
  EXPECT_TRUE(r.out.call("UpdateNotificationFocusState", {"true"}).ok);
  EXPECT_FALSE(r.engine->ShouldSendNativeNotification(msg));

  EXPECT_TRUE(r.out.call("CopyToClipboard", {R"("copied text")"}).ok);
  ASSERT_TRUE(r.out.desktop.sync());
  EXPECT_EQ(r.out.desktop.clipboard().text(), "copied text");
}

// The chat on screen, seen through a direct message from peer 42 routed
// after it: the direct-message state raises "chat_message_notification"
// unless 42 is the live peer, and the focused engine raises its in-app toast
// unless 42's conversation is its active chat.
TEST(NotificationOperations, ChatContextTable) {
  struct Case {
    std::string name;
    std::string scope, peer;
    bool livePeerIs42;    // no "chat_message_notification"
    bool engineChatIs42;  // no "chat:new-message"
  };
  const std::vector<Case> cases = {
      {"dm with blanks and capitals", " DM ", "42", true, true},
      {"another scope records no live peer", "channel", "42", false, false},
      {"a peer text with trailing letters changes nothing", " DM ", "42x", true, true},
      {"a peer text with a leading zero changes nothing", "dm", "042", true, true},
      {"an empty peer records 0 and still reaches the engine", "dm", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyingApp a;
    // Start from 42's conversation on screen, then report the case.
    a.app().notifications().UpdateNotificationChatContext("dm", "42", "", "");
    a.app().notifications().UpdateNotificationChatContext(c.scope, c.peer, "", "");
    a.route(R"({"type":"chat_message","from":42,"to":1,"target_id":42,"data":{"message":{"uuid":"m1","content":"hi"}}})");
    std::vector<std::string> names = a.eventNames();
    auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    ASSERT_TRUE(has("chat_message"));
    EXPECT_EQ(has("chat_message_notification"), !c.livePeerIs42);
    EXPECT_EQ(has("chat:new-message"), !c.engineChatIs42);
  }
}

// The engine's chat sound is the App's, at most once per message within
// 1.5 s; its reason shows in the in-app toast's payload.
TEST(NotificationOperations, TheChatSoundThroughTheEngine) {
  auto toastSound = [](NotifyingApp& a, notifications::Service& engine, std::string scope, std::string id) {
    notifications::ChatMessage msg;
    msg.Scope = scope;
    msg.MessageID = id;
    msg.PeerID = 12;
    msg.ChatID = "12";
    msg.GuildID = "5";
    msg.ChannelID = "6";
    msg.Content = "hi";
    const std::size_t before = a.payloads("chat:new-message").size();
    engine.HandleIncomingMessage(msg, notifications::User{12, "Ann", ""});
    std::vector<json::Value> toasts = a.payloads("chat:new-message");
    return toasts.size() == before + 1 ? testing::member(toasts.back(), "sound_reason") : "<no toast>";
  };
  {
    NotifyingApp a;
    text::LogCapture log;
    EXPECT_EQ(toastSound(a, *a.engine, "dm", "m1"), "played");
    a.routed->clock.advance(1400ms);
    EXPECT_EQ(toastSound(a, *a.engine, "channel", "m1"), "rate_limited");  // the same message
    EXPECT_EQ(toastSound(a, *a.engine, "dm", "m2"), "played");
    a.routed->clock.advance(1700ms);
    EXPECT_EQ(toastSound(a, *a.engine, "dm", "m1"), "played");
    for (int i = 0; i < 600 && a.sounds.output->played().size() < 3; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.sounds.output->played().size(), 3u);
    EXPECT_EQ(countLines(log, "[chat-sound] play ok source=dm:m1"), 2);

    // An engine without the App's player has none.
    auto bare = notifications::NewService(&a.notifier, {&a.routed->clock, "/nonexistent-tromvale-test",
                                                        "/nonexistent-tromvale-test/bin/tromvale"});
    bare->SetApp(a.app().desktop());
    EXPECT_EQ(toastSound(a, *bare, "dm", "m3"), "unavailable");
  }
  // No sound file: the play fails and the next message tries again.
  NotifyingApp a(false);
  EXPECT_EQ(toastSound(a, *a.engine, "dm", "m1"), "play_failed");
  EXPECT_EQ(toastSound(a, *a.engine, "dm", "m2"), "play_failed");
}

TEST(NotificationOperations, DirectReplyGoesOutAsTheSignedInUser) {
  RepliesApp r;
  auth::User u;
  u.ID = 7;
  u.Verevir = "me#0007";
  u.UserImage = "https://img.example/7.png";
  u.FirstName = "Ada";
  u.LastName = "Lovelace";
  ASSERT_FALSE(r.out.app->session().setAuthenticatedSession(testing::validJWT("u"), testing::validJWT("r"), &u).err);
  r.out.app->onlineRealtime().startOnlineWSConnect("test_sign_in");
  ASSERT_TRUE(r.out.server.wait_upgrades(1));
  ASSERT_TRUE(OutboundApp::waitFor([&] { return r.out.app->onlineRealtime().getOnlineWS() != nullptr; }));

  r.reply(parseJSON(R"({"scope":"dm","peer_id":42,"message_id":"m9","sender_id":42})"), "  on my way ");
  ASSERT_TRUE(r.out.waitSent(1));
  std::vector<json::Value> frames = r.out.sentOfType("chat_message");
  ASSERT_EQ(frames.size(), 1u);
  json::Value f = frames[0];
  const std::string uuid(*f["uuid"].as_string());
  EXPECT_EQ(uuid.size(), 36u);
  f.erase("uuid");
  EXPECT_EQ(json::to_json(f).value_or(""),
            R"({"before":"","content":"on my way","content_type":"text",)"
            R"("file":{"file_data":"","file_name":"","file_size":0,"file_type":""},"reply_to_id":"","target_id":"42",)"
            R"("type":"chat_message","user":{"first_name":"Ada","id":"7","last_name":"Lovelace",)"
            R"("user_image":"https://img.example/7.png","verevir":"me#0007"},"user_id":"7"})");
}

TEST(NotificationOperations, ChannelRepliesCarryAFreshClientMessageID) {
  RepliesApp r;
  r.out.signIn(7);
  const json::Value data = parseJSON(R"({"scope":"channel","guild_id":" 5 ","channel_id":"77","message_id":"m1"})");
  r.reply(data, "same text");
  r.reply(data, "same text");
  ASSERT_TRUE(r.out.waitSent(2));
  std::vector<json::Value> ops = r.out.sentOfType("SEND_CHANNEL_MESSAGE");
  ASSERT_EQ(ops.size(), 2u);
  std::set<std::string> ids;
  for (const json::Value& op : ops) {
    EXPECT_EQ(op.get("_debug_source"), nullptr);
    EXPECT_EQ(testing::member(op, "guild_id"), "5");
    EXPECT_EQ(testing::member(op, "channel_id_str"), "77");
    EXPECT_EQ(testing::member(op, "content"), "same text");
    EXPECT_EQ(testing::member(op, "content_type"), "text");
    ids.insert(testing::member(op, "client_msg_id"));
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST(NotificationOperations, RefusedRepliesAreLoggedAndSendNothing) {
  struct Case {
    std::string name;
    std::string data;
    bool signedIn;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"signed out", R"({"scope":"dm","peer_id":42})", false,
       "[chat-notify] inline reply dropped: no authenticated user scope=dm"},
      {"no peer", R"({"scope":"dm","peer_id":0})", true, "[chat-notify] inline reply missing peer_id scope=dm"},
      {"blank channel", R"({"scope":"channel","guild_id":"5","channel_id":"  "})", true,
       R"([chat-notify] inline reply missing guild/channel guild_id="5" channel_id="")"},
      {"scope compared exactly", R"({"scope":"DM","peer_id":42})", true,
       "[chat-notify] inline reply scope unsupported scope=DM"},
      {"another scope", R"({"scope":"group","peer_id":42})", true,
       "[chat-notify] inline reply scope unsupported scope=group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepliesApp r;
    if (c.signedIn) r.out.signIn(7);
    text::LogCapture log;
    r.reply(parseJSON(c.data), "hello");
    ASSERT_TRUE(log.wait_for(c.line, 30s));
    EXPECT_EQ(countLines(log, "inline reply send"), 0);
    // A frame written meanwhile would be in the server's record by now: the
    // refusal was logged after the only place a send could start. Signed
    // out, no connection was ever made.
    if (c.signedIn) {
      EXPECT_TRUE(r.out.sent().empty());
    }
    EXPECT_EQ(r.out.server.accepted(), c.signedIn ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tv::app
