// The engine's decisions, duplicates, sound, backends and responses, on a
// fake clock with recording backends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/notifications/tests/engine_fixture.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::notifications {
namespace {

using namespace std::chrono_literals;
using testing::channelMessage;
using testing::dm;
using testing::Engine;

// Returns "<missing>" for an absent or non-string key, so an expected "" proves the key exists as
// an empty string.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m != nullptr && m->as_string() ? std::string(*m->as_string()) : "<missing>";
}
// An absent or non-boolean key reads false.
bool flag(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m != nullptr && m->as_bool().value_or(false);
}

// The active chat matches when scopes agree ignoring case and surrounding blanks, and then a
// non-zero peer agrees for direct chats, or a non-blank trimmed guild and channel agree for
// channels. With " Channel ", " g ", "c" against guild "g", channel " c ", all match. A match
// suppresses toast and sound; focus alone suppresses only the native send.
TEST(NotificationEngine, FocusAndTheActiveChatDecideToastNativeAndSound) {
  struct Active {
    const char* scope;
    std::int64_t peer;
    const char* guild;
    const char* channel;
  };
  struct Case {
    const char* name;
    bool focused;
    Active active;
    ChatMessage msg;
    std::vector<std::string> events;
    bool native;
    const char* nativeReason;
    const char* soundReason;
  };
  // Event names in emission order: when a toast goes out it precedes the single debug report.
  const std::vector<std::string> toastOnly = {"chat:new-message", "chat:notification-debug"};
  const std::vector<std::string> reportOnly = {"chat:notification-debug"};
  const Case cases[] = {
      {"unfocused: toast, sound and native", false, {"dm", 42, "", ""}, dm("m", 42), toastOnly, true, "sent",
       "played"},
      {"focused on the same direct chat", true, {"dm", 42, "", ""}, dm("m", 42), reportOnly, false,
       "suppressed_active_chat", "suppressed_active_chat"},
      {"focused on another direct chat", true, {"dm", 7, "", ""}, dm("m", 42), toastOnly, false,
       "suppressed_focused_app", "played"},
      {"an active peer 0 matches nothing", true, {"dm", 0, "", ""}, dm("m", 0), toastOnly, false,
       "suppressed_focused_app", "played"},
      {"focused on the same channel, scope in any case", true, {" Channel ", 0, " g ", "c"},
       channelMessage("m", "g", " c "), reportOnly, false, "suppressed_active_chat", "suppressed_active_chat"},
      {"an active channel with a blank guild matches nothing", true, {"channel", 0, " ", "c"},
       channelMessage("m", "", "c"), toastOnly, false, "suppressed_focused_app", "played"},
      {"another scope never matches", true, {"channel", 42, "g", "c"}, dm("m", 42), toastOnly, false,
       "suppressed_focused_app", "played"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // Focus and context are set before the message, since the decision is taken when the message
    // arrives.
    e.svc->UpdateFocusState(c.focused);
    e.svc->UpdateChatContext(c.active.scope, c.active.peer, c.active.guild, c.active.channel);
    e.svc->HandleIncomingMessage(c.msg, User{42, "Ann", ""});
    EXPECT_EQ(e.desktop.eventNames(), c.events);
    EXPECT_EQ(e.notifier.sent().size(), c.native ? 1u : 0u);
    auto reports = e.desktop.payloads("chat:notification-debug");
    ASSERT_EQ(reports.size(), 1u);
    const json::Value& r = reports[0];
    // The report carries the same 15 keys whatever the outcome.
    EXPECT_EQ(r.size(), 15u);
    EXPECT_EQ(str(r, "native_reason"), c.nativeReason);
    EXPECT_EQ(str(r, "sound_reason"), c.soundReason);
    // A toast was emitted exactly when two event names were logged.
    EXPECT_EQ(flag(r, "toast_emitted"), c.events.size() == 2);
    EXPECT_EQ(flag(r, "native_emitted"), c.native);
    // With no send, backend and avatar reason are empty strings rather than absent.
    EXPECT_EQ(str(r, "native_backend"), c.native ? "gtk" : "");
    EXPECT_EQ(str(r, "avatar_reason"), c.native ? "avatar_unavailable" : "");
    EXPECT_EQ(e.sounds->taken().size(), std::string(c.soundReason) == "played" ? 1u : 0u);
  }
}

TEST(NotificationEngine, RepeatsWithinThreeSecondsAreSuppressedWithoutRefreshingTheirTime) {
  Engine e;
  e.svc->UpdateFocusState(false);
  struct Step {
    Duration after;  // since the previous step
    bool reset;
    bool handled;
  };
  const Step steps[] = {
      {0s, false, true},
      {2900ms, false, false},  // 2.9 s after the first
      {100ms, false, true},    // 3 s after the first
      {2s, false, false},      // 2 s after the one handled
      {2s, false, true},       // 2 s after a suppressed repeat: its time was not refreshed
      {100ms, false, false},
      {0s, true, true},        // a new session forgets
  };
  std::size_t handled = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    // The clock moves before any reset and before the message, so each step's time is set when it
    // is judged.
    e.clock.advance(steps[i].after);
    if (steps[i].reset) e.svc->ResetSession();
    e.svc->HandleIncomingMessage(dm("m1", 42), User{42, "Ann", ""});
    // The boolean adds as 0 or 1, giving the running count that toasts and native sends must both
    // equal.
    handled += steps[i].handled;
    EXPECT_EQ(e.desktop.payloads("chat:new-message").size(), handled);
    EXPECT_EQ(e.notifier.sent().size(), handled);
  }
}

