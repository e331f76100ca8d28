#pragma once
// App with its meeting chat pointed at a loopback room service, on a fake
// clock (only the pauses wait on it), driven through the bound operations as
// the page calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/meeting_chat/meeting_chat.h"
#include "app/tests/outbound_fixture.h"
#include "app/tests/recording_desktop.h"
#include "app/tests/test_app_options.h"
#include "internal/json/parse.h"
#include "tests/support/test_pki.h"
#include "tests/support/eventually.h"
#include "tests/support/wss_server.h"

namespace tv::app::testing {

using tv::testing::eventually;

// Far beyond any bound of these tests: a dial that waits for it shows as a
// failure.
inline constexpr auto kChatHandshakeLimit = std::chrono::seconds(120);

// What a test changes of the rig's App besides the server.
struct ChatRigSetup {
  // The process clock rather than the fake one: for tests that race the
  // send's wait against a real handshake.
  bool realClock = false;
  MeetingChatHistoryLimits history{};
};

struct ChatRig {
  explicit ChatRig(WssServer::Options so = {}, ChatRigSetup setup = {}) : server(so) {
    App::Options opts = memoryStoreOptions(setup.realClock ? nullptr : &clock);
    opts.roomServiceURL = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    opts.meetingChat.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    opts.meetingChat.dial.proxy_env = net::ProxyEnvironment{};
    opts.meetingChat.timings.handshakeTimeout = kChatHandshakeLimit;
    opts.meetingChat.history = setup.history;
    app = App::NewApp(std::move(opts));
    app->setDesktop(&desktop);
    registerAppOperations(*app, desktop.bindings());
    EXPECT_FALSE(desktop.bindings().seal());
  }
  ~ChatRig() {
    app->shutdown();
    app->setDesktop(nullptr);
  }

  MeetingChat& chat() { return app->meetingChat(); }

  void signIn(std::string_view token) {
    auth::User u;
    u.ID = 7;
    ASSERT_FALSE(app->session().setAuthenticatedSession(token, validJWT("refresh"), &u).err);
  }
  void signOut() { app->session().clearLocalAuthStateForGeneration("test_sign_out", "auth_logged_out"); }

  // A call as the page makes it, each argument one JSON text.
  platform::CallResult call(std::string_view operation, platform::CallArgs args) {
    const auto* entry = desktop.bindings().find_name("App." + std::string(operation));
    if (entry == nullptr) return platform::CallResult::failure("no such operation");
    return entry->op(args);
  }
  // The result text of a call that answers one.
  std::string text(std::string_view operation, platform::CallArgs args) {
    platform::CallResult r = call(operation, std::move(args));
    EXPECT_TRUE(r.ok) << r.value;
    json::Value v;
    if (json::decode(r.value, v)) return "<not JSON: " + r.value + ">";
    return std::string(v.as_string().value_or("<not a text: " + r.value + ">"));
  }
  std::string connect(std::string_view meeting) { return text("ConnectToMeetingChat", {quoted(meeting)}); }
  void disconnect(std::string_view meeting) { EXPECT_TRUE(call("DisconnectMeetingChat", {quoted(meeting)}).ok); }
  std::string send(std::string_view meeting, std::string_view messageJSON) {
    return text("SendMeetingChatMessage", {quoted(meeting), std::string(messageJSON)});
  }
  std::string history(std::string_view meeting) {
    platform::CallResult r = call("GetMeetingChatHistory", {quoted(meeting)});
    EXPECT_TRUE(r.ok) << r.value;
    return r.value;
  }

  // The slot's meeting once it holds a socket ("" when empty).
  std::string slotMeeting() {
    std::lock_guard lock(chat().meetingChatMu);
    return chat().meetingChatWS ? chat().meetingChatWSMeeting : "";
  }
  std::string currentMeeting() {
    std::lock_guard lock(chat().meetingChatMu);
    return chat().meetingChatMeeting;
  }
  // Waits until `count` sessions upgraded and the newest got its auth frame
  // (written only once the socket is in the slot); its index.
  int authenticated(std::size_t count) {
    EXPECT_TRUE(server.wait_upgrades(count, 15s));
    const std::vector<int> sessions = server.upgraded_sessions();
    if (sessions.size() < count) return -1;
    const int s = sessions[count - 1];
    EXPECT_TRUE(server.wait_frames([](const auto& frames) { return !frames.empty(); }, 15s, s));
    return s;
  }
  // Advances the fake clock by `step` until `f` is ready (bounded).
  template <class T>
  T advanceUntil(std::future<T>& f, Duration step) {
    for (int i = 0; i < 1500 && f.wait_for(10ms) != std::future_status::ready; ++i) clock.advance(step);
    return f.get();
  }

  FakeClock clock;
  WssServer server;
  RecordingDesktop desktop;
  std::unique_ptr<App> app;
};

}  // namespace tv::app::testing
