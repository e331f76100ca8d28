// Notifications end to end: frames from the loopback realtime server, names
// from the loopback chat service, native notifications on a desktop
// notification server (dbusmock on a private bus) through libnotify, and a
// click on one bringing the window forward before the front end hears of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "app/tests/outbound_fixture.h"
#include "app/tests/quiet_sounds.h"
#include "controllers/Auth/contacts.h"
#include "platform/system/notifier.h"
#include "tests/support/https_server.h"
#include "tests/support/notification_server.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using testing::validJWT;
using tv::testing::NotificationServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;
using tv::testing::WssServer;

// Scripted chat service: guild g1 is Design, its channel 5 is general and its user 7 is Mara L,
// which supply the names in the channel message's notification; every other path gets 404.
tv::testing::ScriptedResponse chatAnswer(const RecordedRequest& r) {
  ScriptedResponse resp;
  if (r.path == "/api/v1/guilds/g1") {
    resp.body = R"({"id":"g1","name":"Design"})";
  } else if (r.path == "/api/v1/guilds/g1/channels") {
    resp.body = R"([{"channel_id":5,"name":"general"}])";
  } else if (r.path == "/api/v1/guilds/g1/users") {
    resp.body = R"([{"id":7,"first_name":"Mara","last_name":"L"}])";
  } else {
    resp.status = 404;
  }
  return resp;
}

