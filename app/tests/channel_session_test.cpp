// Channel chat session operations: join and leave bookkeeping across
// reconnections, history over the socket, pins pages, and the REST history
// with its one fallback, against loopback servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/http/desktop_cookies.h"
#include "app/http/desktop_http.h"
#include "app/tests/outbound_fixture.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// Records a failure (with the raw value) when the call itself is refused, then parses the result
// as JSON and returns its string. A result that is not a JSON string becomes "<not text>", so a
// wrong shape shows up as a mismatch instead of passing as an empty text.
std::string textOf(const platform::CallResult& r) {
  EXPECT_TRUE(r.ok) << r.value;
  return std::string(parseJSON(r.value).as_string().value_or("<not text>"));
}

// Every case is refused locally. The checks must leave no trace: no frame written and no channel
// recorded as joined.
TEST(ChannelChatSession, JoinAndLeaveRefusals) {
  OutboundApp t;
  t.signIn();
  struct Case {
    const char* op;
    const char* guild;
    const char* channel;
    const char* want;
  };
  // An empty guild or channel gives the combined message, while a channel of only spaces or tabs
  // gives the narrower one. So emptiness is judged on the raw text, and blankness is judged by a
  // separate check.
  const Case cases[] = {
      {"JoinChannelChat", "", "42", "guild_id and channel_id_str required"},
      {"JoinChannelChat", "7", "", "guild_id and channel_id_str required"},
      {"JoinChannelChat", "7", "   ", "channel_id_str required"},
      {"LeaveChannelChat", "", "42", "guild_id and channel_id_str required"},
      {"LeaveChannelChat", "7", " ", "channel_id_str required"},
      {"FetchChannelHistoryWS", "", "42", "guild_id and channel_id_str required"},
      {"FetchChannelHistoryWS", "7", " \t", "channel_id_str required"},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the operation and the raw IDs, since several rows
    // share an operation.
    SCOPED_TRACE(std::string(c.op) + " " + c.guild + "/" + c.channel);
    // quoted turns each ID into JSON string text, the argument form the bound operations take.
    EXPECT_EQ(textOf(t.call(c.op, {quoted(c.guild), quoted(c.channel)})), c.want);
  }
  EXPECT_TRUE(t.sent().empty());
  EXPECT_TRUE(t.app->channelChat().joinedChannels().empty());
}

TEST(ChannelChatSession, JoinedChannelsAreJoinedAgainAfterAReconnect) {
  OutboundApp t;
  t.signIn();
  // The IDs carry surrounding spaces, to show which side trims them.
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted(" 7"), quoted(" 42 ")})), "");
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("8"), quoted("9")})), "");
  // Waits for two frames on the first connection before reading what was sent.
  ASSERT_TRUE(t.waitSent(2));
  // The first join may land while the connection's rejoin pass runs; then
  // that pass sends it, with both parts trimmed, and the call does not.
  const std::vector<json::Value> joins = t.sentOfType("JOIN_CHANNEL");
  // Two frames, not three: when the call and the rejoin pass race, only one of them writes the
  // first join.
  ASSERT_EQ(joins.size(), 2u) << "each join goes out once";
  // If the call writes the frame, the guild keeps its leading space and only the channel is
  // trimmed. If the rejoin pass writes it, both parts are trimmed. Either outcome is accepted.
  EXPECT_TRUE(joins[0] == parseJSON(R"({"type":"JOIN_CHANNEL","v":1,"guild_id":" 7","channel_id_str":"42"})") ||
              joins[0] == parseJSON(R"({"type":"JOIN_CHANNEL","v":1,"guild_id":"7","channel_id_str":"42"})"));
  EXPECT_EQ(joins[1], parseJSON(R"({"type":"JOIN_CHANNEL","v":1,"guild_id":"8","channel_id_str":"9"})"));
  // Leaving one channel forgets it.
  EXPECT_EQ(textOf(t.call("LeaveChannelChat", {quoted("8"), quoted("9")})), "");
  // The leave is asynchronous on the wire, so the test polls until exactly one LEAVE_CHANNEL frame
  // appears.
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.sentOfType("LEAVE_CHANNEL").size() == 1; }));

  // The server drops the connection; the next session rejoins what is left.
  t.server.drop();
  // Waits until the app has noticed the drop and cleared its socket, so the connect below makes a
  // new session instead of reusing the dead one.
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.app->onlineRealtime().getOnlineWS() == nullptr; }));
  t.app->onlineRealtime().startOnlineWSConnect("test_reconnect");
  // The server's second upgrade is the reconnection. Frames on it are read with session index 1.
  ASSERT_TRUE(t.server.wait_upgrades(2));
  ASSERT_TRUE(t.waitSent(1, 1));
  auto rejoined = t.sentOfType("JOIN_CHANNEL", 1);
  // Only 7:42 comes back, because 8:9 was forgotten by the leave above.
  ASSERT_EQ(rejoined.size(), 1u);
  // The session trims both parts of the remembered key.
  EXPECT_EQ(rejoined[0], parseJSON(R"({"type":"JOIN_CHANNEL","v":1,"guild_id":"7","channel_id_str":"42"})"));
}

