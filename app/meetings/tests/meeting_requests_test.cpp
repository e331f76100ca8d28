// What the meeting operations send, or refuse to send, at their edges: empty
// range bounds and bodies, hostile path texts, the waiting room's account
// IDs, whose token goes with the guest and public-join calls, and a token
// refreshed for the meeting service.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/meetings/tests/meetings_fixture.h"

namespace tv::app::testing {
namespace {

// Shortens the tables. Every operation argument is a JSON-quoted string, so q("") is the quoted
// empty string, not a missing argument.
std::string q(std::string_view s) { return quoted(s); }

using MeetingRequests = MeetingsFixture;

// One table row: an operation and its arguments, plus either the single request it must send or,
// when method is null, the status and error text it refuses with before anything is sent.
struct Edge {
  const char* label;
  const char* op;
  platform::CallArgs args;
  const char* method;  // nullptr: nothing is sent
  const char* target;  // below the service's base path; for a refusal, the result's error
  // Non-empty only where the operation builds its own body, as with {"code":""} for MtgCheckCode.
  // The check below requires a Content-Type exactly when a body is expected.
  const char* body = "";
  // 500 for a body that does not decode as JSON; 400 for a refused path segment or account ID.
  int refusedWith = 0;
};

// Empty range bounds are sent as empty query keys for the meeting, calendar, occurrence and block
// lists, but dropped for embeds, free-busy and slots; one empty slot bound leaves only to=b. An
// empty generic body sends no body, while an empty typed body is refused. Identifiers are
// percent-escaped into one segment, so "a/b?c#d%e f" stays whole; "." and ".." alone are refused.
TEST_F(MeetingRequests, EmptyBoundsBodiesAndHostileTexts) {
  // Waiting-room account IDs must be plain decimal from 1 to 9223372036854775807, the signed
  // 64-bit maximum. A leading zero, a letter, a blank, zero, or 9223372036854775808 (one above the
  // maximum) is refused with "Invalid account ID".
  const Edge edges[] = {
      {"four empty list keys still sent", "MtgListMeetings", {q(""), q(""), q(""), q("")}, "GET",
       "/api/v1/meetings?from=&limit=&offset=&to="},
      {"empty calendar range still sent", "MtgGetCalendar", {q(""), q("")}, "GET", "/api/v1/calendar?from=&to="},
      {"empty occurrence range still sent", "MtgListOccurrences", {q("m1"), q(""), q("")}, "GET",
       "/api/v1/meetings/m1/occurrences?from=&to="},
      {"empty block range still sent", "MtgListUnavailableBlocks", {q(""), q("")}, "GET",
       "/api/v1/unavailable-blocks?from=&to="},
      {"empty embeds without query", "MtgGetMeetingEmbeds", {q("")}, "GET", "/api/v1/meetings/embeds"},
      {"empty free-busy range without query", "MtgGetUserFreeBusy", {q("42"), q(""), q("")}, "GET",
       "/api/v1/users/42/calendar/free-busy"},
      {"one empty slot bound dropped", "MtgListPublicBookingSlots", {q("s"), q(""), q("b")}, "GET",
       "/api/v1/public/booking-links/s/slots?to=b"},
      {"empty occurrence start without query", "MtgDeleteRecurrenceException", {q("m1"), q("")}, "DELETE",
       "/api/v1/meetings/m1/occurrences/exceptions"},
      {"empty generic body sends none", "MtgRescheduleMeeting", {q("m1"), q("")}, "POST",
       "/api/v1/meetings/m1/reschedule"},
      {"empty generic note body sends none", "MtgUpdateNote", {q("m1"), q("n1"), q("")}, "PATCH",
       "/api/v1/meetings/m1/notes/n1"},
      {"empty guest answer sends none", "MtgGuestRespondPrompt", {q("m1"), q("p1"), q("g"), q("")}, "POST",
       "/api/v1/meetings/m1/guest/prompts/p1/responses"},
      {"a built code is never empty", "MtgCheckCode", {q("m1"), q("")}, "POST",
       "/api/v1/meetings/m1/controls/check-code", R"({"code":""})"},
      {"identifier stays in its segment", "MtgGetMeeting", {q("a/b?c#d%e f")}, "GET",
       "/api/v1/meetings/a%2Fb%3Fc%23d%25e%20f"},
      {"dots inside a segment", "MtgWaitingRoomStatus", {q("p1"), q("../x")}, "GET",
       "/meeting/p1/waiting-room/..%2Fx"},
      // Refused before anything is sent.
      {"empty typed body", "MtgCreateScheduled", {q("")}, nullptr, "unexpected end of JSON input", "", 500},
      {"empty typed note body", "MtgCreateNote", {q("m1"), q("")}, nullptr, "unexpected end of JSON input", "", 500},
      {"typed body not JSON", "MtgCreateCalendarEvent", {q("not json")}, nullptr, "invalid JSON literal", "", 500},
      {"generic body not JSON", "MtgRescheduleMeeting", {q("m1"), q("{")}, nullptr, "unexpected end of JSON input",
       "", 500},
      {"typed join body empty", "MtgPublicJoin", {q("p1"), q("")}, nullptr, "unexpected end of JSON input", "", 500},
      {"parent segment", "MtgDeleteMeeting", {q("..")}, nullptr, R"(path segment ".." not allowed)", "", 400},
      {"current segment", "MtgDeleteMeeting", {q(".")}, nullptr, R"(path segment "." not allowed)", "", 400},
      {"empty segment", "MtgDeleteMeeting", {q("")}, nullptr, "empty path segment", "", 400},
      {"parent action", "MtgResolveSpeakingRequest", {q("m1"), q("s1"), q("..")}, nullptr,
       R"(path segment ".." not allowed)", "", 400},
      {"parent meeting of a guest", "MtgGuestListPrompts", {q(".."), q("g")}, nullptr,
       R"(path segment ".." not allowed)", "", 400},
      {"parent meeting of a waiting user", "MtgAdmitWaitingRoomUser", {q(".."), q("42")}, nullptr,
       R"(path segment ".." not allowed)", "", 400},
      {"waiting user with a leading zero", "MtgAdmitWaitingRoomUser", {q("m1"), q("042")}, nullptr,
       "Invalid account ID", "", 400},
      {"waiting user with a letter", "MtgAdmitWaitingRoomUser", {q("m1"), q("4a2")}, nullptr, "Invalid account ID", "",
       400},
      {"waiting user above the largest ID", "MtgRejectWaitingRoomUser", {q("m1"), q("9223372036854775808")}, nullptr,
       "Invalid account ID", "", 400},
      {"waiting user blank", "MtgRejectWaitingRoomUser", {q("m1"), q(" 42")}, nullptr, "Invalid account ID", "", 400},
      {"waiting user zero", "MtgRejectWaitingRoomUser", {q("m1"), q("0")}, nullptr, "Invalid account ID", "", 400},
      {"the largest waiting user", "MtgRejectWaitingRoomUser", {q("m1"), q("9223372036854775807")}, "DELETE",
       "/api/v1/meetings/m1/waiting-room/9223372036854775807/reject"},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.label);
    // No answers are queued here, and the sent rows expect bare(200, ""), so an unscripted request
    // gets an empty 200.
    Exchange x = meetingCall(e.op, e.args);
    if (!e.method) {
      EXPECT_EQ(x.text, bare(e.refusedWith, e.target));
      // A refusal must leave the service untouched: no request is made at all.
      EXPECT_TRUE(x.requests.empty());
      continue;
    }
    EXPECT_EQ(x.text, bare(200, ""));
    ASSERT_EQ(x.requests.size(), 1u);
    EXPECT_EQ(x.requests[0].method, e.method);
    // The service's base URL ends in /mtg/, so every expected target is checked with that prefix.
    EXPECT_EQ(x.requests[0].target, "/mtg" + std::string(e.target));
    EXPECT_EQ(x.requests[0].body, e.body);
    // *e.body != '\0' is true exactly for rows that expect a body, so a Content-Type is required
    // with a body and must be absent without one.
    EXPECT_EQ(x.requests[0].header("Content-Type").has_value(), *e.body != '\0');
  }
}

// The guest's token goes with the guest calls, never the user's.
TEST_F(MeetingRequests, GuestCallsSendOnlyTheGuestToken) {
  // The second case shows that an empty guest token sends no Authorization at all, rather than the
  // signed-in user's token. The third case shows that the guest token goes out even when signed
  // out.
  const struct {
    const char* label;
    const char* signedIn;  // the session's token
    const char* guest;
    std::optional<std::string> sent;
  } cases[] = {
      {"a guest beside a signed-in user", kChatToken.data(), "g-1", "Bearer g-1"},
      {"no guest token beside a signed-in user", kChatToken.data(), "", std::nullopt},
      {"a guest while signed out", "", "g-2", "Bearer g-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Sets the session's token before both guest calls of the case.
    setToken(c.signedIn);
    // Both guest operations, listing prompts and answering one, must follow the same token rule.
    for (Exchange x : {meetingCall("MtgGuestListPrompts", {q("m1"), q(c.guest)}),
                       meetingCall("MtgGuestRespondPrompt", {q("m1"), q("p1"), q(c.guest), q("{}")})}) {
      ASSERT_EQ(x.requests.size(), 1u);
      // header() gives nullopt when the header is absent, so a nullopt case requires no
      // Authorization header.
      EXPECT_EQ(x.requests[0].header("Authorization"), c.sent);
    }
  }
}

// A named guest joins without the user's token; every other body joins as
// the user.
TEST_F(MeetingRequests, PublicJoinSendsTheUserTokenUnlessAGuestIsNamed) {
  const std::string user = "Bearer " + std::string(kChatToken);
  // A guest counts as named only when the body is an object whose guest_name is a string with
  // something beside white space; "  Ann\t" counts. Blanks, an em space, an empty string, a
  // number, null, a missing key, an array or a bare string all send the user's token.
  const struct {
    const char* body;
    std::optional<std::string> sent;
  } cases[] = {
      {R"({"guest_name":"Ann"})", std::nullopt},
      {R"({"guest_name":"  Ann\t","x":[1]})", std::nullopt},
      {R"({"guest_name":"   "})", user},
      {"{\"guest_name\":\"\xE2\x80\x83\"}", user},  // an em space only
      {R"({"guest_name":""})", user},
      {R"({"guest_name":5})", user},
      {R"({"guest_name":null})", user},
      {R"({"name":"Ann"})", user},
      {R"([{"guest_name":"Ann"}])", user},
      {R"("Ann")", user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Exchange x = meetingCall("MtgPublicJoin", {q("p1"), q(c.body)});
    ASSERT_EQ(x.requests.size(), 1u);
    // The public join target sits directly under the service base, outside /api/v1.
    EXPECT_EQ(x.requests[0].target, "/mtg/meeting/p1/join");
    EXPECT_EQ(x.requests[0].header("Authorization"), c.sent);
  }
}

// Signed out, a user call goes without a token and the service's own answer
// comes back.
TEST_F(MeetingRequests, SignedOutCallsGoWithoutAToken) {
  // An empty token signs the session out.
  setToken("");
  Exchange x = meetingCall("MtgGetMeeting", {q("m1")}, {answer(403, R"({"detail":"sign in"})")});
  // The service's 403 comes back unchanged in the envelope, after one request and with no refresh
  // attempted.
  EXPECT_EQ(x.text, envelope(403, "", R"({"detail":"sign in"})"));
  ASSERT_EQ(x.requests.size(), 1u);
  EXPECT_EQ(x.requests[0].header("Authorization"), std::nullopt);
}

// The meeting service is one of the services whose 401 the shared client
// answers with a refresh and a replay of the GET.
TEST_F(MeetingRequests, A401FromTheMeetingServiceIsRefreshedAndReplayed) {
  const std::string fresh = validJWT("fresh");
  // Signs in as account 7 with a refresh token. The refresh reply is queued on server, the account
  // service, which is separate from the meeting service's queue.
  signInAs(7, validJWT("refresh"));
  std::string refreshed;
  ASSERT_FALSE(
      json::encode(json::Value::record({{"access_token", fresh}, {"refresh_token", validJWT("r2")}}), refreshed));
  server.enqueue(answer(200, refreshed));
  // The meeting service first answers 401, then 200 to the replayed request.
  Exchange x = meetingCall("MtgListNotes", {q("m1")}, {answer(401, ""), answer(200, "[]")});
  EXPECT_EQ(x.text, envelope(200, "", "[]"));
  // Only meeting-service requests are counted: the 401 and the replay. The refresh itself goes to
  // the account service.
  ASSERT_EQ(x.requests.size(), 2u);
  EXPECT_EQ(x.requests[1].target, "/mtg/api/v1/meetings/m1/notes");
  // The replay carries the access token from the refresh reply, not the one the session started
  // with.
  EXPECT_EQ(x.requests[1].header("Authorization"), "Bearer " + fresh);
}

}  // namespace
}  // namespace tv::app::testing
