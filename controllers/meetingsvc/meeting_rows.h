#pragma once
// Every operation of the meeting service (meeting_service.h) as a row. The
// page passes texts: identifiers go into the path as one escaped segment
// each, bodies are JSON text sent as given, range bounds go into the query.
//
// Two columns carry what differs between calls of the same family:
//  - the body: kBody must hold one JSON value (an empty text is refused with
//    500, nothing sent); kBodyIfAny sends no body when the text is empty; a
//    built object ("code", "status") is a body field;
//  - the query: Arg::kept pairs are written also with empty values,
//    Arg::query pairs only when their value is not empty.
// Rows that need a step of their own before they run (public join, the
// guests' prompts, the waiting room's account IDs) are run by the meetings
// area; every other row is bound as it is.
#include <string_view>

#include "controllers/meetingsvc/meeting_service.h"
#include "controllers/rows/row.h"

namespace tv::meetingsvc {

namespace detail {

using rows::Arg;

// Any status is the service's to judge; any JSON value may answer.
constexpr rows::OperationRow row(std::string_view name, std::string_view method, std::string_view path,
                                 rows::ArgSpecs args = {}, rows::RowBearer bearer = rows::RowBearer::kService) {
  return rows::OperationRow(name, method, path, {}, args, rows::Shape::kAny, kMeetingService, rows::BoolRule::kBody,
                            rows::BodyRule::kNone, rows::RefusalPayload::kShape, bearer);
}
// Public pages: never a token.
constexpr rows::OperationRow publicRow(std::string_view name, std::string_view method, std::string_view path,
                                       rows::ArgSpecs args) {
  return row(name, method, path, args, rows::RowBearer::kNone);
}

inline constexpr rows::ArgSpec kID = Arg::kPathID;
inline constexpr rows::ArgSpec kBody = Arg::kJSONBody;
inline constexpr rows::ArgSpec kBodyIfAny = Arg::kOptionalJSONBody;

}  // namespace detail

// Rows run by the meetings area after a step of its own.
inline constexpr rows::OperationRow PublicJoin =
    detail::row("MtgPublicJoin", "POST", "%s/meeting/%s/join", {detail::kID, detail::kBody});
inline constexpr rows::OperationRow AdmitWaitingRoomUser = detail::row(
    "MtgAdmitWaitingRoomUser", "POST", "%s/api/v1/meetings/%s/waiting-room/%s/admit", {detail::kID, detail::kID});
inline constexpr rows::OperationRow RejectWaitingRoomUser = detail::row(
    "MtgRejectWaitingRoomUser", "DELETE", "%s/api/v1/meetings/%s/waiting-room/%s/reject", {detail::kID, detail::kID});
inline constexpr rows::OperationRow GuestListPrompts =
    detail::row("MtgGuestListPrompts", "GET", "%s/api/v1/meetings/%s/guest/prompts", {detail::kID});
inline constexpr rows::OperationRow GuestRespondPrompt =
    detail::row("MtgGuestRespondPrompt", "POST", "%s/api/v1/meetings/%s/guest/prompts/%s/responses",
                {detail::kID, detail::kID, detail::kBodyIfAny});

// Every other operation, bound under its name.
inline constexpr rows::OperationRow kMeetingRows[] = {
    // Meetings.
    detail::row("MtgListMeetings", "GET", "%s/api/v1/meetings",
                {rows::Arg::kept("from"), rows::Arg::kept("to"), rows::Arg::kept("limit"), rows::Arg::kept("offset")}),
    detail::row("MtgGetMeeting", "GET", "%s/api/v1/meetings/%s", {detail::kID}),
    detail::row("MtgCreateScheduled", "POST", "%s/api/v1/meetings", {detail::kBody}),
    detail::row("MtgCreateInstant", "POST", "%s/api/v1/meetings/instant", {detail::kBody}),
    detail::row("MtgUpdateMeeting", "PATCH", "%s/api/v1/meetings/%s", {detail::kID, detail::kBody}),
    detail::row("MtgDeleteMeeting", "DELETE", "%s/api/v1/meetings/%s", {detail::kID}),
    detail::row("MtgHideMeeting", "POST", "%s/api/v1/meetings/%s/hide", {detail::kID}),
    detail::row("MtgStartMeeting", "POST", "%s/api/v1/meetings/%s/start", {detail::kID}),
    detail::row("MtgEndMeeting", "POST", "%s/api/v1/meetings/%s/end", {detail::kID}),
    detail::row("MtgCancelMeeting", "POST", "%s/api/v1/meetings/%s/cancel", {detail::kID}),
    detail::row("MtgRescheduleMeeting", "POST", "%s/api/v1/meetings/%s/reschedule", {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgJoinMeeting", "POST", "%s/api/v1/meetings/%s/join", {detail::kID, rows::Arg::field("code")}),
    detail::row("MtgLeaveMeeting", "POST", "%s/api/v1/meetings/%s/leave", {detail::kID}),
    detail::row("MtgInviteToMeeting", "POST", "%s/api/v1/meetings/%s/invite", {detail::kID, detail::kBody}),
    detail::row("MtgRSVPMeeting", "POST", "%s/api/v1/meetings/%s/rsvp", {detail::kID, rows::Arg::field("status")}),
    detail::row("MtgGetAuditLogs", "GET", "%s/api/v1/meetings/%s/audit-logs", {detail::kID}),

    // Public meeting pages; the join is the area's.
    detail::publicRow("MtgGetPublicMeeting", "GET", "%s/api/v1/meetings/public/%s", {detail::kID}),
    detail::publicRow("MtgWaitingRoomStatus", "GET", "%s/meeting/%s/waiting-room/%s", {detail::kID, detail::kID}),

    // The waiting room, host side; users are admitted and rejected by the area.
    detail::row("MtgListWaitingRoomUsers", "GET", "%s/api/v1/meetings/%s/waiting-room", {detail::kID}),
    detail::row("MtgAdmitWaitingRoomRequest", "POST", "%s/api/v1/meetings/%s/waiting-room/requests/%s/admit",
                {detail::kID, detail::kID}),
    detail::row("MtgRejectWaitingRoomRequest", "DELETE", "%s/api/v1/meetings/%s/waiting-room/requests/%s/reject",
                {detail::kID, detail::kID}),

    // Moderators and controls.
    detail::row("MtgSetControl", "POST", "%s/api/v1/meetings/%s/controls/%s", {detail::kID, detail::kID, detail::kBody}),
    detail::row("MtgCheckCode", "POST", "%s/api/v1/meetings/%s/controls/check-code",
                {detail::kID, rows::Arg::field("code")}),
    detail::row("MtgLockMeeting", "POST", "%s/api/v1/meetings/%s/lock", {detail::kID}),
    detail::row("MtgUnlockMeeting", "POST", "%s/api/v1/meetings/%s/unlock", {detail::kID}),
    detail::row("MtgAssignModerator", "POST", "%s/api/v1/meetings/%s/moderators", {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgIsModerator", "GET", "%s/api/v1/meetings/%s/moderators/%s", {detail::kID, detail::kID}),
    detail::row("MtgUnassignModerator", "DELETE", "%s/api/v1/meetings/%s/moderators/%s", {detail::kID, detail::kID}),
    detail::row("MtgSetScreenSharePolicy", "PATCH", "%s/api/v1/meetings/%s/screen-share-policy",
                {detail::kID, detail::kBodyIfAny}),

    // Participants.
    detail::row("MtgGetParticipants", "GET", "%s/api/v1/meetings/%s/participants", {detail::kID}),
    detail::row("MtgRemoveParticipant", "DELETE", "%s/api/v1/meetings/%s/participants/%s", {detail::kID, detail::kID}),
    detail::row("MtgCanAcceptMorePeers", "GET", "%s/api/v1/meetings/%s/can-accept-more-peers", {detail::kID}),
    detail::row("MtgGetPeerCount", "GET", "%s/api/v1/meetings/%s/peer-count", {detail::kID}),
    detail::row("MtgHasPeer", "GET", "%s/api/v1/meetings/%s/peers/%s", {detail::kID, detail::kID}),
    detail::row("MtgParticipantControlSnapshot", "GET", "%s/api/v1/meetings/%s/participants/control-snapshot",
                {detail::kID}),
    detail::row("MtgUpdateParticipantPermissions", "PATCH", "%s/api/v1/meetings/%s/participants/%s/permissions",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
    detail::row("MtgSendParticipantCommand", "POST", "%s/api/v1/meetings/%s/participants/%s/commands",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
    detail::row("MtgSetParticipantRole", "POST", "%s/api/v1/meetings/%s/roles", {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgClearParticipantRole", "DELETE", "%s/api/v1/meetings/%s/roles/%s", {detail::kID, detail::kID}),

    // Guild events, chat sharing and embeds.
    detail::row("MtgAttachGuildEvent", "POST", "%s/api/v1/meetings/%s/attach-guild-event",
                {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgDetachGuildEvent", "DELETE", "%s/api/v1/meetings/%s/detach-guild-event", {detail::kID}),
    detail::row("MtgShareToChat", "POST", "%s/api/v1/meetings/%s/share-to-chat", {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgGetMeetingEmbeds", "GET", "%s/api/v1/meetings/embeds", {rows::Arg::query("ids")}),

    // Calendar.
    detail::row("MtgGetCalendar", "GET", "%s/api/v1/calendar", {rows::Arg::kept("from"), rows::Arg::kept("to")}),
    detail::row("MtgCreateCalendarEvent", "POST", "%s/api/v1/calendar/events", {detail::kBody}),
    detail::row("MtgGetCalendarEvent", "GET", "%s/api/v1/calendar/events/%s", {detail::kID}),
    detail::row("MtgUpdateCalendarEvent", "PATCH", "%s/api/v1/calendar/events/%s", {detail::kID, detail::kBody}),
    detail::row("MtgDeleteCalendarEvent", "DELETE", "%s/api/v1/calendar/events/%s", {detail::kID}),
    detail::row("MtgRSVPCalendarEvent", "POST", "%s/api/v1/calendar/events/%s/rsvp",
                {detail::kID, rows::Arg::field("status")}),
    detail::row("MtgImportCalendarICS", "POST", "%s/api/v1/calendar/import", {detail::kBody}),
    detail::row("MtgGetUserFreeBusy", "GET", "%s/api/v1/users/%s/calendar/free-busy",
                {detail::kID, rows::Arg::query("from"), rows::Arg::query("to")}),

    // Recurrence.
    detail::row("MtgCreateRecurring", "POST", "%s/api/v1/meetings/recurring", {detail::kBody}),
    detail::row("MtgListOccurrences", "GET", "%s/api/v1/meetings/%s/occurrences",
                {detail::kID, rows::Arg::kept("from"), rows::Arg::kept("to")}),
    detail::row("MtgCancelOccurrence", "POST", "%s/api/v1/meetings/%s/occurrences/%s/cancel",
                {detail::kID, detail::kID}),
    detail::row("MtgUpdateOccurrence", "PATCH", "%s/api/v1/meetings/%s/occurrences/%s",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
    detail::row("MtgListRecurrenceExceptions", "GET", "%s/api/v1/meetings/%s/occurrences/exceptions", {detail::kID}),
    detail::row("MtgCreateRecurrenceException", "POST", "%s/api/v1/meetings/%s/occurrences/exceptions",
                {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgDeleteRecurrenceException", "DELETE", "%s/api/v1/meetings/%s/occurrences/exceptions",
                {detail::kID, rows::Arg::query("occurrence_start")}),
    detail::row("MtgUpdateRecurrence", "PATCH", "%s/api/v1/meetings/%s/recurrence", {detail::kID, detail::kBodyIfAny}),

    // Booking links, their questions, submissions and bookings. The public
    // booking page goes with the user's token like everything here.
    detail::row("MtgListBookingLinks", "GET", "%s/api/v1/booking-links"),
    detail::row("MtgCreateBookingLink", "POST", "%s/api/v1/booking-links", {detail::kBody}),
    detail::row("MtgUpdateBookingLink", "PATCH", "%s/api/v1/booking-links/%s", {detail::kID, detail::kBody}),
    detail::row("MtgDeleteBookingLink", "DELETE", "%s/api/v1/booking-links/%s", {detail::kID}),
    detail::row("MtgListBookingQuestions", "GET", "%s/api/v1/booking-links/%s/questions", {detail::kID}),
    detail::row("MtgCreateBookingQuestion", "POST", "%s/api/v1/booking-links/%s/questions",
                {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgUpdateBookingQuestion", "PATCH", "%s/api/v1/booking-links/%s/questions/%s",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
    detail::row("MtgDeleteBookingQuestion", "DELETE", "%s/api/v1/booking-links/%s/questions/%s",
                {detail::kID, detail::kID}),
    detail::row("MtgListBookingSubmissions", "GET", "%s/api/v1/booking-links/%s/submissions", {detail::kID}),
    detail::row("MtgApproveBooking", "POST", "%s/api/v1/booking-requests/%s/approve", {detail::kID}),
    detail::row("MtgRejectBooking", "POST", "%s/api/v1/booking-requests/%s/reject", {detail::kID}),
    detail::row("MtgCancelOwnBooking", "POST", "%s/api/v1/bookings/%s/cancel", {detail::kID}),
    detail::row("MtgRescheduleOwnBooking", "POST", "%s/api/v1/bookings/%s/reschedule",
                {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgGetPublicBookingLink", "GET", "%s/api/v1/public/booking-links/%s", {detail::kID}),
    detail::row("MtgListPublicBookingSlots", "GET", "%s/api/v1/public/booking-links/%s/slots",
                {detail::kID, rows::Arg::query("from"), rows::Arg::query("to")}),
    detail::row("MtgBookPublicSlot", "POST", "%s/api/v1/public/booking-links/%s/book",
                {detail::kID, detail::kBodyIfAny}),

    // Availability rules and unavailable blocks.
    detail::row("MtgListAvailabilityRules", "GET", "%s/api/v1/availability/rules"),
    detail::row("MtgCreateAvailabilityRule", "POST", "%s/api/v1/availability/rules", {detail::kBody}),
    detail::row("MtgUpdateAvailabilityRule", "PATCH", "%s/api/v1/availability/rules/%s",
                {detail::kID, detail::kBody}),
    detail::row("MtgDeleteAvailabilityRule", "DELETE", "%s/api/v1/availability/rules/%s", {detail::kID}),
    detail::row("MtgListUnavailableBlocks", "GET", "%s/api/v1/unavailable-blocks",
                {rows::Arg::kept("from"), rows::Arg::kept("to")}),
    detail::row("MtgCreateUnavailableBlock", "POST", "%s/api/v1/unavailable-blocks", {detail::kBody}),
    detail::row("MtgUpdateUnavailableBlock", "PATCH", "%s/api/v1/unavailable-blocks/%s",
                {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgDeleteUnavailableBlock", "DELETE", "%s/api/v1/unavailable-blocks/%s", {detail::kID}),

    // Notes and action items of a meeting.
    detail::row("MtgListNotes", "GET", "%s/api/v1/meetings/%s/notes", {detail::kID}),
    detail::row("MtgCreateNote", "POST", "%s/api/v1/meetings/%s/notes", {detail::kID, detail::kBody}),
    detail::row("MtgUpdateNote", "PATCH", "%s/api/v1/meetings/%s/notes/%s",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
    detail::row("MtgDeleteNote", "DELETE", "%s/api/v1/meetings/%s/notes/%s", {detail::kID, detail::kID}),
    detail::row("MtgListActionItems", "GET", "%s/api/v1/meetings/%s/action-items", {detail::kID}),
    detail::row("MtgCreateActionItem", "POST", "%s/api/v1/meetings/%s/action-items", {detail::kID, detail::kBody}),
    detail::row("MtgUpdateActionItem", "PATCH", "%s/api/v1/meetings/%s/action-items/%s",
                {detail::kID, detail::kID, detail::kBody}),
    detail::row("MtgDeleteActionItem", "DELETE", "%s/api/v1/meetings/%s/action-items/%s", {detail::kID, detail::kID}),

    // Prompts, speaking requests and decisions; the guests' prompts are the
    // area's.
    detail::row("MtgListPrompts", "GET", "%s/api/v1/meetings/%s/prompts", {detail::kID}),
    detail::row("MtgCreatePrompt", "POST", "%s/api/v1/meetings/%s/prompts", {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgListPromptResponses", "GET", "%s/api/v1/meetings/%s/prompts/%s/responses",
                {detail::kID, detail::kID}),
    detail::row("MtgRespondPrompt", "POST", "%s/api/v1/meetings/%s/prompts/%s/responses",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
    detail::row("MtgListSpeakingRequests", "GET", "%s/api/v1/meetings/%s/speaking-requests", {detail::kID}),
    detail::row("MtgCreateSpeakingRequest", "POST", "%s/api/v1/meetings/%s/speaking-requests",
                {detail::kID, detail::kBodyIfAny}),
    // The action, the last segment, says what is done with the request.
    detail::row("MtgResolveSpeakingRequest", "POST", "%s/api/v1/meetings/%s/speaking-requests/%s/%s",
                {detail::kID, detail::kID, detail::kID}),
    detail::row("MtgListDecisions", "GET", "%s/api/v1/meetings/%s/decisions", {detail::kID}),
    detail::row("MtgCreateDecision", "POST", "%s/api/v1/meetings/%s/decisions", {detail::kID, detail::kBodyIfAny}),
    detail::row("MtgUpdateDecision", "PATCH", "%s/api/v1/meetings/%s/decisions/%s",
                {detail::kID, detail::kID, detail::kBodyIfAny}),
};

}  // namespace tv::meetingsvc
