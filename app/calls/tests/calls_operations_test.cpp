// The room and call operations as the page calls them, against a loopback
// room service and chat service: what each sends, which statuses succeed,
// how replies and their account IDs reach the page, local refusals,
// transport failures and the 401 replay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/calls/tests/calls_fixture.h"
#include "internal/identity/account_ids.h"
#include "internal/url/url.h"

namespace tv::app::testing {
namespace {

// A room as the service sends it: the owner as a number, plus a key "x" that the room record does
// not know.
constexpr const char* kRoom =
    R"({"code":"c1","code_required":false,"created_at":"t","id":"r1","invitation_required":true,)"
    R"("room_owner":42,"title":"Standup","waiting_room_required":false,"max_peers":8,"live_peers":2,"x":[1]})";
// The same room as the page gets it: the owner as decimal text, "x" dropped and an empty "details"
// added.
constexpr const char* kRoomWritten =
    R"({"code":"c1","code_required":false,"created_at":"t","id":"r1","invitation_required":true,)"
    R"("room_owner":"42","title":"Standup","waiting_room_required":false,"max_peers":8,"details":"","live_peers":2})";
// The empty room record that a failed room call still answers with; its unset owner is written as
// null.
constexpr const char* kNoRoom =
    R"({"code":"","code_required":false,"created_at":"","id":"","invitation_required":false,)"
    R"("room_owner":null,"title":"","waiting_room_required":false,"max_peers":0,"details":"","live_peers":0})";
// The password is a marker that the log checks search for, so credentials leaking into any line
// fail the test.
constexpr const char* kCred =
    R"({"password":"s3cret","stun_url":"stun:a","turn_url":"turn:b","turn_urls":["turn:b","turn:c"],"type":"t","user":"u"})";
constexpr const char* kNoCred =
    R"({"password":"","stun_url":"","turn_url":"","turn_urls":null,"type":"","user":""})";
// The empty call record answered on failure or on an empty reply; unset account IDs are written as
// null.
constexpr const char* kNoCall =
    R"({"call_id":"","caller_id":null,"target_user_id":null,"call_type":"","status":"","created_at":"","details":""})";

// Which of Accept and Content-Type, both application/json when present, a request carries: GETs to
// the chat service send Accept only, and marking notifications read sends Content-Type only.
enum Headers { kBoth, kAcceptOnly, kContentTypeOnly };

// One operation's full round trip: the page's arguments, the exact request expected, the scripted
// answer, and the response member of the envelope.
struct WireRow {
  const char* op;
  platform::CallArgs args;
  const char* method;
  const char* target;  // as sent: path and query
  const char* body;    // "" when none
  Headers headers;
  int status;
  // The body as the service sends it, before the operation rewrites it.
  const char* reply;
  const char* response;  // as the page gets it
  const char* lane;
};

using CallOperations = CallsFixture;

TEST_F(CallOperations, EachOperationSendsItsRequestAndAnswersItsEnvelope) {
  // The rows cover escaping of path arguments ("r 1/2?x" as r%201%2F2%3Fx), query trimming and key
  // order, account IDs written as decimal text with 0 as null, call-type normalisation, and a
  // bodiless 204 that ends a call answering true.
  const WireRow rows[] = {
      // The first truth value is the invitation flag; the body keys follow the record.
      {"CreateMeetingRoom", {quoted(" Standup "), "true", "false", "false", "8"}, "POST", "/rooms/api/v1/room/create",
       R"({"code_required":false,"invitation_required":true,"title":" Standup ","waiting_room_required":false,"peers_limit":8})",
       kBoth, 201, kRoom, kRoomWritten, "room"},
      {"GetMyRooms", {}, "GET", "/rooms/api/v1/room/mine", "", kBoth, 200, "[]", "[]", "room"},
      {"GetRoomDetails", {quoted("r 1/2?x")}, "GET", "/rooms/api/v1/room/r%201%2F2%3Fx", "", kBoth, 200, kRoom,
       kRoomWritten, "room"},
      {"GetRoomTurnCred", {quoted("u-1")}, "POST", "/rooms/api/v1/vc/u-1/cred/", R"({"room_id":"u-1"})", kBoth, 200,
       kCred, kCred, "room"},
      // Keys and values trimmed, blank pairs dropped, keys in order.
      {"GetOTOCalls", {R"({" limit ":" 50 ","peer":"  ","  ":"x","b":"x y"})"}, "GET", "/api/v1/calls?b=x+y&limit=50",
       "", kAcceptOnly, 200, R"({"calls":[{"caller_id":9223372036854775807,"callee_id":0}]})",
       R"({"calls":[{"caller_id":"9223372036854775807","callee_id":null}]})", "chat"},
      {"GetOTOCalls", {"{}"}, "GET", "/api/v1/calls", "", kAcceptOnly, 200, "[]", "[]", "chat"},
      {"GetOTOCallNotifications", {quoted(" c-9 ")}, "GET", "/api/v1/calls/notifications?cursor=c-9", "",
       kAcceptOnly, 200, R"({"unread":1})", R"({"unread":1})", "chat"},
      {"GetOTOCallNotifications", {quoted("  ")}, "GET", "/api/v1/calls/notifications", "", kAcceptOnly, 200, "null",
       "null", "chat"},
      {"MarkOTOCallNotificationsRead", {quoted(""), "17"}, "POST", "/api/v1/calls/notifications/read",
       R"({"peer_user_id":0,"read_through":17})", kContentTypeOnly, 200, R"({"ok":true})", R"({"ok":true})", "chat"},
      {"MarkOTOCallNotificationsRead", {quoted("42"), "-1"}, "POST", "/api/v1/calls/notifications/read",
       R"({"peer_user_id":42,"read_through":-1})", kContentTypeOnly, 200, "true", "true", "chat"},
      {"GetOTOCall", {quoted(" call/1 ")}, "GET", "/api/v1/calls/call%2F1", "", kAcceptOnly, 200,
       R"({"peer_user_id":"42"})", R"({"peer_user_id":"42"})", "chat"},
      {"GetOTOCallEvents", {quoted(" c1 "), R"({"after":" 3 "})"}, "GET", "/api/v1/calls/c1/events?after=3", "",
       kAcceptOnly, 200, "[]", "[]", "chat"},
      {"CreateOTOCall", {quoted("42"), quoted(" ViDeO ")}, "POST", "/api/v1/oto/calls",
       R"({"target_user_id":42,"call_type":"video"})", kBoth, 201,
       R"({"call_id":"c1","caller_id":7,"target_user_id":"42","status":"ringing"})",
       R"({"call_id":"c1","caller_id":"7","target_user_id":"42","call_type":"","status":"ringing","created_at":"","details":""})",
       "chat"},
      {"CreateOTOCall", {quoted("42"), quoted("screen")}, "POST", "/api/v1/oto/calls",
       R"({"target_user_id":42,"call_type":"audio"})", kBoth, 200, "{}", kNoCall, "chat"},
      {"CreateOTOCall", {quoted("42"), quoted("")}, "POST", "/api/v1/oto/calls",
       R"({"target_user_id":42,"call_type":"audio"})", kBoth, 200, "{}", kNoCall, "chat"},
      // The call ID of the credentials and of ending a call is not trimmed.
      {"GetOTOCallCredentials", {quoted(" c 1")}, "POST", "/api/v1/oto/calls/%20c%201/cred", "", kBoth, 200, kCred,
       kCred, "chat"},
      {"EndOTOCall", {quoted("c/1"), quoted(" bye ")}, "POST", "/api/v1/oto/calls/c%2F1/end", R"({"reason":"bye"})",
       kBoth, 204, "", "true", "chat"},
  };
  // Each row queues exactly one answer, so a second request would find none and the size check
  // below catches it.
  for (const WireRow& row : rows) {
    SCOPED_TRACE(row.op + std::string(" ") + row.target);
    Exchange x = exchange(row.op, row.args, {answer(row.status, row.reply)});
    // A success carries the reply's own status, an empty error and the rewritten response.
    EXPECT_EQ(x.text, envelope(row.status, "", row.response));
    ASSERT_EQ(x.requests.size(), 1u);
    const RecordedRequest& r = x.requests[0];
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.target, row.target);
    EXPECT_EQ(r.body, row.body);
    // Every request, to the room service or the chat service, carries the session's chat token.
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kChatToken));
    EXPECT_EQ(r.header("Accept"), row.headers == kContentTypeOnly ? std::nullopt
                                                                   : std::optional<std::string>("application/json"));
    EXPECT_EQ(r.header("Content-Type"),
              row.headers == kAcceptOnly ? std::nullopt : std::optional<std::string>("application/json"));
    // Operations are registered as "App." plus their name; the lane tells which service runs them.
    const auto* entry = bindings.find_name("App." + std::string(row.op));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->lane, row.lane);
    // Neither the room nor the credentials reach the log.
    for (const std::string& line : x.log) {
      // "s3cret" is the credential password and "Standup" the room title; neither may appear in
      // any line.
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
      EXPECT_EQ(line.find("Standup"), std::string::npos) << line;
    }
  }
}