// The duplicate key includes the scope, so the direct and channel copies of m1 both pass. The
// channel copy at the same instant reports rate_limited and plays nothing, while dm:m2 one second
// later plays, so the limit does not block a different message.
TEST(NotificationEngine, OneMessageIDInTwoScopesPassesTwiceAndSoundsOnce) {
  Engine e;
  e.svc->UpdateFocusState(false);
  e.svc->HandleIncomingMessage(dm("m1", 42), User{42, "Ann", ""});
  e.svc->HandleIncomingMessage(channelMessage("m1", "g", "c"), User{42, "Ann", ""});
  auto toasts = e.desktop.payloads("chat:new-message");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(str(toasts[0], "sound_reason"), "played");
  EXPECT_EQ(str(toasts[1], "sound_reason"), "rate_limited");
  EXPECT_EQ(e.sounds->taken(), std::vector<std::string>{"dm:m1"});
  // A different message 1 s later sounds; the same key after the window too.
  e.clock.advance(1s);
  e.svc->HandleIncomingMessage(dm("m2", 42), User{42, "Ann", ""});
  EXPECT_EQ(e.sounds->taken().size(), 2u);
}

// A set native backend is tried first; if it fails the desktop notifier sends, and the report
// names the backend that did. With no notifier at all the call returns "notifier is not
// configured" and the report still names the desktop backend.
TEST(NotificationEngine, FailedSendsAreReportedWithTheBackendThatFailed) {
  struct Native final : NativeNotifier {
    Error fail;
    std::vector<std::string> ids;
    std::string Backend() const override { return "test-native"; }
    Error Send(const NativeNotificationPayload& p) override {
      ids.push_back(p.ID);
      return fail;
    }
  };
  struct Case {
    const char* name;
    bool desktopService;
    Error desktopFails;
    bool native;
    Error nativeFails;
    const char* wantError;  // "" for none
    const char* backend;
  };
  const Case cases[] = {
      {"no backend at all", false, {}, false, {}, "notifier is not configured", "gtk"},
      {"the desktop service fails", true, Error("server gone"), false, {}, "server gone", "gtk"},
      {"the native backend sends", true, {}, true, {}, "", "test-native"},
      {"a failing native backend falls back", true, {}, true, Error("toast failed"), "", "gtk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // desktopService false builds the engine with no notifier.
    Engine e(c.desktopService);
    // An empty Error lets sends succeed.
    e.notifier.fail_sends(c.desktopFails);
    auto native = std::make_shared<Native>();
    native->fail = c.nativeFails;
    if (c.native) e.svc->SetNativeNotifier(native);
    e.svc->UpdateFocusState(false);
    Error err = e.svc->DispatchRichNotification(dm("m1", 42), User{42, "Ann", ""}, json::Value::object());
    EXPECT_EQ(err.message(), c.wantError);
    auto reports = e.desktop.payloads("chat:notification-debug");
    ASSERT_EQ(reports.size(), 1u);
    // A non-empty wanted error means the report reads send_failed and native_emitted is false.
    EXPECT_EQ(str(reports[0], "native_reason"), *c.wantError ? "send_failed" : "sent");
    EXPECT_EQ(flag(reports[0], "native_emitted"), !*c.wantError);
    EXPECT_EQ(str(reports[0], "native_backend"), c.backend);
    if (c.native) {
      // The native payload ID is scope and message ID, "dm:m1".
      EXPECT_EQ(native->ids, std::vector<std::string>{"dm:m1"});
    }
  }
}

// A resolved, non-blank path is used. Otherwise, or when the URL is blank so the resolver's answer
// is ignored, build/appicon.png under workingDir is used if it exists, else the path is empty and
// the reason is avatar_unavailable.
TEST(NotificationEngine, AvatarFallsBackToTheProgramIcon) {
  namespace fs = std::filesystem;
  // The process ID in the name keeps parallel test runs from sharing the directory.
  const fs::path dir = fs::temp_directory_path() / ("tv-engine-icon-" + std::to_string(::getpid()));
  fs::create_directories(dir / "build");
  std::ofstream(dir / "build" / "appicon.png") << "png";
  struct Resolver final : AvatarResolver {
    ResolvedAvatar answer;
    ResolvedAvatar Resolve(std::string_view) override { return answer; }
  };
  struct Case {
    const char* name;
    bool icon;
    const char* url;
    ResolvedAvatar answer;
    std::string wantPath;
    const char* wantReason;
  };
  const std::string icon = (dir / "build" / "appicon.png").string();
  const Case cases[] = {
      {"resolved", true, "https://cdn/a.png", {"/tmp/a.png", {}}, "/tmp/a.png", "resolved"},
      {"refused, icon found", true, "https://cdn/a.png", {"", Error("blocked")}, icon, "fallback_app_icon"},
      {"blank path, icon found", true, "https://cdn/a.png", {" ", {}}, icon, "fallback_app_icon"},
      {"refused, no icon", false, "https://cdn/a.png", {"", Error("blocked")}, "", "avatar_unavailable"},
      {"no URL, icon found", true, " ", {"/tmp/a.png", {}}, icon, "fallback_app_icon"},
      {"no URL, no icon", false, "", {"/tmp/a.png", {}}, "", "avatar_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceOptions o;
    // Only cases that want the icon point workingDir at the directory holding it.
    if (c.icon) o.workingDir = dir.string();
    Engine e(true, o);
    auto r = std::make_shared<Resolver>();
    r->answer = c.answer;
    e.svc->SetAvatarResolver(r);
    e.svc->UpdateFocusState(false);
    e.svc->HandleIncomingMessage(dm("m1", 42), User{42, "Ann", c.url});
    auto reports = e.desktop.payloads("chat:notification-debug");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(str(reports[0], "avatar_path"), c.wantPath);
    EXPECT_EQ(str(reports[0], "avatar_reason"), c.wantReason);
    EXPECT_EQ(e.notifier.sent().size(), 1u) << "the notification goes out either way";
  }
  fs::remove_all(dir);
}

// A response is a reply only when action_identifier is exactly the text "TROMVALE_REPLY" and
// reply_text is not blank after trimming. IDs come from numbers truncated toward zero (12.5e-1 is
// 1.25, giving 1; -42.9 gives -42), or from texts read by parseInt's rules. A bad text or a value
// beyond 64 bits reads 0.
TEST(NotificationEngine, ResponsesAreClicksUnlessTheyCarryAReply) {
  struct Case {
    const char* name;
    const char* data;
    bool reply;  // else a click
    std::int64_t peer;
    std::int64_t sender;
    const char* text;
  };
  const Case cases[] = {
      {"click", R"({"scope":"dm","peer_id":42,"sender_id":9223372036854775807})", false, 0, 0, ""},
      {"reply", R"({"action_identifier":"TROMVALE_REPLY","reply_text":"  on my way ","peer_id":42,"sender_id":7,"scope":"dm","message_id":"m1"})",
       true, 42, 7, "on my way"},
      {"the action in another case", R"({"action_identifier":"tromvale_reply","reply_text":"x"})", false, 0, 0, ""},
      {"the action not a text", R"({"action_identifier":5,"reply_text":"x"})", false, 0, 0, ""},
      {"a blank reply", R"({"action_identifier":"TROMVALE_REPLY","reply_text":" \t "})", false, 0, 0, ""},
      {"a fraction truncated", R"({"action_identifier":"TROMVALE_REPLY","reply_text":"k","peer_id":42.9,"sender_id":-42.9})",
       true, 42, -42, "k"},
      {"texts parsed", R"({"action_identifier":"TROMVALE_REPLY","reply_text":"k","peer_id":"-17","sender_id":" 8 "})", true,
       -17, 8, "k"},
      {"a bad text reads 0", R"({"action_identifier":"TROMVALE_REPLY","reply_text":"k","peer_id":"4x","sender_id":"+8"})",
       true, 0, 0, "k"},
      {"an exponent", R"({"action_identifier":"TROMVALE_REPLY","reply_text":"k","peer_id":1e3,"sender_id":12.5e-1})", true,
       1000, 1, "k"},
      {"beyond 64 bits reads 0",
       R"({"action_identifier":"TROMVALE_REPLY","reply_text":"k","peer_id":9223372036854775808,"sender_id":"9223372036854775808"})",
       true, 0, 0, "k"},
      {"the 64-bit ends are exact",
       R"({"action_identifier":"TROMVALE_REPLY","reply_text":"k","peer_id":-9223372036854775808,"sender_id":9223372036854775807})",
       true, INT64_MIN, INT64_MAX, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    std::vector<ReplyPayload> replies;
    e.svc->SetReplyHandler([&](const ReplyPayload& p) { replies.push_back(p); });
    json::Value data;
    // decode returns a falsy error on success.
    ASSERT_FALSE(json::decode(c.data, data));
    e.svc->handleNotificationResponseData(data, "tok-1");
    // Re-serialised input; both events must carry it unchanged, so 9223372036854775807 survives
    // exactly in the click case.
    const std::string same = *json::to_json(data);
    if (c.reply) {
      // A reply brings no window forward: the reply event is the only log line.
      EXPECT_EQ(e.desktop.log(), std::vector<std::string>{"event chat:notification-reply " + same});
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0].PeerID, c.peer);
      EXPECT_EQ(replies[0].SenderID, c.sender);
      EXPECT_EQ(replies[0].Text, c.text);
    } else {
      // The window comes forward before the front end hears of the click,
      // with the map unchanged (numbers exact).
      EXPECT_EQ(e.desktop.log(), (std::vector<std::string>{"window restore", "window show", "window focus tok-1",
                                                            "event chat:notification-clicked " + same}));
      EXPECT_TRUE(replies.empty());
    }
  }
}

// An empty map and a null value do nothing at all. A reply with no handler still emits its event
// and logs the drop. A click with no window still emits its event.
TEST(NotificationEngine, ResponseEdges) {
  Engine e;
  text::LogCapture log;
  // Calls without a token use the default argument; no window is touched here.
  e.svc->handleNotificationResponseData(json::Value::object());
  e.svc->handleNotificationResponseData(json::Value());
  EXPECT_TRUE(e.desktop.log().empty()) << "empty maps are ignored";

  json::Value reply = json::Value::object({{"action_identifier", "TROMVALE_REPLY"}, {"reply_text", "hi"}});
  e.svc->handleNotificationResponseData(reply);
  EXPECT_EQ(e.desktop.eventNames(), std::vector<std::string>{"chat:notification-reply"});
  EXPECT_TRUE(log.contains("[chat-notify] inline reply dropped: no reply handler registered"));

  // Without a window the click is still reported.
  e.desktop.clear();
  e.desktop.hasWindow = false;
  e.svc->handleNotificationResponseData(json::Value::object({{"peer_id", 1}}));
  EXPECT_EQ(e.desktop.log(), std::vector<std::string>{R"(event chat:notification-clicked {"peer_id":1})"});
}

// The sent data must hold peer_id 412345678901234567 exactly, a value above 2^53 that a double
// cannot represent. A click fired for dm:m1 hands that same data back, logged after three window
// operations. A fired error only logs, with no event.
TEST(NotificationEngine, TheDesktopServiceHandsBackTheDataOfItsNotification) {
  Engine e;
  e.svc->UpdateFocusState(false);
  User ann{412345678901234567, "Ann", ""};
  e.svc->HandleIncomingMessage(dm("m1", 412345678901234567), ann);
  ASSERT_EQ(e.notifier.sent().size(), 1u);
  const auto sent = e.notifier.sent()[0].options;
  EXPECT_EQ(sent.id, "dm:m1");
  EXPECT_EQ(sent.title, "Ann");
  e.desktop.clear();
  ASSERT_TRUE(e.notifier.fire_click("dm:m1"));
  auto log = e.desktop.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3], "event chat:notification-clicked " + sent.data_json);
  EXPECT_NE(sent.data_json.find(R"("peer_id":412345678901234567)"), std::string::npos) << sent.data_json;

  text::LogCapture capture;
  e.desktop.clear();
  ASSERT_TRUE(e.notifier.fire_error(Error("unreadable")));
  EXPECT_TRUE(e.desktop.log().empty());
  EXPECT_TRUE(capture.contains("[chat-notify] notification response error: unreadable"));
}