// Opening a channel again without leaving it joins it again: every call
// writes its JOIN_CHANNEL on the live connection, also one made after a
// reconnection's rejoin pass has already joined that channel there.
TEST(ChannelChatSession, EveryJoinCallOnALiveConnectionGoesOut) {
  // Joins the same channel twice on one connection and once more after a reconnection, checking
  // that no call is dropped as a repeat.
  OutboundApp t;
  t.signIn();
  const json::Value join = parseJSON(R"({"type":"JOIN_CHANNEL","v":1,"guild_id":"7","channel_id_str":"42"})");
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("7"), quoted("42")})), "");
  // " 42 " trims to the same key as "42", yet a second identical frame goes out.
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("7"), quoted(" 42 ")})), "");
  ASSERT_TRUE(t.waitSent(2));
  EXPECT_EQ(t.sentOfType("JOIN_CHANNEL"), (std::vector<json::Value>{join, join}));

  t.server.drop();
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.app->onlineRealtime().getOnlineWS() == nullptr; }));
  t.app->onlineRealtime().startOnlineWSConnect("test_reconnect");
  ASSERT_TRUE(t.server.wait_upgrades(2));
  // The rejoin pass writes the first frame on session 1.
  ASSERT_TRUE(t.waitSent(1, 1)) << "the rejoin pass joins the channel";
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("7"), quoted("42")})), "");
  ASSERT_TRUE(t.waitSent(2, 1));
  // The later explicit call adds a second, identical frame even though the rejoin pass already
  // joined 7:42.
  EXPECT_EQ(t.sentOfType("JOIN_CHANNEL", 1), (std::vector<json::Value>{join, join}));
  // The joined set holds each "guild:channel" key once, however many times it was joined.
  EXPECT_EQ(t.app->channelChat().joinedChannels(), std::vector<std::string>{"7:42"});
}