// One answer and the envelope it must produce; an empty error marks success.
struct StatusRow {
  const char* op;
  platform::CallArgs args;
  int status;
  const char* reply;
  const char* error;  // "": success
  const char* response;
};

// Rooms take 200 and 201 only, calls any status below 300; a refused reply
// is reported by the service's own "details" only where the call reads it.
TEST_F(CallOperations, WhichStatusesSucceedAndWhatAFailureSays) {
  // Worked cases: GetOTOCall with 404 and details "no such call" reports that text, but with empty
  // details it falls back to the status text; GetOTOCallCredentials ignores its "no"; a failed
  // EndOTOCall answers false, and a failed CreateOTOCall answers the empty call record with
  // details filled in.
  const StatusRow rows[] = {
      {"GetMyRooms", {}, 202, "[]", "create room failed: status 202", "null"},
      {"GetRoomDetails", {quoted("r1")}, 204, "", "create room failed: status 204", kNoRoom},
      {"CreateMeetingRoom", {quoted("t"), "false", "false", "false", "2"}, 200, kRoom, "", kRoomWritten},
      {"CreateMeetingRoom", {quoted("t"), "false", "false", "false", "2"}, 409, R"({"details":"full"})",
       "create room failed: status 409", kNoRoom},
      {"GetOTOCall", {quoted("c1")}, 202, R"({"a":1})", "", R"({"a":1})"},
      {"GetOTOCall", {quoted("c1")}, 404, R"({"details":"no such call"})", "no such call",
       R"({"details":"no such call"})"},
      {"GetOTOCall", {quoted("c1")}, 404, R"({"details":""})", "call history request failed: status 404",
       R"({"details":""})"},
      {"GetOTOCalls", {"{}"}, 404, "", "call history request failed: status 404", "null"},
      {"GetOTOCallEvents", {quoted("c1")}, 500, "<html>", "call history request failed: status 500", "null"},
      {"CreateOTOCall", {quoted("42"), quoted("audio")}, 409, R"({"details":"busy"})", "busy",
       R"({"call_id":"","caller_id":null,"target_user_id":null,"call_type":"","status":"","created_at":"","details":"busy"})"},
      {"CreateOTOCall", {quoted("42"), quoted("audio")}, 409, "{}", "create OTO call failed: status 409", kNoCall},
      {"GetOTOCallCredentials", {quoted("c1")}, 403, R"({"details":"no"})", "get OTO call credentials failed: status 403",
       kNoCred},
      {"MarkOTOCallNotificationsRead", {quoted(""), "1"}, 500, R"({"x":1})",
       "mark call notifications read failed: status 500", R"({"x":1})"},
      {"EndOTOCall", {quoted("c1"), quoted("")}, 202, "", "", "true"},
      {"EndOTOCall", {quoted("c1"), quoted("")}, 409, R"({"details":"gone"})", "end OTO call failed: status 409",
       "false"},
  };
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(row.op + std::string(" ") + std::to_string(row.status));
    Exchange x = exchange(row.op, row.args, {answer(row.status, row.reply)});
    // The envelope keeps the reply's own status, whether the call succeeded or not.
    EXPECT_EQ(x.text, envelope(row.status, row.error, row.response));
  }
}

