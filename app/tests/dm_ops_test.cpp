// Direct-message operations through the bound-call table, against the
// loopback realtime server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/outbound_fixture.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

TEST(SendOnlineWSRaw, SendsTheObjectUnchanged) {
  OutboundApp t;
  t.signIn();
  const std::string obj =
      R"({"type":" guild_notification_settings ","guild_id":"12","n":18446744073709551615,"f":1.50,"nested":{"b":[1,"x"]}})";
  auto r = t.call("SendOnlineWSRaw", {obj});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, R"("")");
  ASSERT_TRUE(t.waitSent(1));
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], parseJSON(obj)) << "numbers keep their text, the type its blanks";
}

TEST(SendOnlineWSRaw, RefusesWithoutType) {
  OutboundApp t;
  t.signIn();
  struct Case {
    const char* name;
    std::string arg;
    bool callOk;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"no type", R"({"guild_id":"1"})", true, R"("type is required")"},
      {"blank type", R"({"type":" \t"})", true, R"("type is required")"},
      {"null type", R"({"type":null})", true, R"("type is required")"},
      {"null object", "null", true, R"("type is required")"},
      {"not an object", R"("x")", false, ""},
      {"a list", R"([{"type":"x"}])", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.call("SendOnlineWSRaw", {c.arg});
    EXPECT_EQ(r.ok, c.callOk) << r.value;
    if (c.callOk) {
      EXPECT_EQ(r.value, c.result);
    }
  }
  EXPECT_TRUE(t.sent().empty()) << "a refusal writes nothing";
}

TEST(SendOnlineWSRaw, NoConnectionAfterTheWait) {
  OutboundOptions o;
  o.server.refuse_status = 503;
  o.connectionWait = 300ms;
  OutboundApp t(o);
  t.signInOnly();
  text::LogCapture log;
  auto r = t.call("SendOnlineWSRaw", {R"({"type":"x"})"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, quoted("online websocket unavailable (reconnecting)"));
  EXPECT_EQ(countLines(log, "reconnect request source=raw_send_no_socket"), 1);
  EXPECT_EQ(countLines(log, "SendOnlineWSRaw websocket unavailable -> reconnect type=x"), 1);
  EXPECT_EQ(countLines(log, "SendOnlineWSRaw dropped: websocket unavailable after reconnect type=x"), 1);
}

TEST(SendOnlineWSRaw, FailedWriteIsRetriedOnANewConnection) {
  OutboundApp t;
  t.signIn();
  ASSERT_TRUE(t.server.wait_upgrades(1));
  // The connection dies under the sender: its write fails, the sender has a
  // new connection made and writes there once.
  t.app->getOnlineWS()->Close();
  auto r = t.call("SendOnlineWSRaw", {R"({"type":"probe","k":1})"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, R"("")");
  ASSERT_TRUE(t.server.wait_upgrades(2));
  ASSERT_TRUE(t.waitSent(1, 1));
  auto second = t.sentOfType("probe", 1);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_TRUE(t.sentOfType("probe", 0).empty());
}

}  // namespace
}  // namespace tv::app