// A join issued while the socket is being set up goes out once on the new
// connection, whether the call (which waits for the connection) or the new
// connection's rejoin pass writes it. The server holds the upgrade so the
// join lands in that window, on the first connection and on a reconnection.
TEST(ChannelChatSession, AJoinWhileConnectingGoesOutOncePerConnection) {
  OutboundApp t;
  // The join call below comes with the server's first upgrade request, which the test holds to
  // land the join while the socket is being set up.
  t.signInOnly();
  // Builds the expected JOIN_CHANNEL frame for a guild and channel.
  auto join = [](std::string_view guild, std::string_view channel) {
    return json::Value::object({{"type", "JOIN_CHANNEL"}, {"v", 1}, {"guild_id", guild}, {"channel_id_str", channel}});
  };
  // Holds upgrades, runs a join that waits for the connection, releases once the server has seen
  // the given number of upgrade requests, then sends a marker join. The marker's channel is that
  // count, so the markers of the two rounds differ.
  auto joinWhileHeld = [&](std::string guild, std::string channel, std::size_t upgradeRequests) {
    t.server.hold_upgrades();
    // The join blocks until the connection exists, so it runs on another thread while this one
    // releases the held upgrade. The IDs are captured by value for that thread.
    auto call = std::async(std::launch::async, [&t, guild, channel] {
      return textOf(t.call("JoinChannelChat", {testing::quoted(guild), testing::quoted(channel)}));
    });
    // Returns once the upgrade request has arrived and is being held, so the join is known to be
    // waiting on it.
    EXPECT_TRUE(t.server.wait_requests(upgradeRequests)) << "the join has a connection made";
    t.server.release_upgrades();
    // get() waits for the join thread and yields its result text.
    EXPECT_EQ(call.get(), "");
    // A marker join after it: on the first connection it is the last frame.
    EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("marker"), testing::quoted(std::to_string(upgradeRequests))})), "");
  };
  // Serialises the frames of one session to JSON texts, so they can be sorted and compared as
  // strings; a frame that cannot be serialised becomes "?".
  auto joinsOf = [&](int session) {
    std::vector<std::string> out;
    for (const json::Value& v : t.sentOfType("JOIN_CHANNEL", session)) out.push_back(json::to_json(v).value_or("?"));
    return out;
  };
  auto text = [](const json::Value& v) { return json::to_json(v).value_or("?"); };

  joinWhileHeld("7", "42", 1);
  ASSERT_TRUE(t.waitSent(2, 0));
  // On the first connection the order is fixed: the held join, then marker 1.
  EXPECT_EQ(joinsOf(0), (std::vector<std::string>{text(join("7", "42")), text(join("marker", "1"))}));

  // The server drops the connection; a second join lands while the
  // reconnection is held.
  t.server.drop();
  ASSERT_TRUE(OutboundApp::waitFor([&] { return t.app->onlineRealtime().getOnlineWS() == nullptr; }));
  // The app has no socket here, so this join starts the reconnection, which is the server's second
  // upgrade request.
  joinWhileHeld("8", "9", 2);
  // The second marker's call may go out before the new connection's rejoin
  // pass; once the pass has begun (it alone sends 7:42 and marker 1 here), a
  // further join waits for it, so that one is the last frame.
  ASSERT_TRUE(t.waitSent(4, 1));
  // This join waits for the already started rejoin pass, so it is sure to be the last frame.
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("marker"), quoted("3")})), "");
  ASSERT_TRUE(t.waitSent(5, 1));
  std::vector<std::string> again = joinsOf(1);
  // Five frames: the four remembered keys each once, plus marker 3.
  ASSERT_EQ(again.size(), 5u) << "every remembered channel once";
  EXPECT_EQ(again.back(), text(join("marker", "3")));
  again.pop_back();
  std::vector<std::string> want{text(join("7", "42")), text(join("8", "9")), text(join("marker", "1")),
                                text(join("marker", "2"))};
  // Both lists are sorted because the rejoin pass and the calls may interleave in any order.
  std::sort(again.begin(), again.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(again, want);
}

// Stops the connections while a channel stays joined, then leaves it with no socket present.
TEST(ChannelChatSession, LeaveWithoutSocketForgetsAndSendsNothing) {
  OutboundOptions o;
  // A short connection wait keeps any call that waits for a socket from stalling the test.
  o.connectionWait = 200ms;
  OutboundApp t(o);
  t.signIn();
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("7"), quoted("42")})), "");
  ASSERT_TRUE(t.waitSent(1));
  t.app->stopUserSessionConnections("test");  // no socket, and the joined set stays
  ASSERT_EQ(t.app->channelChat().joinedChannels(), std::vector<std::string>{"7:42"});
  // Captures log lines from here on, so only the leave's lines are counted.
  text::LogCapture log;
  EXPECT_EQ(textOf(t.call("LeaveChannelChat", {quoted("7"), quoted("42")})), "");
  // No reconnect request is logged, and the leave still returns an empty result.
  EXPECT_EQ(countLines(log, "reconnect request"), 0) << "a leave never starts a connection";
  // The leave forgets the key even though no LEAVE_CHANNEL frame could be written.
  EXPECT_TRUE(t.app->channelChat().joinedChannels().empty());
}

