// Frames arriving on a real realtime connection (loopback WSS) reach the
// inbound routing: the server's "ping" is answered on the same connection,
// and the routed events come out in order between the session's own events.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/app.h"
#include "app/tests/recording_desktop.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDesktop;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

// Builds an App that dials the loopback WSS server and reports to the recording desktop; members
// are destroyed in reverse order, so app goes before the desktop it was handed and the server it
// dials.
struct SessionFixture {
  WssServer server;
  RecordingDesktop desktop;
  std::unique_ptr<App> app;

  SessionFixture() {
    App::Options o;
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    o.online.realtimeURL = server.url("/online/ws");
    o.online.chatBaseURL = "https://127.0.0.1:1";
    o.online.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    o.online.dial.proxy_env = net::ProxyEnvironment{};
    // An hour-long heartbeat interval keeps heartbeat traffic out of the short time this test
    // runs.
    o.online.timings.heartbeatInterval = std::chrono::hours(1);
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
    // A token valid until 2100 (the client never checks its signature).
    SessionTestAccess::setAccessToken(app->session(),
                                      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln");
  }
};

// Predicate for wait_frames: true as soon as one text frame decodes and has type exactly "pong"; a
// non-zero decode result means the frame did not parse, so it is skipped, as are non-text frames.
bool hasPong(const std::vector<WsFrameRecord>& frames) {
  for (const WsFrameRecord& f : frames) {
    if (f.kind != WsFrameKind::text) continue;
    json::Value v;
    if (json::decode(f.data, v)) continue;
    if (v["type"].as_string() == std::optional<std::string_view>("pong")) return true;
  }
  return false;
}

TEST(InboundSession, PingIsAnsweredAndFramesAreRoutedInOrder) {
  SessionFixture f;
  // The cached unread counts come back right after authentication.
  f.app->channelChat().setChannelUnreadCache(json::Value::object({{"type", "CHANNEL_UNREAD_COUNTS"}, {"data", json::Value::object()}}));
  // ConnectToWS is expected to return only once the connection ends, so it runs on its own thread
  // and its result is read after the server drops.
  auto session = std::async(std::launch::async, [&] { return f.app->ConnectToWS(); });
  ASSERT_TRUE(f.server.wait_upgrades(1));

  f.server.send_text(R"({"type":"ping","v":1})");
  ASSERT_TRUE(f.server.wait_frames(hasPong));
  json::Value pong;
  for (const WsFrameRecord& fr : f.server.frames()) {
    json::Value v;
    // Keeps the last pong among the recorded frames, using the same filter as hasPong.
    if (fr.kind == WsFrameKind::text && !json::decode(fr.data, v) && v["type"].as_string() == std::optional<std::string_view>("pong")) {
      pong = v;
    }
  }
  // literal() yields the raw JSON text, so the echoed numeric v compares as "1"; together with ts
  // the pong must have exactly three members: type, v and ts.
  EXPECT_EQ(pong["v"].literal(), std::optional<std::string_view>("1"));
  EXPECT_TRUE(pong["ts"].is_string());
  EXPECT_EQ(pong.size(), 3u);

  f.server.send_text(R"({"type":"CHANNEL_JOINED","guild_id":"g","channel_id_str":"c"})");
  f.server.send_text(R"({"type":"online_contacts","users":[]})");
  ASSERT_TRUE(f.desktop.wait_for_line("realtime:connected {\"connection_id\""));
  f.server.drop();
  EXPECT_FALSE(session.get().empty());

  std::vector<std::string> names;
  for (const auto& e : f.desktop.recorded()) names.push_back(e.name);
  // The routed frames' events must sit between the unread counts and the later realtime:connected,
  // in the order the frames were sent.
  const std::vector<std::string> want = {"channel_chat_status", "realtime:connected", "channel_chat_unread_counts",
                                         "channel_chat_joined", "channel_chat_event",  "realtime:connected"};
  ASSERT_GE(names.size(), want.size());
  // Only the first six names are compared, so anything recorded later cannot fail the test.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
}

}  // namespace
}  // namespace tv::app
