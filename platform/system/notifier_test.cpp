/*
 * Tests the recording notifier double on its own, and the libnotify notifier against a
 * notification server of its own on a private bus. The LibnotifyTest fixture starts a server with
 * chosen capabilities and makes a notifier whose handler appends responses under a mutex and wakes
 * a condition variable. Tests then read the server's log of Notify calls and drive presses and
 * closes on it. wait_responses waits for responses to arrive, and settle makes sure no earlier
 * signal is still in flight before a test asserts that none arrived.
 */
#include <gio/gio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/notifier.h"
#include "platform/system/recording_notifier.h"
#include "tests/support/glib_tsan_suppressions.h"
#include "tests/support/notification_server.h"

namespace tv::platform {
namespace {

using namespace std::chrono_literals;

// ---- the recording double ---------------------------------------------------

TEST(RecordingNotifier, FiresResponsesWithTheSentData) {
  RecordingNotifier n;
  std::vector<NotificationResponse> got;
  n.on_response([&](const NotificationResponse& r, const Error& e) {
    EXPECT_FALSE(e);
    got.push_back(r);
  });
  // Positional fields follow NotificationOptions: id, title, subtitle, body, category_id,
  // data_json, image_path; suppress_sound keeps its default.
  ASSERT_FALSE(n.send({"dm:1", "Ann", "", "hello", "", R"({"peer_id":42})", ""}));
  ASSERT_FALSE(n.send_with_actions({"dm:2", "Bob", "Sub", "yo", "chat", R"({"peer_id":7})", ""}));

  EXPECT_TRUE(n.fire_click("dm:1"));
  EXPECT_TRUE(n.fire_reply("dm:2", "TROMVALE_REPLY", "on my way"));
  EXPECT_FALSE(n.fire_click("dm:3"));  // never sent
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].action_identifier, kDefaultAction);
  EXPECT_EQ(got[0].user_info_json, R"({"peer_id":42})");
  EXPECT_EQ(got[1].action_identifier, "TROMVALE_REPLY");
  EXPECT_EQ(got[1].user_text, "on my way");
  EXPECT_EQ(got[1].category_id, "chat");

  // After a delivered notification is removed, clicks on it are refused, so the double reports
  // responses only for notifications still showing.
  ASSERT_FALSE(n.remove_delivered("dm:1"));
  EXPECT_FALSE(n.fire_click("dm:1"));  // gone from the screen
  EXPECT_EQ(n.showing(), std::vector<std::string>{"dm:2"});
}

TEST(RecordingNotifier, InjectedSendFailureAndErrorsReachTheCaller) {
  RecordingNotifier n;
  Error down("notification server gone");
  n.fail_sends(down);
  // While a send failure is injected, send returns that very error and records nothing; an empty
  // Error lifts the injection.
  EXPECT_TRUE(n.send({"x", "t", "", "b", "", "", ""}).is(down));
  EXPECT_TRUE(n.sent().empty());
  n.fail_sends(Error());
  EXPECT_FALSE(n.send({"x", "t", "", "b", "", "", ""}));

  Error seen;
  n.on_response([&](const NotificationResponse&, const Error& e) { seen = e; });
  // fire_error reaches the handler with the given error, the way a response the notifier could not
  // read would.
  EXPECT_TRUE(n.fire_error(Error("bad response")));
  EXPECT_EQ(seen.message(), "bad response");
}

TEST(RecordingNotifier, AHandlerMayCallBackIntoTheNotifier) {
  RecordingNotifier n;
  // The handler removes the very notification it was called for; after the click nothing remains
  // showing.
  n.on_response([&](const NotificationResponse& r, const Error&) { n.remove(r.id); });
  ASSERT_FALSE(n.send({"a", "t", "", "b", "", "", ""}));
  EXPECT_TRUE(n.fire_click("a"));
  EXPECT_TRUE(n.showing().empty());
}

// ---- libnotify against a real notification server on a private bus ---------
//
// Each test gets its own notification server (tests/support), so
// notification ids and the server's call log belong to the test alone.