TEST(ChannelChatSession, HistoryOverTheSocket) {
  OutboundApp t;
  t.signIn();
  // A limit of 0 with an empty cursor yields a frame with limit 0 and no "before" key. The channel
  // is trimmed.
  EXPECT_EQ(textOf(t.call("FetchChannelHistoryWS", {quoted("7"), quoted(" 42 "), "0", quoted(""), quoted("r1")})), "");
  // The cursor " c " is sent with its spaces, unlike the IDs.
  EXPECT_EQ(textOf(t.call("FetchChannelHistoryWS", {quoted("7"), quoted("42"), "500", quoted(" c "), quoted("r2")})), "");
  ASSERT_TRUE(t.waitSent(2));
  auto sent = t.sentOfType("FETCH_CHANNEL_HISTORY");
  ASSERT_EQ(sent.size(), 2u) << "history requests pass no repeat check";
  EXPECT_EQ(sent[0], parseJSON(R"({"type":"FETCH_CHANNEL_HISTORY","v":1,"guild_id":"7","channel_id_str":"42","limit":0})"));
  EXPECT_EQ(sent[1], parseJSON(
                         R"({"type":"FETCH_CHANNEL_HISTORY","v":1,"guild_id":"7","channel_id_str":"42","limit":500,"before":" c "})"));
  // The request identifier is kept per guild and channel. The second fetch overwrote r1, and a
  // take removes the entry, so the next take returns "".
  EXPECT_EQ(t.app->channelChat().takeChannelHistoryRequest("7", "42"), "r2") << "the later identifier replaced the earlier";
  EXPECT_EQ(t.app->channelChat().takeChannelHistoryRequest("7", "42"), "");
}

TEST(ChannelChatSession, HistoryIdentifierNotStoredWithoutConnection) {
  OutboundOptions o;
  // Every upgrade is refused with 503, so no socket can be made; the short wait bounds how long
  // each call tries.
  o.server.refuse_status = 503;
  o.connectionWait = 200ms;
  OutboundApp t(o);
  t.signInOnly();
  // The history request fails, and its identifier must not be left behind to match a later answer.
  EXPECT_EQ(textOf(t.call("FetchChannelHistoryWS", {quoted("7"), quoted("42"), "30", quoted(""), quoted("r1")})),
            "online WS not connected");
  EXPECT_EQ(t.app->channelChat().takeChannelHistoryRequest("7", "42"), "");
  EXPECT_EQ(textOf(t.call("JoinChannelChat", {quoted("7"), quoted("42")})), "online WS not connected");
  // The join reports the failure but still records 7:42, so a later session's rejoin pass sends
  // it.
  EXPECT_EQ(t.app->channelChat().joinedChannels(), std::vector<std::string>{"7:42"}) << "joined by the next session";
}