// Shutdown also shuts the notifier down, seen as its last call; a response arriving afterwards
// only logs its drop.
TEST(NotificationEngine, AfterShutdownResponsesAreDroppedAndTheDesktopServiceIsShutDown) {
  Engine e;
  e.svc->UpdateFocusState(false);
  e.svc->HandleIncomingMessage(dm("m1", 12), User{12, "Ann", ""});
  ASSERT_EQ(e.notifier.sent().size(), 1u);
  e.svc->Shutdown();
  EXPECT_EQ(e.notifier.calls().back(), "shutdown");
  e.desktop.clear();
  text::LogCapture log;
  // A response the backend had already taken before it was shut down.
  e.svc->handleNotificationResponseData(json::Value::object({{"peer_id", 12}}), "tok");
  EXPECT_TRUE(e.desktop.log().empty());
  EXPECT_TRUE(log.contains("[chat-notify] notification response dropped: notifications are shut down"));
}

// Initialize marks the service ready even when the native backend's Initialize fails, which is
// only logged. With no notifier it stays not ready.
TEST(NotificationEngine, InitializeMarksTheDesktopServiceReady) {
  struct Native final : NativeNotifier, NativeNotifierInitializer {
    std::string Backend() const override { return "test-native"; }
    Error Send(const NativeNotificationPayload&) override { return Error(); }
    Error Initialize() override { return Error("no activator"); }
  };
  {
    Engine e;
    text::LogCapture log;
    e.svc->SetNativeNotifier(std::make_shared<Native>());
    EXPECT_FALSE(e.svc->notificationsReady());
    e.svc->Initialize();
    EXPECT_TRUE(e.svc->notificationsReady());
    EXPECT_TRUE(log.contains("[chat-notify] native notifier initialize failed backend=test-native err=no activator"));
  }
  {
    Engine e(false);
    text::LogCapture log;
    e.svc->Initialize();
    EXPECT_FALSE(e.svc->notificationsReady());
    EXPECT_TRUE(log.contains("[chat-notify] initialize skipped: notifier=nil"));
  }
}