using tv::testing::NotificationServer;
using NotifyCall = NotificationServer::NotifyCall;

class LibnotifyTest : public ::testing::Test {
 protected:
  void TearDown() override { notifier_.reset(); }

  void start_server(const std::string& caps) {
    // The notifier goes first so it never outlives the server it talks to; the old server then
    // goes so the new one can take the bus name.
    notifier_.reset();
    server_.reset();  // its name must be free for the next one
    server_ = std::make_unique<NotificationServer>(caps);
    // When the server cannot run in this environment, the test is skipped with the server's reason
    // instead of failing.
    if (!server_->skip_reason().empty()) GTEST_SKIP() << server_->skip_reason();
    ASSERT_EQ(server_->error(), "");
  }

  void make_notifier() {
    notifier_ = make_libnotify_notifier();
    // Runs on the notifier's thread: the lock guards responses_ against the test thread, and
    // notify_all wakes wait_responses.
    notifier_->on_response([this](const NotificationResponse& r, const Error& e) {
      std::lock_guard lock(mu_);
      EXPECT_FALSE(e);
      responses_.push_back(r);
      cv_.notify_all();
    });
    ASSERT_FALSE(notifier_->startup());
  }

  std::vector<std::string> methods(std::vector<NotifyCall>* notifies = nullptr) { return server_->methods(notifies); }
  void press(uint32_t server_id, const char* action) { ASSERT_TRUE(server_->press(server_id, action)); }
  void close_by_server(uint32_t server_id) { ASSERT_TRUE(server_->close_by_server(server_id)); }

  // Returns false if fewer than n responses arrived in time; the predicate also counts responses
  // that arrived before the wait began.
  bool wait_responses(std::size_t n, std::chrono::milliseconds within = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return responses_.size() >= n; });
  }
  // Any signal the server sent before this call has been handled when it
  // returns: the first round trip to the server makes sure those signals are
  // queued on the notifier's thread, the second runs after them.
  void settle() {
    notifier_->check_authorization();
    notifier_->check_authorization();
  }

  std::unique_ptr<NotificationServer> server_;
  std::unique_ptr<Notifier> notifier_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NotificationResponse> responses_;
};

// The padded title, the multi-byte subtitle and the markup characters in the body exercise
// trimming, UTF-8 handling and escaping. On each fresh server, the first Notify gets server id 1.
const NotificationOptions kMessage{"dm:9001", "  Ann  ", "Design \xe2\x80\xa2 #general", "<b>hi</b> & \"bye\"",
                                   "", R"({"peer_id":42,"scope":"dm"})", ""};

TEST_F(LibnotifyTest, BodyIsEscapedOnlyWhereTheServerReadsMarkup) {
  struct Case {
    const char* caps;
    const char* want_body;
    std::vector<std::string> want_actions;
  };
  // The body sent is the subtitle, a newline, then the body. It is escaped only with body-markup.
  // Actions appear only with the actions capability, and then start with the default action titled
  // Open.
  const Case cases[] = {
      {"body body-markup actions", "Design \xe2\x80\xa2 #general\n&lt;b&gt;hi&lt;/b&gt; &amp; &quot;bye&quot;",
       {"default", "Open"}},
      {"body", "Design \xe2\x80\xa2 #general\n<b>hi</b> & \"bye\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    // Each case gets a fresh server and notifier, so the single Notify below is the only one in
    // the log.
    start_server(c.caps);
    make_notifier();
    ASSERT_FALSE(notifier_->send(kMessage));
    std::vector<NotifyCall> notifies;
    methods(&notifies);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].summary, "Ann");
    EXPECT_EQ(notifies[0].body, c.want_body);
    EXPECT_EQ(notifies[0].actions, c.want_actions);
    EXPECT_EQ(notifies[0].desktop_entry, "tromvale");
    notifier_.reset();
  }
}

