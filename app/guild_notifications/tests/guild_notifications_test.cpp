// The notification-settings frames: the builder's table of cases, and the six
// bound operations writing their frames on a loopback realtime socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/guild_notifications/guild_notifications.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "platform/bindings.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"
#include "app/session/tests/session_test_access.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using Op = GuildNotificationOp;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;


// Renders a built frame as its JSON text, or as "refused: " and the refusal, so one string
// comparison checks either outcome; "?" stands in when the writer gives no text. The expected
// texts list members in key order, not in the order the builder set them.
std::string frameText(const GuildNotificationFrame& f) {
  return f.refusal.empty() ? json::to_json(f.frame).value_or("?") : "refused: " + f.refusal;
}

// Drives buildGuildNotificationSettingsFrame directly, with no App and no socket, so each row
// checks only the builder's table, trimming, refusals and merge.
TEST(GuildNotificationFrames, BuilderTable) {
  struct Case {
    const char* name;
    Op op;
    const char* first;
    const char* second;
    const char* settings;  // JSON, or nullptr
    const char* want;      // frame JSON, or "refused: <text>"
  };
  // The rows pin the integer twin's edges: "9223372036854775807" is the largest signed 64-bit
  // value and still gets `category_id`, while "9223372036854775808", one past it, fails the parse
  // and keeps only `category_id_str`. "0", "-5" and "abc" fail the positive check the same way,
  // and "007" and "+8" parse to 7 and 8 while their text stays as given.
  const Case cases[] = {
      {"guild fetch trims the ID and keeps it as text", Op::kFetchGuild, "  12 ", "", nullptr,
       R"({"guild_id":"12","type":"FETCH_GUILD_NOTIFICATION_SETTINGS"})"},
      {"guild ID that is a UUID", Op::kFetchGuild, "0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "", nullptr,
       R"({"guild_id":"0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b","type":"FETCH_GUILD_NOTIFICATION_SETTINGS"})"},
      {"blank guild ID", Op::kFetchGuild, " \t", "", nullptr, "refused: guild_id is required"},
      {"guild update merges the settings", Op::kUpdateGuild, "g1", "", R"({"muted":true,"level":"mentions"})",
       R"({"guild_id":"g1","level":"mentions","muted":true,"type":"UPDATE_GUILD_NOTIFICATION_SETTINGS"})"},
      {"absent settings add nothing", Op::kUpdateGuild, "g1", "", nullptr,
       R"({"guild_id":"g1","type":"UPDATE_GUILD_NOTIFICATION_SETTINGS"})"},
      {"empty settings add nothing", Op::kUpdateGuild, "g1", "", "{}",
       R"({"guild_id":"g1","type":"UPDATE_GUILD_NOTIFICATION_SETTINGS"})"},
      {"a settings member named type replaces the type", Op::kUpdateGuild, "g1", "", R"({"type":"OTHER"})",
       R"({"guild_id":"g1","type":"OTHER"})"},
      {"a settings member replaces the guild ID", Op::kUpdateGuild, "g1", "", R"({"guild_id":7})",
       R"({"guild_id":7,"type":"UPDATE_GUILD_NOTIFICATION_SETTINGS"})"},
      {"fetch ignores settings", Op::kFetchGuild, "g1", "", R"({"muted":true})",
       R"({"guild_id":"g1","type":"FETCH_GUILD_NOTIFICATION_SETTINGS"})"},
      {"positive category ID gets its integer twin", Op::kFetchCategory, "g1", " 42 ", nullptr,
       R"({"category_id":42,"category_id_str":"42","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"category ID above 2^53 stays exact", Op::kFetchCategory, "g1", "9007199254740993", nullptr,
       R"({"category_id":9007199254740993,"category_id_str":"9007199254740993","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"largest signed 64-bit category ID", Op::kFetchCategory, "g1", "9223372036854775807", nullptr,
       R"({"category_id":9223372036854775807,"category_id_str":"9223372036854775807","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"category ID beyond 64 bits: text only", Op::kFetchCategory, "g1", "9223372036854775808", nullptr,
       R"({"category_id_str":"9223372036854775808","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"category ID 0: text only", Op::kFetchCategory, "g1", "0", nullptr,
       R"({"category_id_str":"0","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"category ID of letters: text only", Op::kFetchCategory, "g1", "abc", nullptr,
       R"({"category_id_str":"abc","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"negative category ID: text only", Op::kFetchCategory, "g1", "-5", nullptr,
       R"({"category_id_str":"-5","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"leading zeros: text unchanged, integer without them", Op::kFetchCategory, "g1", "007", nullptr,
       R"({"category_id":7,"category_id_str":"007","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"a plus sign reads as a positive number", Op::kFetchCategory, "g1", "+8", nullptr,
       R"({"category_id":8,"category_id_str":"+8","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"blank guild and category: the guild is named", Op::kFetchCategory, " ", " ", nullptr,
       "refused: guild_id is required"},
      {"blank category", Op::kUpdateCategory, "g1", "", R"({"muted":true})", "refused: category_id is required"},
      {"category update merges the settings", Op::kUpdateCategory, "g1", "5", R"({"muted":false})",
       R"({"category_id":5,"category_id_str":"5","guild_id":"g1","muted":false,"type":"UPDATE_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"channel frame carries no guild ID", Op::kFetchChannel, " 77 ", "", nullptr,
       R"({"channel_id":77,"channel_id_str":"77","type":"FETCH_CHANNEL_NOTIFICATION_SETTINGS"})"},
      {"channel update may supply a guild ID", Op::kUpdateChannel, "77", "", R"({"guild_id":"g9","muted":true})",
       R"({"channel_id":77,"channel_id_str":"77","guild_id":"g9","muted":true,"type":"UPDATE_CHANNEL_NOTIFICATION_SETTINGS"})"},
      {"settings replace the integer twin as given", Op::kUpdateChannel, "77", "", R"({"channel_id":"x"})",
       R"({"channel_id":"x","channel_id_str":"77","type":"UPDATE_CHANNEL_NOTIFICATION_SETTINGS"})"},
      {"settings numbers keep their literal text", Op::kUpdateChannel, "77", "", R"({"until":1.50e3})",
       R"({"channel_id":77,"channel_id_str":"77","type":"UPDATE_CHANNEL_NOTIFICATION_SETTINGS","until":1.50e3})"},
      {"blank channel", Op::kUpdateChannel, "", "", R"({"muted":true})", "refused: channel_id is required"},
      {"a channel ID that is not a number", Op::kFetchChannel, "c-1", "", nullptr,
       R"({"channel_id_str":"c-1","type":"FETCH_CHANNEL_NOTIFICATION_SETTINGS"})"},
  };
  // Each row is built from scratch; `c.name` tags any failing expectation with its case.
  for (const auto& c : cases) {
    // A row with no settings leaves this value null and passes nullptr, which reaches the
    // builder's null check. "{}" parses to an empty object, which merges nothing.
    json::Value settings;
    if (c.settings) settings = tv::testing::parsed(c.settings);
    // The settings pointer is taken only when the row has settings, so fetch rows with settings
    // still hand an object to the builder, which must ignore it.
    const auto got = buildGuildNotificationSettingsFrame(c.op, c.first, c.second, c.settings ? &settings : nullptr);
    EXPECT_EQ(frameText(got), c.want) << c.name;
  }
}

