// Every meeting-service operation called by name as the page calls it,
// against a loopback meeting service: the method, target, token and body
// each one sends.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "app/meetings/tests/meetings_fixture.h"

namespace tv::app::testing {
namespace {

// Which Authorization header a row expects: kUser the fixture's kChatToken as a bearer, kNone no
// header at all, kGuest the bearer of kGuestToken passed in the call's own arguments.
enum Auth { kUser, kNone, kGuest };

// One row of the table: the operation's name, its arguments as the page passes them (each a JSON
// text made by q), and the request the loopback service must then receive. Rows that leave auth
// out expect the user's token.
struct Sent {
  const char* op;
  platform::CallArgs args;
  const char* method;
  // The check expects this after "/mtg", query string included.
  const char* target;  // below the service's base path
  // An empty text also means no Content-Type header is expected.
  const char* body;    // "" when none is sent
  Auth auth = kUser;
};

// A body as the page writes it, and as it goes out.
const std::string kIn = R"( {"title": "Sync", "n": 1.50} )";
// The same body with its white space gone and its members in their order; the number keeps its
// spelling 1.50, so a passed-through body must not come out as 1.5.
constexpr const char* kOut = R"({"title":"Sync","n":1.50})";
// Passed as an argument to the two guest prompt operations and expected back as their bearer, so
// the user's token showing up there fails the row.
const std::string kGuestToken = "guest-tok";

// Quotes each argument as a JSON string, the form in which the page hands arguments to a bound
// operation.
std::string q(std::string_view s) { return quoted(s); }

const Sent kMeetingOperations[] = {
    // Meetings.
    {"MtgListMeetings", {q("2026-01-01"), q("2026-02-01"), q("10"), q("20")}, "GET",
     "/api/v1/meetings?from=2026-01-01&limit=10&offset=20&to=2026-02-01", ""},
    {"MtgGetMeeting", {q("m1")}, "GET", "/api/v1/meetings/m1", ""},
    {"MtgCreateScheduled", {q(kIn)}, "POST", "/api/v1/meetings", kOut},
    {"MtgCreateInstant", {q(kIn)}, "POST", "/api/v1/meetings/instant", kOut},
    {"MtgUpdateMeeting", {q("m1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1", kOut},
    {"MtgDeleteMeeting", {q("m1")}, "DELETE", "/api/v1/meetings/m1", ""},
    {"MtgHideMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/hide", ""},
    {"MtgStartMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/start", ""},
    {"MtgEndMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/end", ""},
    {"MtgCancelMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/cancel", ""},
    {"MtgRescheduleMeeting", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/reschedule", kOut},
    {"MtgJoinMeeting", {q("m1"), q("12\"34")}, "POST", "/api/v1/meetings/m1/join", R"({"code":"12\"34"})"},
    {"MtgLeaveMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/leave", ""},
    {"MtgInviteToMeeting", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/invite", kOut},
    {"MtgRSVPMeeting", {q("m1"), q("yes")}, "POST", "/api/v1/meetings/m1/rsvp", R"({"status":"yes"})"},
    {"MtgGetAuditLogs", {q("m1")}, "GET", "/api/v1/meetings/m1/audit-logs", ""},
    // Public meeting pages and guest join.
    {"MtgGetPublicMeeting", {q("p1")}, "GET", "/api/v1/meetings/public/p1", "", kNone},
    {"MtgPublicJoin", {q("p1"), q(kIn)}, "POST", "/meeting/p1/join", kOut},
    {"MtgWaitingRoomStatus", {q("p1"), q("wr-1")}, "GET", "/meeting/p1/waiting-room/wr-1", "", kNone},
    // Waiting room, host side.
    {"MtgListWaitingRoomUsers", {q("m1")}, "GET", "/api/v1/meetings/m1/waiting-room", ""},
    {"MtgAdmitWaitingRoomUser", {q("m1"), q("42")}, "POST", "/api/v1/meetings/m1/waiting-room/42/admit", ""},
    {"MtgRejectWaitingRoomUser", {q("m1"), q("42")}, "DELETE", "/api/v1/meetings/m1/waiting-room/42/reject", ""},
    {"MtgAdmitWaitingRoomRequest", {q("m1"), q("r1")}, "POST", "/api/v1/meetings/m1/waiting-room/requests/r1/admit",
     ""},
    {"MtgRejectWaitingRoomRequest", {q("m1"), q("r1")}, "DELETE",
     "/api/v1/meetings/m1/waiting-room/requests/r1/reject", ""},
    // Moderators and controls.
    {"MtgSetControl", {q("m1"), q("mute-all"), q(kIn)}, "POST", "/api/v1/meetings/m1/controls/mute-all", kOut},
    {"MtgCheckCode", {q("m1"), q("c<1>")}, "POST", "/api/v1/meetings/m1/controls/check-code",
     R"({"code":"c\u003c1\u003e"})"},
    {"MtgLockMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/lock", ""},
    {"MtgUnlockMeeting", {q("m1")}, "POST", "/api/v1/meetings/m1/unlock", ""},
    {"MtgAssignModerator", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/moderators", kOut},
    {"MtgIsModerator", {q("m1"), q("42")}, "GET", "/api/v1/meetings/m1/moderators/42", ""},
    {"MtgUnassignModerator", {q("m1"), q("42")}, "DELETE", "/api/v1/meetings/m1/moderators/42", ""},
    {"MtgSetScreenSharePolicy", {q("m1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1/screen-share-policy", kOut},
    // Participants.
    {"MtgGetParticipants", {q("m1")}, "GET", "/api/v1/meetings/m1/participants", ""},
    {"MtgRemoveParticipant", {q("m1"), q("42")}, "DELETE", "/api/v1/meetings/m1/participants/42", ""},
    {"MtgCanAcceptMorePeers", {q("m1")}, "GET", "/api/v1/meetings/m1/can-accept-more-peers", ""},
    {"MtgGetPeerCount", {q("m1")}, "GET", "/api/v1/meetings/m1/peer-count", ""},
    {"MtgHasPeer", {q("m1"), q("peer-9")}, "GET", "/api/v1/meetings/m1/peers/peer-9", ""},
    {"MtgParticipantControlSnapshot", {q("m1")}, "GET", "/api/v1/meetings/m1/participants/control-snapshot", ""},
    {"MtgUpdateParticipantPermissions", {q("m1"), q("42"), q(kIn)}, "PATCH",
     "/api/v1/meetings/m1/participants/42/permissions", kOut},
    {"MtgSendParticipantCommand", {q("m1"), q("42"), q(kIn)}, "POST", "/api/v1/meetings/m1/participants/42/commands",
     kOut},
    {"MtgSetParticipantRole", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/roles", kOut},
    {"MtgClearParticipantRole", {q("m1"), q("42")}, "DELETE", "/api/v1/meetings/m1/roles/42", ""},
    // Guild events, chat sharing and embeds.
    {"MtgAttachGuildEvent", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/attach-guild-event", kOut},
    {"MtgDetachGuildEvent", {q("m1")}, "DELETE", "/api/v1/meetings/m1/detach-guild-event", ""},
    {"MtgShareToChat", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/share-to-chat", kOut},
    {"MtgGetMeetingEmbeds", {q("m1,m 2")}, "GET", "/api/v1/meetings/embeds?ids=m1%2Cm+2", ""},
    // Calendar.
    {"MtgGetCalendar", {q("a"), q("b")}, "GET", "/api/v1/calendar?from=a&to=b", ""},
    {"MtgCreateCalendarEvent", {q(kIn)}, "POST", "/api/v1/calendar/events", kOut},
    {"MtgGetCalendarEvent", {q("e1")}, "GET", "/api/v1/calendar/events/e1", ""},
    {"MtgUpdateCalendarEvent", {q("e1"), q(kIn)}, "PATCH", "/api/v1/calendar/events/e1", kOut},
    {"MtgDeleteCalendarEvent", {q("e1")}, "DELETE", "/api/v1/calendar/events/e1", ""},
    {"MtgRSVPCalendarEvent", {q("e1"), q("maybe")}, "POST", "/api/v1/calendar/events/e1/rsvp",
     R"({"status":"maybe"})"},
    {"MtgImportCalendarICS", {q(kIn)}, "POST", "/api/v1/calendar/import", kOut},
    {"MtgGetUserFreeBusy", {q("42"), q("a"), q("b c")}, "GET", "/api/v1/users/42/calendar/free-busy?from=a&to=b+c",
     ""},
    // Recurrence.
    {"MtgCreateRecurring", {q(kIn)}, "POST", "/api/v1/meetings/recurring", kOut},
    {"MtgListOccurrences", {q("m1"), q("a"), q("b")}, "GET", "/api/v1/meetings/m1/occurrences?from=a&to=b", ""},
    {"MtgCancelOccurrence", {q("m1"), q("o1")}, "POST", "/api/v1/meetings/m1/occurrences/o1/cancel", ""},
    {"MtgUpdateOccurrence", {q("m1"), q("o1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1/occurrences/o1", kOut},
    {"MtgListRecurrenceExceptions", {q("m1")}, "GET", "/api/v1/meetings/m1/occurrences/exceptions", ""},
    {"MtgCreateRecurrenceException", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/occurrences/exceptions", kOut},
    {"MtgDeleteRecurrenceException", {q("m1"), q("2026-01-05T10:00:00Z")}, "DELETE",
     "/api/v1/meetings/m1/occurrences/exceptions?occurrence_start=2026-01-05T10%3A00%3A00Z", ""},
    {"MtgUpdateRecurrence", {q("m1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1/recurrence", kOut},
    // Booking links, questions, submissions and bookings.
    {"MtgListBookingLinks", {}, "GET", "/api/v1/booking-links", ""},
    {"MtgCreateBookingLink", {q(kIn)}, "POST", "/api/v1/booking-links", kOut},
    {"MtgUpdateBookingLink", {q("l1"), q(kIn)}, "PATCH", "/api/v1/booking-links/l1", kOut},
    {"MtgDeleteBookingLink", {q("l1")}, "DELETE", "/api/v1/booking-links/l1", ""},
    {"MtgListBookingQuestions", {q("l1")}, "GET", "/api/v1/booking-links/l1/questions", ""},
    {"MtgCreateBookingQuestion", {q("l1"), q(kIn)}, "POST", "/api/v1/booking-links/l1/questions", kOut},
    {"MtgUpdateBookingQuestion", {q("l1"), q("k1"), q(kIn)}, "PATCH", "/api/v1/booking-links/l1/questions/k1", kOut},
    {"MtgDeleteBookingQuestion", {q("l1"), q("k1")}, "DELETE", "/api/v1/booking-links/l1/questions/k1", ""},
    {"MtgListBookingSubmissions", {q("l1")}, "GET", "/api/v1/booking-links/l1/submissions", ""},
    {"MtgApproveBooking", {q("b1")}, "POST", "/api/v1/booking-requests/b1/approve", ""},
    {"MtgRejectBooking", {q("b1")}, "POST", "/api/v1/booking-requests/b1/reject", ""},
    {"MtgCancelOwnBooking", {q("b1")}, "POST", "/api/v1/bookings/b1/cancel", ""},
    {"MtgRescheduleOwnBooking", {q("b1"), q(kIn)}, "POST", "/api/v1/bookings/b1/reschedule", kOut},
    {"MtgGetPublicBookingLink", {q("team-sync")}, "GET", "/api/v1/public/booking-links/team-sync", ""},
    {"MtgListPublicBookingSlots", {q("team-sync"), q("a"), q("b")}, "GET",
     "/api/v1/public/booking-links/team-sync/slots?from=a&to=b", ""},
    {"MtgBookPublicSlot", {q("team-sync"), q(kIn)}, "POST", "/api/v1/public/booking-links/team-sync/book", kOut},
    // Availability rules and unavailable blocks.
    {"MtgListAvailabilityRules", {}, "GET", "/api/v1/availability/rules", ""},
    {"MtgCreateAvailabilityRule", {q(kIn)}, "POST", "/api/v1/availability/rules", kOut},
    {"MtgUpdateAvailabilityRule", {q("r1"), q(kIn)}, "PATCH", "/api/v1/availability/rules/r1", kOut},
    {"MtgDeleteAvailabilityRule", {q("r1")}, "DELETE", "/api/v1/availability/rules/r1", ""},
    {"MtgListUnavailableBlocks", {q("a"), q("b")}, "GET", "/api/v1/unavailable-blocks?from=a&to=b", ""},
    {"MtgCreateUnavailableBlock", {q(kIn)}, "POST", "/api/v1/unavailable-blocks", kOut},
    {"MtgUpdateUnavailableBlock", {q("u1"), q(kIn)}, "PATCH", "/api/v1/unavailable-blocks/u1", kOut},
    {"MtgDeleteUnavailableBlock", {q("u1")}, "DELETE", "/api/v1/unavailable-blocks/u1", ""},
    // Notes and action items.
    {"MtgListNotes", {q("m1")}, "GET", "/api/v1/meetings/m1/notes", ""},
    {"MtgCreateNote", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/notes", kOut},
    {"MtgUpdateNote", {q("m1"), q("n1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1/notes/n1", kOut},
    {"MtgDeleteNote", {q("m1"), q("n1")}, "DELETE", "/api/v1/meetings/m1/notes/n1", ""},
    {"MtgListActionItems", {q("m1")}, "GET", "/api/v1/meetings/m1/action-items", ""},
    {"MtgCreateActionItem", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/action-items", kOut},
    {"MtgUpdateActionItem", {q("m1"), q("i1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1/action-items/i1", kOut},
    {"MtgDeleteActionItem", {q("m1"), q("i1")}, "DELETE", "/api/v1/meetings/m1/action-items/i1", ""},
    // Prompts, speaking requests and decisions.
    {"MtgListPrompts", {q("m1")}, "GET", "/api/v1/meetings/m1/prompts", ""},
    {"MtgCreatePrompt", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/prompts", kOut},
    {"MtgListPromptResponses", {q("m1"), q("p1")}, "GET", "/api/v1/meetings/m1/prompts/p1/responses", ""},
    {"MtgRespondPrompt", {q("m1"), q("p1"), q(kIn)}, "POST", "/api/v1/meetings/m1/prompts/p1/responses", kOut},
    {"MtgGuestListPrompts", {q("m1"), q(kGuestToken)}, "GET", "/api/v1/meetings/m1/guest/prompts", "", kGuest},
    {"MtgGuestRespondPrompt", {q("m1"), q("p1"), q(kGuestToken), q(kIn)}, "POST",
     "/api/v1/meetings/m1/guest/prompts/p1/responses", kOut, kGuest},
    {"MtgListSpeakingRequests", {q("m1")}, "GET", "/api/v1/meetings/m1/speaking-requests", ""},
    {"MtgCreateSpeakingRequest", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/speaking-requests", kOut},
    {"MtgResolveSpeakingRequest", {q("m1"), q("s1"), q("approve")}, "POST",
     "/api/v1/meetings/m1/speaking-requests/s1/approve", ""},
    {"MtgListDecisions", {q("m1")}, "GET", "/api/v1/meetings/m1/decisions", ""},
    {"MtgCreateDecision", {q("m1"), q(kIn)}, "POST", "/api/v1/meetings/m1/decisions", kOut},
    {"MtgUpdateDecision", {q("m1"), q("d1"), q(kIn)}, "PATCH", "/api/v1/meetings/m1/decisions/d1", kOut},
};

using MeetingOperations = MeetingsFixture;

// Calls every row through the fixture with one canned 200 answer, then checks what reached the
// service and how the operation is bound.
TEST_F(MeetingOperations, EachOperationSendsItsRequest) {
  std::set<std::string> called;
  for (const Sent& s : kMeetingOperations) {
    SCOPED_TRACE(s.op);
    // A set, so a name entered twice would count once and leave the total below 106.
    called.insert(s.op);
    // One answer is queued per call; the size check below then requires the operation to make
    // exactly one request.
    Exchange x = meetingCall(s.op, s.args, {answer(200, R"({"ok":true})")});
    // The service's answer must reach the page unchanged inside envelope's wrapping for status
    // 200.
    EXPECT_EQ(x.text, envelope(200, "", R"({"ok":true})"));
    ASSERT_EQ(x.requests.size(), 1u);
    const RecordedRequest& r = x.requests[0];
    EXPECT_EQ(r.method, s.method);
    // Table targets leave out the base path, so every request is expected under "/mtg".
    EXPECT_EQ(r.target, "/mtg" + std::string(s.target));
    EXPECT_EQ(r.body, s.body);
    EXPECT_EQ(r.header("Accept"), "application/json");
    // *s.body tests the first character, so an empty body expects no Content-Type, and any other
    // body expects application/json.
    EXPECT_EQ(r.header("Content-Type"),
              *s.body ? std::optional<std::string>("application/json") : std::nullopt);
    // For a kUser row such as MtgPublicJoin the expected header is "Bearer " plus kChatToken; for
    // MtgGuestListPrompts it is "Bearer guest-tok"; kNone rows like MtgGetPublicMeeting expect the
    // header to be absent.
    const std::optional<std::string> bearer =
        s.auth == kUser ? std::optional<std::string>("Bearer " + std::string(kChatToken))
        : s.auth == kGuest ? std::optional<std::string>("Bearer " + kGuestToken)
                           : std::nullopt;
    EXPECT_EQ(r.header("Authorization"), bearer);
    // Rows bound straight from the service and the five with a step of their own are looked up
    // alike, so each must sit on the "meeting" lane.
    const auto* entry = bindings.find_name("App." + std::string(s.op));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->lane, "meeting");
  }
  // Equals the table's row count only while no name repeats; with the lookups above it ties the
  // table to the bindings in one direction.
  EXPECT_EQ(called.size(), 106u);
  // Every bound operation of the service is in the table.
  for (const std::string& name : bindings.names()) {
    // rfind from position 0 can only match at the start, making this a prefix test.
    if (name.rfind("App.Mtg", 0) == 0) {
      // substr(4) drops "App." so the name compares with the table's bare names.
      EXPECT_TRUE(called.count(name.substr(4))) << name;
    }
  }
}

}  // namespace
}  // namespace tv::app::testing