// An empty 200 fails every reading call with the decoder's own text; only
// ending a call does not read its reply.
TEST_F(CallOperations, AnEmptyBodyIsADecodingFailure) {
  json::Value ignored;
  // The expected text comes from the decoder itself, so the test does not depend on its wording;
  // it must be non-empty to tell failure from success.
  const std::string endOfInput = identity::Decode("", ignored).message();
  ASSERT_FALSE(endOfInput.empty());
  // Each reading operation with the value it answers when decoding fails: null for untyped
  // replies, the empty record for typed ones.
  const struct {
    const char* op;
    platform::CallArgs args;
    const char* response;
  } rows[] = {
      {"CreateMeetingRoom", {quoted("t"), "false", "false", "false", "2"}, kNoRoom},
      {"GetMyRooms", {}, "null"},
      {"GetRoomDetails", {quoted("r1")}, kNoRoom},
      {"GetOTOCalls", {"{}"}, "null"},
      {"GetOTOCallNotifications", {quoted("")}, "null"},
      {"MarkOTOCallNotificationsRead", {quoted(""), "1"}, "null"},
      {"GetOTOCall", {quoted("c1")}, "null"},
      {"GetOTOCallEvents", {quoted("c1"), "{}"}, "null"},
      {"CreateOTOCall", {quoted("42"), quoted("audio")}, kNoCall},
      {"GetOTOCallCredentials", {quoted("c1")}, kNoCred},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    Exchange x = exchange(row.op, row.args, {answer(200, "")});
    // An empty 200 is not a success: the envelope keeps 200 but carries the decoder's error.
    EXPECT_EQ(x.text, envelope(200, endOfInput, row.response));
  }
  // The room decoding line carries the decoder's fixed text alone.
  Exchange room = exchange("GetRoomDetails", {quoted("r1")}, {answer(200, R"({"id":"r1"} {"token":"t0k"})")});
  // The second JSON value carries a token that must not reach the log; only the decoder's fixed
  // message may.
  ASSERT_FALSE(room.log.empty());
  EXPECT_EQ(room.log.front(), "Error decoding Room create response: invalid trailing JSON data");
  // The last line is the operation's own status summary, with the same error text.
  EXPECT_EQ(room.log.back(), "GetRoomDetails status=200 err=invalid trailing JSON data");
}