// Blanks are filled: the ID becomes "chat:" plus the wall time in nanoseconds, the title a default
// name, the subtitle is trimmed, line feeds in the body become blanks, and null data becomes "{}".
TEST(NotificationEngine, PlainNativeNotificationsFillTheirBlanks) {
  Engine e;
  ASSERT_FALSE(e.svc->SendNativeNotification(" ", "  ", "a\nb", " sub ", json::Value()));
  ASSERT_EQ(e.notifier.sent().size(), 1u);
  const auto o = e.notifier.sent()[0].options;
  // The fake clock's wall time makes the generated ID predictable.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(e.clock.wall().time_since_epoch()).count();
  EXPECT_EQ(o.id, "chat:" + std::to_string(ns));
  EXPECT_EQ(o.title, "Tromvale");
  EXPECT_EQ(o.subtitle, "sub");
  EXPECT_EQ(o.body, "a b");
  EXPECT_EQ(o.data_json, "{}");
  EXPECT_TRUE(e.desktop.log().empty()) << "no report, no toast";
}

// With no desktop, toasts and reports are skipped but the native send still happens.
TEST(NotificationEngine, NothingIsEmittedBeforeTheDesktopIsAttached) {
  Engine e;
  e.svc->SetApp(nullptr);
  e.svc->UpdateFocusState(false);
  e.svc->HandleIncomingMessage(dm("m1", 42), User{42, "Ann", ""});
  EXPECT_TRUE(e.desktop.log().empty());
  EXPECT_EQ(e.notifier.sent().size(), 1u);
}