// An App whose realtime socket goes to a loopback WSS server, signed in so
// the write path may dial.
struct AppOnRealtimeServer {
  // Declared before `app` because the constructor reads `server.url(...)`. Members are destroyed
  // in reverse order, so the App goes before the server it is connected to.
  WssServer server;
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  // By default the App is signed in and may wait up to 10s for the realtime socket. The third test
  // passes false and 30ms so the wait runs out quickly.
  explicit AppOnRealtimeServer(bool signedIn = true, Duration connectionWait = 10s) {
    App::Options o;
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    // The realtime socket dials the loopback server's path. The chat base points at port 1 of the
    // loopback host, since no REST call is expected here.
    o.online.realtimeURL = server.url("/online/ws");
    o.online.chatBaseURL = "https://127.0.0.1:1";
    // The test PKI's CA is added so the TLS handshake with the loopback server's certificate can
    // succeed. An empty proxy environment is passed in place of the process's own.
    o.online.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    o.online.dial.proxy_env = net::ProxyEnvironment{};
    o.online.timings.handshakeTimeout = 5000ms;
    o.online.timings.connectionWait = connectionWait;
    // A 5ms poll lets the write path notice a ready socket soon after it connects.
    o.online.timings.connectionPoll = 5ms;
    app = App::NewApp(std::move(o));
    // Without a token the App is signed out, which the no-socket test relies on.
    if (signedIn) {
      // A token valid until 2100 (the client never checks its signature).
      SessionTestAccess::setAccessToken(
          app->session(), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln");
    }
    // Registers only this area's six operations. The EXPECT_FALSE shows that `seal` returns false
    // when registration produced no error.
    app->guildNotifications().addOperations(bindings);
    EXPECT_FALSE(bindings.seal());
  }

  // Looks operations up under "App.", the prefix registerAll uses for this area.
  platform::CallResult call(std::string_view name, platform::CallArgs args) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    // A missing name gives a failure result instead of dereferencing null, so the calling loop
    // goes on and reports the remaining cases.
    if (entry == nullptr) return platform::CallResult::failure("no such operation");
    return entry->op(args);
  }