// Account IDs of room and call records in every form the services send.
TEST_F(CallOperations, AccountIDsReachThePageAsDecimalTexts) {
  // Each form the room owner can take, the expected error, and room_owner as written for the page.
  const struct {
    const char* reply;
    const char* error;  // "": read
    const char* owner;  // room_owner as the page gets it
  } rooms[] = {
      {R"({"room_owner":42})", "", R"("42")"},
      {R"({"room_owner":"42"})", "", R"("42")"},
      {R"({"room_owner_str":"42"})", "", R"("42")"},
      {R"({"room_owner":42,"room_owner_str":"42"})", "", R"("42")"},
      {R"({"room_owner":0})", "", "null"},
      {R"({"room_owner":"0"})", "", "null"},
      {R"({"room_owner":null})", "", "null"},
      {R"({"room_owner":9223372036854775807})", "", R"("9223372036854775807")"},
      {R"({"room_owner":42,"room_owner_str":"43"})", "conflicting user ID representations", "null"},
      {R"({"room_owner":"x"})", "invalid user ID", "null"},
      {R"({"room_owner":-5})", "invalid user ID", "null"},
  };
  // The replies hold only the owner; every other room member takes its empty value.
  for (const auto& row : rooms) {
    SCOPED_TRACE(row.reply);
    Exchange x = exchange("GetRoomDetails", {quoted("r1")}, {answer(200, row.reply)});
    json::Value env;
    ASSERT_FALSE(json::decode(x.text, env)) << x.text;
    // Errors are compared as JSON strings; even a rejected owner still yields an envelope, with
    // the owner null.
    EXPECT_EQ(canonical(written(env.get("error"))), canonical(quoted(row.error)));
    EXPECT_EQ(written(env.get("response")->get("room_owner")), row.owner);
  }
  // Call records apply the same _str twins and rules to caller_id and target_user_id; 19-digit IDs
  // pass through as text.
  const struct {
    const char* reply;
    const char* error;
    const char* caller;
    const char* target;
  } calls[] = {
      {R"({"caller_id":7,"target_user_id":"42"})", "", R"("7")", R"("42")"},
      {R"({"caller_id_str":"7","target_user_id_str":"1234567890123456789"})", "", R"("7")",
       R"("1234567890123456789")"},
      {R"({"caller_id":0,"target_user_id":null})", "", "null", "null"},
      {R"({"caller_id":7,"caller_id_str":"8"})", "conflicting user ID representations", "null", "null"},
  };
  for (const auto& row : calls) {
    SCOPED_TRACE(row.reply);
    Exchange x = exchange("CreateOTOCall", {quoted("42"), quoted("audio")}, {answer(201, row.reply)});
    json::Value env;
    ASSERT_FALSE(json::decode(x.text, env)) << x.text;
    EXPECT_EQ(canonical(written(env.get("error"))), canonical(quoted(row.error)));
    EXPECT_EQ(written(env.get("response")->get("caller_id")), row.caller);
    EXPECT_EQ(written(env.get("response")->get("target_user_id")), row.target);
  }
  // An untyped reply whose two forms of one account disagree cannot be
  // written for the page: the call is rejected rather than answered wrongly.
  Exchange twins = exchange("GetOTOCall", {quoted("c1")}, {answer(200, R"({"caller_id":1,"caller_id_str":"2"})")});
  // Here the call result itself is a failure, unlike the typed records above, which answered an
  // envelope carrying the conflict error.
  EXPECT_FALSE(twins.result.ok) << twins.result.value;
}