// Setting a backend that implements the setter installs the engine's response handler on it. An
// empty token then logs a bare "focus".
TEST(NotificationEngine, ANativeNotifierHandsItsResponsesToTheEngine) {
  struct Native final : NativeNotifier, NotificationResponseHandlerSetter {
    ResponseDataHandler handler;
    std::string Backend() const override { return "test-native"; }
    Error Send(const NativeNotificationPayload&) override { return Error(); }
    void SetResponseHandler(ResponseDataHandler h) override { handler = std::move(h); }
  };
  Engine e;
  auto native = std::make_shared<Native>();
  e.svc->SetNativeNotifier(native);
  ASSERT_TRUE(native->handler);
  native->handler(json::Value::object({{"peer_id", 5}}), "");
  EXPECT_EQ(e.desktop.log(), (std::vector<std::string>{"window restore", "window show", "window focus",
                                                        R"(event chat:notification-clicked {"peer_id":5})"}));
}

// Even while focused, each call sends with no duplicate check and no toast, yet still reports. A
// message ID is used trimmed, and a blank one becomes scope and chat, "dm:42". Sound is
// not_requested unless asked for.
TEST(NotificationEngine, RichNativeNotificationsSkipTheDecisionsButReport) {
  struct Case {
    const char* name;
    const char* messageID;
    bool playSound;
    const char* wantID;
    const char* wantSound;
  };
  const Case cases[] = {
      {"the message ID as it is", " m1 ", false, "m1", "not_requested"},
      {"no message ID: scope and chat", "", true, "dm:42", "played"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;  // focused, as at start-up
    text::LogCapture log;
    ChatMessage m = dm(c.messageID, 42);
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(e.svc->SendRichNativeNotification(m, User{42, "Ann", ""}, json::Value::object(), c.playSound));
    }
    auto sent = e.notifier.sent();
    ASSERT_EQ(sent.size(), 2u) << "no duplicate check";
    EXPECT_EQ(sent[0].options.id, c.wantID);
    EXPECT_EQ(e.desktop.eventNames(), (std::vector<std::string>{"chat:notification-debug", "chat:notification-debug"}));
    auto r = e.desktop.payloads("chat:notification-debug").at(0);
    EXPECT_FALSE(flag(r, "toast_emitted"));
    EXPECT_EQ(str(r, "native_reason"), "sent");
    EXPECT_EQ(str(r, "sound_reason"), c.wantSound);
    EXPECT_TRUE(log.contains("[chat-notify] rich native payload scope=dm"));
  }
}

}  // namespace
}  // namespace tv::notifications