  // The text frames of the latest session that carry `type`.
  std::vector<std::string> framesOfType(std::string_view type) { return ofType(server.frames(), type); }
  // Static, so the wait_frames predicate can filter the snapshot it is handed as well as the
  // server's current frame list.
  static std::vector<std::string> ofType(const std::vector<WsFrameRecord>& frames, std::string_view type) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
      // Binary and control frames are skipped; only text frames carry the settings JSON.
      if (f.kind != WsFrameKind::text) continue;
      json::Value v;
      // `decode` returns true on failure here, so text that is not JSON is passed over instead of
      // failing the test.
      if (json::decode(f.data, v)) continue;
      // A frame is one JSON text and its line feed.
      if (auto t = v["type"].as_string(); t && *t == type) out.emplace_back(text::trim(f.data));
    }
    // May be empty; the caller decides whether that means "not yet" or a failure.
    return out;
  }
};

// Goes through the bound entry points, so each row also checks argument decoding. All six calls
// share one App and so one realtime connection.
TEST(GuildNotificationOperations, EachWritesItsFrameOnTheRealtimeSocket) {
  AppOnRealtimeServer a;
  struct Case {
    const char* op;
    platform::CallArgs args;
    const char* type;
    const char* want;
  };
  // Arguments are JSON texts. " g1 " is trimmed by the builder. "18446744073709551615" is beyond
  // the signed 64-bit range, so it travels only as text. "9007199254740993" (2^53 + 1) keeps its
  // exact integer. A "null" settings argument is accepted and adds no members.
  const Case cases[] = {
      {"FetchGuildNotificationSettingsWS", {R"(" g1 ")"}, "FETCH_GUILD_NOTIFICATION_SETTINGS",
       R"({"guild_id":"g1","type":"FETCH_GUILD_NOTIFICATION_SETTINGS"})"},
      {"UpdateGuildNotificationSettingsWS", {R"("g1")", R"({"muted":true})"}, "UPDATE_GUILD_NOTIFICATION_SETTINGS",
       R"({"guild_id":"g1","muted":true,"type":"UPDATE_GUILD_NOTIFICATION_SETTINGS"})"},
      {"FetchCategoryNotificationSettingsWS", {R"("g1")", R"("18446744073709551615")"},
       "FETCH_CATEGORY_NOTIFICATION_SETTINGS",
       R"({"category_id_str":"18446744073709551615","guild_id":"g1","type":"FETCH_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"UpdateCategoryNotificationSettingsWS", {R"("g1")", R"("9007199254740993")", "null"},
       "UPDATE_CATEGORY_NOTIFICATION_SETTINGS",
       R"({"category_id":9007199254740993,"category_id_str":"9007199254740993","guild_id":"g1","type":"UPDATE_CATEGORY_NOTIFICATION_SETTINGS"})"},
      {"FetchChannelNotificationSettingsWS", {R"("31")"}, "FETCH_CHANNEL_NOTIFICATION_SETTINGS",
       R"({"channel_id":31,"channel_id_str":"31","type":"FETCH_CHANNEL_NOTIFICATION_SETTINGS"})"},
      {"UpdateChannelNotificationSettingsWS", {R"("31")", R"({"level":"all"})"}, "UPDATE_CHANNEL_NOTIFICATION_SETTINGS",
       R"({"channel_id":31,"channel_id_str":"31","level":"all","type":"UPDATE_CHANNEL_NOTIFICATION_SETTINGS"})"},
  };
  for (const auto& c : cases) {
    // `r.ok` means the binding ran the method; the method's own string result arrives in `r.value`
    // as JSON text.
    const auto r = a.call(c.op, c.args);
    ASSERT_TRUE(r.ok) << c.op << ": " << r.value;
    // An empty result, written as the JSON string `""`, means the sender wrote the frame.
    EXPECT_EQ(r.value, R"("")") << c.op;
    // The frame reaches the server after the call returns, so the test waits for a frame of this
    // type before comparing.
    ASSERT_TRUE(a.server.wait_frames([&](const std::vector<WsFrameRecord>& frames) {
      return !AppOnRealtimeServer::ofType(frames, c.type).empty();
    })) << c.op;
    // Exactly one frame per type: each operation writes once and no other case uses its type.
    EXPECT_EQ(a.framesOfType(c.type), std::vector<std::string>{c.want}) << c.op;
  }
  // One connection carried them all.
  EXPECT_EQ(a.server.requests().size(), 1u);
}

