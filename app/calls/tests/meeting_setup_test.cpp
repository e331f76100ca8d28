// Setting up a meeting with a friend in one call, and a room's credentials
// with their fallback, against the loopback room service and base API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/calls/tests/calls_fixture.h"

namespace tv::app::testing {
namespace {

using MeetingSetup = CallsFixture;

// Builds the page's CreateRoom argument; selfId is always "999", which the notice must ignore in
// favour of the session's user.
std::string roomArg(std::string_view friendID, int peers = 4) {
  return R"({"peersLimit":)" + std::to_string(peers) + R"(,"friendId":)" + quoted(friendID) +
         R"(,"selfId":"999"})";
}

TEST_F(MeetingSetup, CreatesTheRoomThenNotifiesTheFriend) {
  // Two answers in order: the room creation with a padded ID, then the notice's 204.
  Exchange x = exchange("CreateRoom", {roomArg("42", 6)}, {answer(201, R"({"id":" r-1 ","room_owner":7})"), answer(204, "")});
  ASSERT_TRUE(x.result.ok) << x.result.value;
  // The result is the trimmed room ID as a JSON string.
  EXPECT_EQ(x.text, quoted("r-1"));
  ASSERT_EQ(x.requests.size(), 2u);
  const RecordedRequest& room = x.requests[0];
  EXPECT_EQ(room.method, "POST");
  EXPECT_EQ(room.target, "/rooms/api/v1/room/create");
  // The title is not taken from the request; only peersLimit is, and neither a code nor an
  // invitation is required.
  EXPECT_EQ(room.body, R"({"title":"TromvaleMeeting","code_required":false,"invitation_required":false,"peers_limit":6})");
  EXPECT_EQ(room.header("Content-Type"), "application/json");
  // Room creation sends no Accept header, unlike the room rows in the operations test.
  EXPECT_EQ(room.header("Accept"), std::nullopt);
  EXPECT_EQ(room.header("Authorization"), "Bearer " + std::string(kChatToken));
  const RecordedRequest& notice = x.requests[1];
  EXPECT_EQ(notice.method, "POST");
  // The trimmed room ID fills the notice's path.
  EXPECT_EQ(notice.target, "/api/v1/events/r-1/notify");
  // The owner is the session's user, whatever the page says it is.
  EXPECT_EQ(notice.body, R"({"group":["42"],"owner":"7"})");
  EXPECT_EQ(notice.header("Accept-Language"), "en");
  EXPECT_EQ(notice.header("Content-Type"), "application/json");
  EXPECT_EQ(notice.header("Authorization"), "Bearer " + std::string(kChatToken));
  // A full success logs nothing.
  EXPECT_TRUE(x.log.empty());
}

TEST_F(MeetingSetup, AFailedNotificationStillReturnsTheRoom) {
  Exchange status = exchange("CreateRoom", {roomArg("42")}, {answer(200, R"({"id":"r-2"})"), answer(500, "{}")});
  EXPECT_EQ(status.text, quoted("r-2"));
  // A replied failure logs the notice error's own message, once.
  EXPECT_EQ(status.log, std::vector<std::string>{"room notification failed with status 500"});

  Exchange drop = exchange("CreateRoom", {roomArg("42")}, {answer(200, R"({"id":"r-3"})"), dropped()});
  EXPECT_EQ(drop.text, quoted("r-3"));
  ASSERT_EQ(drop.log.size(), 1u);
  // With no reply, the line starts with the prefix CreateRoom adds, followed by the transport's
  // text.
  EXPECT_EQ(drop.log[0].rfind("room notification failed: ", 0), 0u) << drop.log[0];
}

// Each refusal with its text; `sent` requests reach the services first.
TEST_F(MeetingSetup, FailuresRejectTheCallWithTheirText) {
  // Over 1 MiB once wrapped: 1,048,576 padding bytes plus the id member, which decoding refuses.
  const std::string big = R"({"id":"r-4","pad":")" + std::string(1 << 20, 'a') + "\"}";
  // Worked cases: a 500 stops before the notice after one request; a 299 with an empty body gets
  // as far as decoding, so it passes the status check; a ".." ID is refused after the room exists
  // but before the notice is sent.
  const struct {
    const char* name;
    std::string friendID;
    std::vector<ScriptedResponse> answers;
    std::string error;  // the rejection's text starts with it
    std::size_t sent;
  } rows[] = {
      {"leading blank", " 42", {}, "friend ID must be a canonical account ID", 0},
      {"leading zero", "042", {}, "friend ID must be a canonical account ID", 0},
      {"zero", "0", {}, "friend ID must be a canonical account ID", 0},
      {"empty", "", {}, "friend ID must be a canonical account ID", 0},
      {"refused", "42", {answer(500, R"({"id":"r"})")}, "create room failed with status 500", 1},
      {"empty 2xx body", "42", {answer(299, "")}, "decode room response: ", 1},
      {"over 1 MiB", "42", {answer(200, big)}, "decode room response: ", 1},
      {"blank ID", "42", {answer(200, R"({"id":"  "})")}, "create room response did not include a room ID", 1},
      {"no ID", "42", {answer(200, "null")}, "create room response did not include a room ID", 1},
      {"dot-dot ID", "42", {answer(200, R"({"id":".."})")}, "create room notification request: ", 1},
      {"trailing data", "42", {answer(200, R"({"id":"r"} {})")}, "decode room response: ", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange x = exchange("CreateRoom", {roomArg(row.friendID)}, row.answers);
    EXPECT_FALSE(x.result.ok);
    // Matched as a prefix, because the decoder's and the segment check's texts follow it.
    EXPECT_EQ(x.result.value.rfind(row.error, 0), 0u) << x.result.value;
    // sent counts only the room request; no row reaches the notice.
    EXPECT_EQ(x.requests.size(), row.sent);
  }
}

TEST_F(MeetingSetup, NeedsASignedInUser) {
  // User 0 fails the owner check while the token is still set.
  signInAs(0);
  Exchange noUser = exchange("CreateRoom", {roomArg("42")});
  EXPECT_EQ(noUser.text, "<rejected: authenticated user identity is unavailable>");
  setToken("");
  // With the token empty, the token check fires first, although the user is still 0.
  Exchange noToken = exchange("CreateRoom", {roomArg("42")});
  EXPECT_EQ(noToken.text, "<rejected: authentication required>");
  EXPECT_TRUE(noUser.requests.empty());
  EXPECT_TRUE(noToken.requests.empty());
}

// Credentials with the marker password and an empty turn_urls array, which must come back as [].
constexpr const char* kCred = R"({"password":"s3cret","stun_url":"stun:a","turn_url":"turn:b","turn_urls":[],"type":"","user":"u"})";
constexpr const char* kNoCred = R"({"password":"","stun_url":"","turn_url":"","turn_urls":null,"type":"","user":""})";

// The video-call URL first; after any failure there, exactly one request to
// the room URL, whose answer is the result.
TEST_F(MeetingSetup, RoomCredentialsFallBackOnceToTheRoomURL) {
  // A 201 stops after one request; a refused or undecodable first answer leads to exactly one
  // room-URL request, whose answer, success or failure, becomes the result.
  const struct {
    const char* name;
    std::vector<ScriptedResponse> answers;
    std::vector<std::string> targets;
    std::string envelopeText;
    std::string fallbackLine;  // "" when there is none
  } rows[] = {
      {"first answers", {answer(201, kCred)}, {"/rooms/api/v1/vc/u%2F1/cred/"}, envelope(201, "", kCred), ""},
      {"first refuses",
       {answer(404, ""), answer(200, kCred)},
       {"/rooms/api/v1/vc/u%2F1/cred/", "/rooms/api/v1/room/u%2F1/cred/"},
       envelope(200, "", kCred),
       "GetRoomTurnCred vc endpoint failed uuid=u/1 status=404 err=create room failed: status 404, falling back to "
       "room endpoint"},
      {"both refuse",
       {answer(404, ""), answer(404, "")},
       {"/rooms/api/v1/vc/u%2F1/cred/", "/rooms/api/v1/room/u%2F1/cred/"},
       envelope(404, "create room failed: status 404", kNoCred),
       "GetRoomTurnCred vc endpoint failed uuid=u/1 status=404 err=create room failed: status 404, falling back to "
       "room endpoint"},
      {"first undecodable",
       {answer(200, "[1]"), answer(502, "")},
       {"/rooms/api/v1/vc/u%2F1/cred/", "/rooms/api/v1/room/u%2F1/cred/"},
       envelope(502, "create room failed: status 502", kNoCred),
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange x = exchange("GetRoomTurnCred", {quoted("u/1")}, row.answers);
    EXPECT_EQ(x.text, row.envelopeText);
    ASSERT_EQ(x.requests.size(), row.targets.size());
    for (std::size_t i = 0; i < x.requests.size(); ++i) {
      EXPECT_EQ(x.requests[i].target, row.targets[i]);
      // Both requests carry the unescaped ID as room_id, while their paths hold it escaped.
      EXPECT_EQ(x.requests[i].body, R"({"room_id":"u/1"})");
    }
    ASSERT_FALSE(x.log.empty());
    // The undecodable row leaves fallbackLine empty, so its first log line is not compared.
    if (!row.fallbackLine.empty()) {
      EXPECT_EQ(x.log.front(), row.fallbackLine);
    }
    // The closing status line always comes last, whichever path was taken.
    EXPECT_EQ(x.log.back().rfind("GetRoomTurnCred status=", 0), 0u) << x.log.back();
    for (const std::string& line : x.log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tv::app::testing