TEST(ChannelChatSession, PinsLimitsAndModes) {
  // Each FetchChannelPinsWS case advances the clock 2 s, past the 1.5 s window, so no request is
  // suppressed as a repeat.
  FakeClock clock;  // pins requests share a 1.5 s repeat window: time moves on between cases
  OutboundOptions o;
  o.clock = &clock;
  OutboundApp t(o);
  t.signIn();
  struct Case {
    std::int64_t limit;
    std::int64_t wantLimit;
  };
  // A limit of 0 or below, or above 100, is sent as 50. Limits of 1 and 100 pass unchanged, so the
  // accepted range is 1 to 100.
  const Case limits[] = {{0, 50}, {-5, 50}, {101, 50}, {1, 1}, {100, 100}};
  std::size_t n = 0;
  for (const Case& c : limits) {
    SCOPED_TRACE(c.limit);
    clock.advance(std::chrono::seconds(2));
    // The guild " 7 " is trimmed to "7" in the frame, and an empty mode means the latest page.
    EXPECT_EQ(textOf(t.call("FetchChannelPinsWS", {quoted(" 7 "), quoted("42"), std::to_string(c.limit), quoted("")})), "");
    ASSERT_TRUE(t.waitSent(++n));
    json::Value want = json::Value::object({{"type", "FETCH_CHANNEL_PINS"},
                                            {"v", 1},
                                            {"guild_id", "7"},
                                            {"channel_id_str", "42"},
                                            {"limit", c.wantLimit},
                                            {"before_pinned_at", ""},
                                            {"before_message_id", ""}});
    // The expected frame goes through text and back through parseJSON, so it is compared in the
    // same form as the recorded frames.
    EXPECT_EQ(t.sent().back(), parseJSON(json::to_json(want).value()));
    // A latest-page request leaves the cursor with empty texts, no more pins, and mode "latest".
    EXPECT_EQ(t.app->channelChat().getChannelPinCursor("7", "42"), (channelPinCursor{"", "", false, "latest"}));
  }
  // Older pages need a cursor with more pins and both texts.
  text::LogCapture log;
  clock.advance(std::chrono::seconds(2));
  // " OLDER " is treated as the older mode, so the mode is trimmed and its letter case ignored.
  // With no cursor the request is skipped and only logged.
  EXPECT_EQ(textOf(t.call("FetchChannelPinsWS", {quoted("7"), quoted("42"), "20", quoted(" OLDER ")})), "");
  EXPECT_TRUE(log.contains("[channel-chat] FetchChannelPinsWS skip older no_cursor guild_id=7 channel_id_str=42"));
  // Sets a pinned-at text with more pins but no message ID.
  t.app->channelChat().updateChannelPinCursor("7", "42", "2026-01-01T00:00:00Z", "", true, "latest");
  EXPECT_EQ(textOf(t.call("FetchChannelPinsWS", {quoted("7"), quoted("42"), "20", quoted("older")})), "");
  // Still skipped: an older page needs both cursor texts, not just one.
  EXPECT_EQ(countLines(log, "skip older no_cursor"), 2) << "one cursor text alone is not enough";
  t.app->channelChat().updateChannelPinCursor("7", "42", "2026-01-01T00:00:00Z", "m9", true, "latest");
  EXPECT_EQ(textOf(t.call("FetchChannelPinsWS", {quoted("7"), quoted("42"), "20", quoted("older")})), "");
  // Both texts are set now, so exactly one more frame goes out.
  ASSERT_TRUE(t.waitSent(++n));
  auto last = t.sent().back();
  EXPECT_EQ(last["before_pinned_at"].as_string().value_or(""), "2026-01-01T00:00:00Z");
  EXPECT_EQ(last["before_message_id"].as_string().value_or(""), "m9");
  // After the older page the cursor keeps its texts and switches its mode to "older".
  EXPECT_EQ(t.app->channelChat().getChannelPinCursor("7", "42"), (channelPinCursor{"2026-01-01T00:00:00Z", "m9", true, "older"}));
  // The two skipped older requests wrote nothing, so the frame count is exactly n.
  EXPECT_EQ(t.sent().size(), n);

  // Pin, re-pin and unpin.
  EXPECT_EQ(textOf(t.call("PinChannelMessageWS", {quoted("7"), quoted("42"), quoted(" m1 "), quoted("  ")})), "");
  // UPDATE_CHANNEL_PIN keeps a pinned_reason key, blank reasons sent as "".
  EXPECT_EQ(textOf(t.call("UpdateChannelPinWS", {quoted("7"), quoted("42"), quoted("m1"), quoted("  ")})), "");
  EXPECT_EQ(textOf(t.call("UnpinChannelMessageWS", {quoted("7"), quoted("42"), quoted("m1")})), "");
  // A blank channel refuses the unpin locally, with the message naming all three required IDs.
  EXPECT_EQ(textOf(t.call("UnpinChannelMessageWS", {quoted("7"), quoted(" "), quoted("m1")})),
            "guild_id, channel_id_str and message_id are required");
  // Three frames, not four: the refused unpin wrote nothing.
  ASSERT_TRUE(t.waitSent(n + 3));
  auto sent = t.sent();
  EXPECT_EQ(sent[n], parseJSON(R"({"type":"PIN_CHANNEL_MESSAGE","v":1,"guild_id":"7","channel_id_str":"42","message_id":"m1"})"));
  EXPECT_EQ(sent[n + 1], parseJSON(
                             R"({"type":"UPDATE_CHANNEL_PIN","v":1,"guild_id":"7","channel_id_str":"42","message_id":"m1","pinned_reason":""})"));
  EXPECT_EQ(typeOf(sent[n + 2]), "UNPIN_CHANNEL_MESSAGE");
}

// The REST history against a loopback HTTPS chat service.
class RestHistory : public ::testing::Test {
 protected:
  // Builds a fresh App per test whose chat base URL points at this fixture's loopback HTTPS
  // server.
  void SetUp() override {
    // The outbound fixture hands App loopback clients that trust the test CA.
    OutboundOptions o;
    o.chatBaseURL = https.url("/");
    t = std::make_unique<OutboundApp>(o);
    t->signInOnly();
  }
  // Declared before t, so t (and its App) is destroyed before the server it talks to.
  HttpsServer https;
  std::unique_ptr<OutboundApp> t;
};