// Two kinds of failure: refusals made by the builder still return ok with the refusal text, while
// arguments of the wrong JSON type are rejected by the binding before the method runs.
TEST(GuildNotificationOperations, RefusalsSendNothingAndBadArgumentsRejectTheCall) {
  AppOnRealtimeServer a;
  struct Case {
    const char* op;
    platform::CallArgs args;
    bool ok;
    const char* want;  // the result text (ok) or the rejection
  };
  // A missing argument and a "null" ID both read as an empty ID and get the builder's refusal. A
  // number for an ID, and an array or string for settings, are binding rejections with ok false.
  const Case cases[] = {
      {"FetchGuildNotificationSettingsWS", {R"("  ")"}, true, R"("guild_id is required")"},
      {"FetchGuildNotificationSettingsWS", {}, true, R"("guild_id is required")"},
      {"UpdateGuildNotificationSettingsWS", {R"("")", R"({"muted":true})"}, true, R"("guild_id is required")"},
      {"FetchCategoryNotificationSettingsWS", {R"("")", R"("")"}, true, R"("guild_id is required")"},
      {"UpdateCategoryNotificationSettingsWS", {R"("g")", R"(" ")", "{}"}, true, R"("category_id is required")"},
      {"FetchChannelNotificationSettingsWS", {"null"}, true, R"("channel_id is required")"},
      {"UpdateChannelNotificationSettingsWS", {R"("")", "{}"}, true, R"("channel_id is required")"},
      {"FetchGuildNotificationSettingsWS", {"12"}, false, "argument 1 has the wrong type"},
      {"UpdateChannelNotificationSettingsWS", {R"("5")", "[1]"}, false, "argument 2 has the wrong type"},
      {"UpdateGuildNotificationSettingsWS", {R"("5")", R"("muted")"}, false, "argument 2 has the wrong type"},
  };
  for (const auto& c : cases) {
    const auto r = a.call(c.op, c.args);
    // Checks which of the two layers answered, and then its exact text.
    EXPECT_EQ(r.ok, c.ok) << c.op;
    EXPECT_EQ(r.value, c.want) << c.op;
  }
  // No connection was accepted, because every refusal returns before sendRealtimeRaw and every
  // rejection comes before the method. Nothing here needs the socket.
  EXPECT_EQ(a.server.accepted(), 0u);
}

TEST(GuildNotificationOperations, NoSocketWithinTheWaitIsReported) {
  // Signed out: no connection can be made, so the write path gives up after
  // its (shortened) wait.
  AppOnRealtimeServer a(/*signedIn=*/false, /*connectionWait=*/30ms);
  // The builder accepts "5", so the call reaches the sender, which finds no socket within 30ms.
  const auto r = a.call("FetchChannelNotificationSettingsWS", {R"("5")"});
  // The sender's failure is still an ok call; its reason is the method's string result.
  ASSERT_TRUE(r.ok);
  // The reason comes back as a JSON string, quotes included.
  EXPECT_EQ(r.value, R"x("online websocket unavailable (reconnecting)")x");
  EXPECT_EQ(a.server.accepted(), 0u);
}

}  // namespace
}  // namespace tv::app