// Per test: a private notification bus, loopback realtime and chat servers, a headless desktop
// with one window, and an App signed in as user 1 whose notification engine sends through
// libnotify.
class DesktopNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    // First: the private bus must exist before anything opens a session bus.
    dbus_ = std::make_unique<NotificationServer>("body actions");
    // Without a usable notification server the test is skipped rather than failed.
    if (!dbus_->skip_reason().empty()) GTEST_SKIP() << dbus_->skip_reason();
    ASSERT_EQ(dbus_->error(), "");
    chat_.set_handler(chatAnswer);
    Error err;
    // This window is what the click later restores, shows and focuses.
    window_ = desktop_.create_window(platform::WindowOptions{}, &err);
    ASSERT_NE(window_, nullptr);

    App::Options opts;
    opts.credentials = std::make_shared<platform::MemoryCredentialStore>();
    opts.sounds = sounds_.options();
    opts.online.realtimeURL = realtime_.url("/online/ws");
    opts.online.chatBaseURL = chat_.url("");
    opts.online.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    opts.online.dial.proxy_env = net::ProxyEnvironment{};
    opts.online.timings.handshakeTimeout = 30s;
    opts.online.timings.heartbeatInterval = std::chrono::hours(1);
    // The API and upload clients must trust the chat server's CA to reach it.
    testing::useLoopbackClients(opts, chat_.ca_file());
    app_ = App::NewApp(std::move(opts));
    app_->setDesktop(&desktop_);
    ASSERT_TRUE(desktop_.start());

    notifier_ = platform::make_libnotify_notifier();
    engine_ = notifications::NewService(notifier_.get());
    app_->notifications().setService(engine_);
    engine_->SetApp(&desktop_);
    // Unfocused, so notifications are delivered natively and not only to the front end.
    engine_->UpdateFocusState(false);

    auth::User me;
    me.ID = 1;
    ASSERT_FALSE(app_->session().setAuthenticatedSession(validJWT("u1"), validJWT("r"), &me).err);
    auth::Contact ann;
    ann.UserID = 12;
    ann.FirstName = "Ann";
    ann.LastName = "Lee";
    // Cached contact 12 is what names the direct message from 12 "Ann Lee"; TearDown resets the
    // contacts so it does not leak into other tests.
    auth::UpsertCachedContact(ann);
    app_->onlineRealtime().startOnlineWSConnect("test_sign_in");
    // Each wait makes sure the connection is up and registered before the test sends frames: the
    // upgrade, a first frame from the client, then getOnlineWS being set.
    ASSERT_TRUE(realtime_.wait_upgrades(1, 30s));
    ASSERT_TRUE(realtime_.wait_frames([](const auto& f) { return !f.empty(); }, 30s));
    ASSERT_TRUE(testing::OutboundApp::waitFor([&] { return app_->onlineRealtime().getOnlineWS() != nullptr; }, 30s));
  }

  // The app shuts down before the notifier, which the engine was given only as a raw pointer, and
  // the desktop it posts to go away.
  void TearDown() override {
    if (app_) app_->shutdown();
    app_.reset();
    notifier_.reset();
    desktop_.stop();
    auth::ResetContacts();
  }

  // Syncs with the desktop first so everything delivered so far is visible, then copies out the
  // events with exactly that name.
  std::vector<platform::HeadlessDesktop::Event> eventsNamed(std::string_view name) {
    EXPECT_TRUE(desktop_.sync());
    std::vector<platform::HeadlessDesktop::Event> out;
    for (auto& e : desktop_.delivered()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<NotificationServer> dbus_;
  testing::QuietSounds sounds_;
  WssServer realtime_;
  tv::testing::HttpsServer chat_;
  platform::HeadlessDesktop desktop_;
  platform::Window* window_ = nullptr;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<App> app_;
  std::shared_ptr<notifications::Service> engine_;
};

TEST_F(DesktopNotifications, FourKindsOfFramesBecomeDesktopNotificationsAndAClickRaisesTheWindow) {
  realtime_.send_text(R"({"type":"chat_message","from":12,"to":1,"target_id":12,"data":{"message":{"uuid":"u1","content":"lunch?"}}})");
  realtime_.send_text(R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g1","channel_id_str":"5","actor_id":7,"message_id":"m1","data":{"message":{"content":"build is green"}}})");
  realtime_.send_text(R"({"type":"CONTACT_REQUEST_RECEIVED","data":{"id":3,"user_id":42,"verevir":"sam"}})");
  realtime_.send_text(R"({"type":"GUILD_INVITE_RECEIVED","guild_id":"g1","data":{"invite_id":"i9","inviter_id":5,"inviter":{"id":5,"display_name":"Bo"},"guild":{"name":"Design"}}})");
  // Waits up to a minute for four Notify calls on the bus, one per frame.
  ASSERT_TRUE(dbus_->wait_for_notifies(4, 60s));
  std::vector<NotificationServer::NotifyCall> notifies;
  dbus_->methods(&notifies);
  ASSERT_EQ(notifies.size(), 4u);
  std::vector<std::string> shown;
  for (const auto& n : notifies) shown.push_back(n.summary + " | " + n.body);
  std::vector<std::string> sorted = shown;
  // Sorted so the check does not depend on the order the notifications arrived in.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"Ann Lee | lunch?", "Bo | Bo invited you to join the guild",
                                              "Mara L | Design \xe2\x80\xa2 #general\nbuild is green",
                                              "sam | Sent you a contact request \xe2\x80\xa2 @sam"}));
  // Each notification also yields a debug event, which must report the gtk backend emitting it
  // with reason sent.
  ASSERT_TRUE(testing::OutboundApp::waitFor([&] { return eventsNamed("chat:notification-debug").size() == 4; }, 60s));
  EXPECT_EQ(eventsNamed("chat:new-message").size(), 4u);
  for (const auto& e : eventsNamed("chat:notification-debug")) {
    EXPECT_NE(e.payload->find(R"("native_backend":"gtk","native_emitted":true,"native_reason":"sent")"),
              std::string::npos)
        << *e.payload;
  }

  // The direct message's notification is clicked.
  const auto it = std::find(shown.begin(), shown.end(), "Ann Lee | lunch?");
  // The server's ID is taken as the position among the Notify calls plus one; with Ann's
  // notification third, that is ID 3.
  const auto serverID = static_cast<std::uint32_t>(it - shown.begin() + 1);
  // The token is set before the press so it travels with the activation and shows up as
  // focus:token-1.
  ASSERT_TRUE(dbus_->activation_token(serverID, "token-1"));
  ASSERT_TRUE(dbus_->press(serverID, "default"));
  ASSERT_TRUE(testing::OutboundApp::waitFor([&] { return !eventsNamed("chat:notification-clicked").empty(); }, 60s));
  auto clicked = eventsNamed("chat:notification-clicked");
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_NE(clicked[0].payload->find(R"("peer_id":12)"), std::string::npos) << *clicked[0].payload;
  // The window is restored, shown and then focused with the activation token, in exactly this
  // order.
  EXPECT_EQ(desktop_.headless_window()->calls(), (std::vector<std::string>{"restore", "show", "focus:token-1"}));
}

}  // namespace
}  // namespace tv::app