// Path texts that would re-target a request, and account IDs that break the
// ID rules, are refused with a 400 and nothing is sent.
TEST_F(CallOperations, HostileIDsAreRefusedWithNothingSent) {
  // The expected texts come from the same checks the operations run, so the test follows their
  // wording.
  const std::string segmentRule = url::path_segment("..").err.message();
  // " 42" breaks the account-ID rule through its leading blank.
  const std::string invalidID = identity::Int(" 42").err.message();
  // Operations that trim their path argument do so before the segment check: "   " becomes empty
  // and " .. " becomes "..".
  const struct {
    const char* op;
    platform::CallArgs args;
    std::string error;
    const char* response;
  } rows[] = {
      {"GetRoomDetails", {quoted("..")}, segmentRule, kNoRoom},
      {"GetRoomDetails", {quoted("")}, url::path_segment("").err.message(), kNoRoom},
      {"GetRoomTurnCred", {quoted(".")}, url::path_segment(".").err.message(), kNoCred},
      {"GetOTOCall", {quoted("   ")}, url::path_segment("").err.message(), "null"},
      {"GetOTOCallEvents", {quoted(" .. "), "{}"}, segmentRule, "null"},
      {"GetOTOCallCredentials", {quoted("..")}, segmentRule, kNoCred},
      {"EndOTOCall", {quoted(".."), quoted("")}, segmentRule, "false"},
      {"CreateOTOCall", {quoted(" 42"), quoted("video")}, invalidID, kNoCall},
      {"CreateOTOCall", {quoted("042"), quoted("video")}, identity::Int("042").err.message(), kNoCall},
      {"MarkOTOCallNotificationsRead", {quoted(" 42"), "1"}, invalidID, "null"},
      {"MarkOTOCallNotificationsRead", {quoted("0"), "1"}, identity::Int("0").err.message(), "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op + std::string(" ") + row.args[0]);
    ASSERT_FALSE(row.error.empty());
    // No answers are queued, so any request that got out would be recorded and fail the emptiness
    // check below.
    Exchange x = exchange(row.op, row.args);
    // Local refusals report 400 even though no service answered.
    EXPECT_EQ(x.text, envelope(400, row.error, row.response));
    EXPECT_TRUE(x.requests.empty());
  }
}

// No reply: status 0 and the transport's text, never a missing envelope.
TEST_F(CallOperations, ATransportFailureAnswersStatusZero) {
  // attempts counts the requests each operation makes when none is answered; GetRoomTurnCred makes
  // two because its fallback fires after the first drop.
  const struct {
    const char* op;
    platform::CallArgs args;
    int attempts;
  } rows[] = {
      {"GetMyRooms", {}, 1},
      {"GetRoomDetails", {quoted("r1")}, 1},
      {"GetRoomTurnCred", {quoted("u-1")}, 2},
      {"GetOTOCall", {quoted("c1")}, 1},
      {"EndOTOCall", {quoted("c1"), quoted("")}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    // One drop per attempt, so each request is cut off rather than meeting an empty queue.
    std::vector<ScriptedResponse> drops(static_cast<std::size_t>(row.attempts), dropped());
    Exchange x = exchange(row.op, row.args, std::move(drops));
    json::Value env;
    ASSERT_FALSE(json::decode(x.text, env)) << x.text;
    // status_code 0 together with a non-empty error marks that no reply came at all.
    EXPECT_EQ(written(env.get("status_code")), "0");
    EXPECT_NE(written(env.get("error")), R"("")");
  }
}

// The shared client replays a GET refused with 401 once, with the token the
// refresh gave; a POST is not replayed.
TEST_F(CallOperations, A401IsReplayedForAGetOnly) {
  const std::string fresh = validJWT("fresh");
  // A refresh token lets the shared client renew the session after the 401.
  signInAs(7, validJWT("refresh"));
  std::string refreshed;
  ASSERT_FALSE(json::encode(json::Value::record({{"access_token", fresh}, {"refresh_token", validJWT("r2")}}), refreshed));
  // Answers in order: the 401 to the GET, the refresh exchange's reply, then the replayed GET;
  // requests[1] is the refresh request.
  Exchange get = exchange("GetMyRooms", {}, {answer(401, ""), answer(200, refreshed), answer(200, "[]")});
  EXPECT_EQ(get.text, envelope(200, "", "[]"));
  ASSERT_EQ(get.requests.size(), 3u);
  EXPECT_EQ(get.requests[0].target, "/rooms/api/v1/room/mine");
  EXPECT_EQ(get.requests[2].target, "/rooms/api/v1/room/mine");
  // The replay uses the access token that the refresh returned.
  EXPECT_EQ(get.requests[2].header("Authorization"), "Bearer " + fresh);

  // The refresh token is set again before the second scenario.
  signInAs(7, validJWT("refresh"));
  // A handler replaces the queue: refreshes succeed and every other request gets a 401 with
  // details "expired", so a replayed POST would show up as a second call request.
  server.set_handler([&](const RecordedRequest& r) {
    return r.path == "/v1/auth/refresh" ? answer(200, refreshed) : answer(401, R"({"details":"expired"})");
  });
  Exchange post = exchange("CreateOTOCall", {quoted("42"), quoted("audio")});
  // The 401's details become both the error and the empty call record's details.
  EXPECT_EQ(post.text,
            envelope(401, "expired",
                     R"({"call_id":"","caller_id":null,"target_user_id":null,"call_type":"","status":"",)"
                     R"("created_at":"","details":"expired"})"));
  std::size_t calls = 0;
  // Only requests to the call endpoint are counted, not any refresh the 401 started.
  for (const RecordedRequest& r : post.requests) calls += r.target == "/api/v1/oto/calls";
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace tv::app::testing