// The picture rides beside the program's icon, as the "image-path" hint; a
// notification sent again under its id keeps neither hint of the one before.
TEST_F(LibnotifyTest, ImageAndQuietHintsAreSetAndClearedOnReplacement) {
  start_server("body actions");
  make_notifier();
  auto opts = kMessage;
  opts.image_path = "/home/ann/.cache/Tromvale/notifications/avatars/ab.png";
  opts.suppress_sound = true;
  ASSERT_FALSE(notifier_->send(opts));
  ASSERT_FALSE(notifier_->send(kMessage));
  std::vector<NotifyCall> notifies;
  methods(&notifies);
  ASSERT_EQ(notifies.size(), 2u);
  EXPECT_EQ(notifies[0].app_icon, "tromvale");
  EXPECT_EQ(notifies[0].image_path, opts.image_path);
  EXPECT_TRUE(notifies[0].suppress_sound);
  // replaces_id 1 is the server id that the first Notify was given.
  EXPECT_EQ(notifies[1].replaces_id, 1u);
  EXPECT_EQ(notifies[1].app_icon, "tromvale");
  EXPECT_EQ(notifies[1].image_path, "");
  EXPECT_FALSE(notifies[1].suppress_sound);
}

TEST_F(LibnotifyTest, AClickReachesTheHandlerOnceWithTheData) {
  start_server("body actions");
  make_notifier();
  ASSERT_FALSE(notifier_->send(kMessage));
  press(1, "default");
  ASSERT_TRUE(wait_responses(1));
  // settle after the wait gives any second response time to arrive, so a count of one shows the
  // click was reported only once.
  settle();
  std::lock_guard lock(mu_);
  ASSERT_EQ(responses_.size(), 1u);
  EXPECT_EQ(responses_[0].id, "dm:9001");
  EXPECT_EQ(responses_[0].action_identifier, kDefaultAction);
  EXPECT_EQ(responses_[0].user_info_json, R"({"peer_id":42,"scope":"dm"})");
  EXPECT_EQ(responses_[0].subtitle, kMessage.subtitle);
  EXPECT_TRUE(responses_[0].user_text.empty());
}