TEST_F(RestHistory, QueryAndTheOne404Fallback) {
  struct Case {
    const char* name;
    int guildStatus;
    std::vector<std::string> args;
    std::vector<std::string> wantTargets;
    std::string want;
  };
  // Args are guild, channel, limit, before cursor and bucket. A limit or bucket of 0 and an empty
  // cursor add no query parameters, and IDs are percent-escaped as one path segment each. A 404 on
  // the guild path retries the channel-only path once with the same query; other failures make one
  // request and report its status.
  const std::vector<Case> cases = {
      {"no query", 200, {quoted("7"), quoted("42"), "0", quoted(""), "0"},
       {"/api/v1/guilds/7/channels/42/messages"}, ""},
      {"limit and bucket", 200, {quoted("7"), quoted("42"), "30", quoted(""), "2"},
       {"/api/v1/guilds/7/channels/42/messages?bucket=2&limit=30"}, ""},
      {"404 falls back to the channel path once", 404, {quoted("7"), quoted("42"), "0", quoted("b1"), "0"},
       {"/api/v1/guilds/7/channels/42/messages?before=b1", "/api/v1/channels/42/messages?before=b1"}, ""},
      {"403 is reported, no second request", 403, {quoted("7"), quoted("42"), "0", quoted(""), "0"},
       {"/api/v1/guilds/7/channels/42/messages"}, "request failed: status 403"},
      {"500 is reported", 500, {quoted("7"), quoted("42"), "0", quoted(""), "0"},
       {"/api/v1/guilds/7/channels/42/messages"}, "request failed: status 500"},
      {"IDs are one escaped segment", 200, {quoted("a/b"), quoted("4 2"), "0", quoted(""), "0"},
       {"/api/v1/guilds/a%2Fb/channels/4%202/messages"}, ""},
      {"dot segments are refused locally", 200, {quoted(".."), quoted("42"), "0", quoted(""), "0"}, {}, "*"},
      {"missing IDs", 200, {quoted(""), quoted("42"), "0", quoted(""), "0"}, {}, "guild_id and channel_id required"},
  };
  // Counts the server's requests already seen, so each case compares only the targets it caused.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only paths under /api/v1/guilds/ get the case's status; everything else gets 200. That way
    // the channel-path fallback succeeds after a 404.
    https.set_handler([status = c.guildStatus](const RecordedRequest& r) {
      ScriptedResponse resp;
      // rfind with position 0 is a prefix test.
      resp.status = r.path.rfind("/api/v1/guilds/", 0) == 0 ? status : 200;
      // A success carries one message, which the event check below counts.
      resp.body = resp.status == 200 ? R"([{"id":1,"content":"hi"}])" : R"({"error":"no"})";
      return resp;
    });
    const std::size_t before = t->eventsNamed("channel_chat_history").size();
    const std::string got = textOf(t->call("FetchChannelMessages", c.args));
    // "*" accepts any non-empty error, for cases whose exact text is not fixed here.
    if (c.want == "*") {
      EXPECT_NE(got, "");
    } else {
      EXPECT_EQ(got, c.want);
    }
    auto requests = https.requests();
    std::vector<std::string> targets;
    for (std::size_t i = seen; i < requests.size(); ++i) targets.push_back(requests[i].target);
    seen = requests.size();
    EXPECT_EQ(targets, c.wantTargets);
    auto events = t->eventsNamed("channel_chat_history");
    // A success emits exactly one channel_chat_history event with the single message. Its
    // channel_id and channel_id_str fields hold the same value.
    if (c.want.empty()) {
      ASSERT_EQ(events.size(), before + 1);
      json::Value payload = parseJSON(events.back().payload.value_or("null"));
      EXPECT_EQ(payload["messages"].size(), 1u);
      EXPECT_EQ(payload["channel_id"], payload["channel_id_str"]);
    } else {
      EXPECT_EQ(events.size(), before) << "no event on a failure";
    }
  }
}

}  // namespace
}  // namespace tv::app