TEST_F(LibnotifyTest, CategoryButtonsAreShownAndReported) {
  start_server("body actions");
  make_notifier();
  // The category's fields in order: id, buttons (id, title, destructive), has_reply_field,
  // placeholder and button title; the reply field is requested although libnotify shows none.
  NotificationCategory chat{"chat", {{"TROMVALE_REPLY", "Reply", false}, {"mute", "Mute", true}}, true, "", ""};
  ASSERT_FALSE(notifier_->register_category(chat));
  auto opts = kMessage;
  opts.category_id = "chat";
  ASSERT_FALSE(notifier_->send_with_actions(opts));
  // A plain send ignores the category; an unknown category sends without buttons.
  opts.id = "dm:2";
  ASSERT_FALSE(notifier_->send(opts));
  opts.id = "dm:3";
  opts.category_id = "nope";
  ASSERT_FALSE(notifier_->send_with_actions(opts));
  std::vector<NotifyCall> notifies;
  methods(&notifies);
  ASSERT_EQ(notifies.size(), 3u);
  // Actions reach the server as id/title pairs: the default action first, then the category's
  // buttons in order.
  EXPECT_EQ(notifies[0].actions,
            (std::vector<std::string>{"default", "Open", "TROMVALE_REPLY", "Reply", "mute", "Mute"}));
  EXPECT_EQ(notifies[1].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(notifies[2].actions, (std::vector<std::string>{"default", "Open"}));

  // Server id 1 is the first notification, the one sent with the chat buttons.
  press(1, "mute");
  ASSERT_TRUE(wait_responses(1));
  std::lock_guard lock(mu_);
  EXPECT_EQ(responses_[0].action_identifier, "mute");
  EXPECT_EQ(responses_[0].category_id, "chat");
}

TEST_F(LibnotifyTest, TheSameIdReplacesTheNotificationOnScreen) {
  start_server("body actions");
  make_notifier();
  ASSERT_FALSE(notifier_->send(kMessage));
  auto again = kMessage;
  again.body = "second";
  ASSERT_FALSE(notifier_->send(again));
  std::vector<NotifyCall> notifies;
  methods(&notifies);
  ASSERT_EQ(notifies.size(), 2u);
  EXPECT_EQ(notifies[0].replaces_id, 0u);
  EXPECT_EQ(notifies[1].replaces_id, 1u);
  press(1, "default");
  ASSERT_TRUE(wait_responses(1));
  std::lock_guard lock(mu_);
  // Pressing server id 1 after the replacement reports the newer body, so the notifier keeps the
  // latest options under the same server id.
  EXPECT_EQ(responses_.at(0).body, "second");
}

TEST_F(LibnotifyTest, RemovedOrClosedNotificationsAreForgotten) {
  start_server("body actions");
  make_notifier();
  auto a = kMessage, b = kMessage;
  a.id = "a";
  b.id = "b";
  ASSERT_FALSE(notifier_->send(a));  // server id 1
  ASSERT_FALSE(notifier_->send(b));  // server id 2
  ASSERT_FALSE(notifier_->remove_delivered("a"));
  // Removing an id that was never sent reports no error and makes no call to the server, so only
  // one CloseNotification is logged.
  ASSERT_FALSE(notifier_->remove_delivered("never-sent"));
  auto calls = methods();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseNotification"), 1);

  close_by_server(2);  // the user dismissed b
  settle();
  // Presses on a removed and on a server-closed notification must yield no response; settle makes
  // sure those signals were handled before the check.
  press(1, "default");
  press(2, "default");
  settle();
  {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(responses_.empty());
  }
  // Sending "b" again is a new notification, not an update of the closed one.
  ASSERT_FALSE(notifier_->send(b));
  std::vector<NotifyCall> notifies;
  methods(&notifies);
  ASSERT_EQ(notifies.size(), 3u);
  EXPECT_EQ(notifies[2].replaces_id, 0u);
}

TEST_F(LibnotifyTest, AuthorizationFollowsTheServer) {
  start_server("body");
  make_notifier();
  auto r = notifier_->check_authorization();
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.authorized);
  // With a server present, authorization is granted even with only the body capability, and the
  // pending removals report no error.
  EXPECT_TRUE(notifier_->request_authorization().authorized);
  EXPECT_FALSE(notifier_->remove_all_pending());
  EXPECT_FALSE(notifier_->remove_pending("x"));
  EXPECT_TRUE(notifier_->send({"", "t", "", "b", "", "", ""}));  // an id is required
}

TEST_F(LibnotifyTest, TextsAreMadeValidUTF8BeforeTheyReachTheBus) {
  start_server("body");
  make_notifier();
  auto cut = kMessage;
  cut.title = "Ann \xe2\x82";                 // a character cut in two
  cut.subtitle = "";
  cut.body = std::string(5, 'x') + "\xe2...";  // as a byte cut leaves it
  ASSERT_FALSE(notifier_->send(cut));
  std::vector<NotifyCall> notifies;
  methods(&notifies);
  ASSERT_EQ(notifies.size(), 1u);
  // Each of the two bytes of the cut character becomes its own replacement sequence; in the body,
  // the bare lead byte becomes one and the dots after it are kept.
  EXPECT_EQ(notifies[0].summary, "Ann \xef\xbf\xbd\xef\xbf\xbd");  // one per byte, as the JSON writer does
  EXPECT_EQ(notifies[0].body, "xxxxx\xef\xbf\xbd...");
}

TEST_F(LibnotifyTest, AClickCarriesTheDesktopsActivationToken) {
  start_server("body actions");
  make_notifier();
  ASSERT_FALSE(notifier_->send(kMessage));
  // Sets the token the server reports for notification 1 before the press, so the response must
  // carry it through unchanged.
  ASSERT_TRUE(server_->activation_token(1, "wayland-token-7"));
  press(1, "default");
  ASSERT_TRUE(wait_responses(1));
  std::lock_guard lock(mu_);
  EXPECT_EQ(responses_[0].activation_token, "wayland-token-7");
}

}  // namespace
}  // namespace tv::platform
