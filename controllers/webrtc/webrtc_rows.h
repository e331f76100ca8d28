#pragma once
// Meeting rooms on the room service and one-to-one calls on the chat
// service, as rows (controllers/rows). Both answer the same envelope,
// {status_code, error, response} with no key left out, written through the
// account-ID pass (every account ID a decimal text, null when zero); an
// envelope that pass refuses rejects the call. Media runs in the page: the
// program only asks the services on its behalf.
//
//  - Every request sends "Authorization: Bearer <token>", also "Bearer "
//    while signed out (the service's refusal then comes back as a status).
//  - No reply, or a request that cannot be built: status 0 and the error's
//    text. A local refusal (a path text "", "." or "..", an account ID that
//    breaks the ID rules): 400 with its text, nothing sent.
//  - The payload of a failure is the row's zero value: the all-zero record,
//    null for lists and untyped values, false for a truth value.
//  - `error` holds the call's failure text whenever it failed.
//
// How each row reads its reply is its Reading (below). Undecodable replies
// are reported by the decoder's own fixed texts; no body byte is logged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/plain_request.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/operations.h"
#include "controllers/webrtc/records.h"

namespace tv::webrtc {

using rows::Arg;
using rows::Kind;
using rows::OperationRow;

enum class Reading : std::uint8_t {
  // A room call: only the row's statuses succeed; the body is decoded on
  // success only, any other reply is closed unread and fails with the row's
  // failure text. "Content-Type" and "Accept" are sent, also without a body.
  kRoom,
  // A call read: only "Accept" is sent; the body is decoded whatever the
  // status; a status of 300 or more fails with the reply's non-empty
  // "details" text, else the row's failure text (an undecodable body is then
  // ignored).
  kCallRead,
  // As kCallRead, sending "Content-Type" and "Accept".
  kCallStart,
  // "Content-Type" and "Accept"; decoded whatever the status (unless the row
  // reads no payload); 300 or more fails with the row's failure text.
  kCall,
  // Only "Content-Type"; decoded whatever the status, and an undecodable body
  // fails at any status.
  kReadMark,
  // The room of a meeting set-up: only "Content-Type"; any 2xx succeeds and
  // its body, read up to kMeetingRoomReplyBytes, is decoded; any other reply
  // is closed unread and fails with the row's failure text. The failures
  // name their step: "create room request: ..." (not sent), "create room:
  // ..." (no reply), "read room response: ...", "decode room response: ..."
  // (a body past the bound too).
  kMeetingRoom,
  // The friend's notice of a meeting set-up: "Content-Type" and
  // "Accept-Language: en"; true on any 2xx, the body unread; any other status
  // fails with the row's failure text.
  kMeetingNotice,
};

// The most of a meeting set-up's room reply that is read.
inline constexpr std::size_t kMeetingRoomReplyBytes = 1 << 20;

// The codec's steps; each call not rejected writes the row's log line once,
// after its reply was read or after it failed to be built or to go out.
std::optional<rows::Outcome> webrtcRequest(const rows::Exchange& x, net::Request& request);
rows::Outcome webrtcUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome webrtcRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome webrtcRefusal(const OperationRow& row, std::int64_t status, std::string message);

// Written as the chat envelope is: {error, response, status_code} through the
// account-ID pass.
inline constexpr rows::EnvelopeCodec kCodec{.request = &webrtcRequest,
                                            .unsent = &webrtcUnsent,
                                            .read = &webrtcRead,
                                            .refusal = &webrtcRefusal,
                                            .write = &tessik::chatWrite};

// The room service: its own lane.
inline constexpr rows::ServiceDescriptor kRoomService{
    "room", rows::BaseURL::kRoomService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {}, kCodec};
// The base API, where the friend of a meeting is notified.
inline constexpr rows::ServiceDescriptor kEventService{
    "events", rows::BaseURL::kBaseAPI, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {}, kCodec};
// The chat service's call interface: on the chat service's lane.
inline constexpr rows::ServiceDescriptor kCallService{
    "chat", rows::BaseURL::kChatService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {}, kCodec};

namespace detail {
Error untyped(const json::Value& reply, json::Value& out);
inline json::Value none() { return json::Value(); }
}  // namespace detail

// Any JSON value, passed through as it decoded.
inline constexpr auth::PlainPayload kUntyped{rows::Shape::kAny, {&detail::untyped, &detail::none}};
using auth::kBodyOf;
using auth::kListOf;
using auth::kRecord;
using auth::kTrue;

constexpr Reading readingOf(const OperationRow& row) { return static_cast<Reading>(row.codecRule); }

constexpr OperationRow webrtcRow(std::string_view name, std::string_view method, std::string_view path,
                                 rows::ArgSpecs args, const rows::ServiceDescriptor& service, Reading reading,
                                 auth::PlainPayload payload, std::string_view failure,
                                 rows::BodyRecord body = nullptr) {
  // Rooms succeed on 200 and 201 only; calls on any status below 300 (none
  // listed).
  const rows::Statuses expected = reading == Reading::kRoom ? rows::Statuses{200, 201} : rows::Statuses{};
  OperationRow row(name, method, path, expected, args, payload.shape, service);
  row.payload = payload.record;
  row.failure = failure;
  row.body = body;
  row.codecRule = static_cast<std::uint8_t>(reading);
  return row;
}

inline constexpr std::string_view kRoomFailure = "create room failed: status %d";

// The arguments come as the page passes them: title, invitation required,
// code required, waiting room required, peers limit. The body goes in the
// record's order.
inline constexpr OperationRow CreateMeetingRoom = webrtcRow(
    "CreateMeetingRoom", "POST", "%s/api/v1/room/create",
    {Arg::field("title"), Arg::field("invitation_required", Kind::kBool), Arg::field("code_required", Kind::kBool),
     Arg::field("waiting_room_required", Kind::kBool), Arg::field("peers_limit", Kind::kInteger)},
    kRoomService, Reading::kRoom, kRecord<RoomCreateResponse>, kRoomFailure, kBodyOf<RoomCreateRequest>);
inline constexpr OperationRow GetMyRooms = webrtcRow("GetMyRooms", "GET", "%s/api/v1/room/mine", {}, kRoomService,
                                                     Reading::kRoom, kListOf<RoomCreateResponse>, kRoomFailure);
// Logs one line with its status and error; never the room.
inline constexpr OperationRow GetRoomDetails = [] {
  OperationRow row = webrtcRow("GetRoomDetails", "GET", "%s/api/v1/room/%s", {Arg::kPathID}, kRoomService,
                               Reading::kRoom, kRecord<RoomCreateResponse>, kRoomFailure);
  row.logName = "GetRoomDetails";
  return row;
}();
// The two credential URLs of a room, tried in this order by the program
// root (the first failure of any kind falls back to the second).
inline constexpr OperationRow RoomCredentialsVC =
    webrtcRow("GetRoomTurnCred", "POST", "%s/api/v1/vc/%s/cred/", {Arg::kPathID, Arg::field("room_id")},
              kRoomService, Reading::kRoom, kRecord<RoomCredResponse>, kRoomFailure, kBodyOf<RoomCredRequest>);
inline constexpr OperationRow RoomCredentialsRoom =
    webrtcRow("GetRoomTurnCred", "POST", "%s/api/v1/room/%s/cred/", {Arg::kPathID, Arg::field("room_id")},
              kRoomService, Reading::kRoom, kRecord<RoomCredResponse>, kRoomFailure, kBodyOf<RoomCredRequest>);

// A meeting with a friend, run by the program root in one call: the room
// (its title fixed, then code required, invitation required and the peers
// limit), then the friend's notice to the room's ID with the body the root
// builds ({group, owner}).
inline constexpr OperationRow MeetingRoom =
    webrtcRow("CreateRoom", "POST", "%s/api/v1/room/create",
              {Arg::fixed("title", "TromvaleMeeting"), Arg::field("code_required", Kind::kBool),
               Arg::field("invitation_required", Kind::kBool), Arg::field("peers_limit", Kind::kInteger)},
              kRoomService, Reading::kMeetingRoom, kRecord<MeetingRoomReply>, "create room failed with status %d",
              kBodyOf<MeetingRoomRequest>);
inline constexpr OperationRow MeetingNotice =
    webrtcRow("CreateRoomNotice", "POST", "%s/v1/events/%s/notify", {Arg::kPathID, Arg::kBody}, kEventService,
              Reading::kMeetingNotice, kTrue, "room notification failed with status %d");

inline constexpr std::string_view kCallReadFailure = "call history request failed: status %d";

// The history; the page asks with limit 50.
inline constexpr OperationRow GetOTOCalls = webrtcRow("GetOTOCalls", "GET", "%s/api/v1/calls", {Arg::kTrimmedQuery},
                                                      kCallService, Reading::kCallRead, kUntyped, kCallReadFailure);
inline constexpr OperationRow GetOTOCallNotifications =
    webrtcRow("GetOTOCallNotifications", "GET", "%s/api/v1/calls/notifications",
              {Arg::query("cursor", Kind::kTrimmedText)}, kCallService, Reading::kCallRead, kUntyped,
              kCallReadFailure);
inline constexpr OperationRow GetOTOCall = webrtcRow("GetOTOCall", "GET", "%s/api/v1/calls/%s", {Arg::trimmed()},
                                                     kCallService, Reading::kCallRead, kUntyped, kCallReadFailure);
inline constexpr OperationRow GetOTOCallEvents =
    webrtcRow("GetOTOCallEvents", "GET", "%s/api/v1/calls/%s/events", {Arg::trimmed(), Arg::kTrimmedQuery},
              kCallService, Reading::kCallRead, kUntyped, kCallReadFailure);
// Reached through the program root, which reads the peer (empty: every peer).
inline constexpr OperationRow MarkOTOCallNotificationsRead =
    webrtcRow("MarkOTOCallNotificationsRead", "POST", "%s/api/v1/calls/notifications/read",
              {Arg::field("peer_user_id", Kind::kUserID), Arg::field("read_through", Kind::kInteger)}, kCallService,
              Reading::kReadMark, kUntyped, "mark call notifications read failed: status %d",
              kBodyOf<CallNotificationsReadRequest>);
// Reached through the program root, which normalises the call type.
inline constexpr OperationRow CreateOTOCall =
    webrtcRow("CreateOTOCall", "POST", "%s/api/v1/oto/calls",
              {Arg::field("target_user_id", Kind::kUserID), Arg::field("call_type")}, kCallService,
              Reading::kCallStart, kRecord<OTOCallCreateResponse>, "create OTO call failed: status %d",
              kBodyOf<OTOCallCreateRequest>);
inline constexpr OperationRow GetOTOCallCredentials =
    webrtcRow("GetOTOCallCredentials", "POST", "%s/api/v1/oto/calls/%s/cred", {Arg::kPathID}, kCallService,
              Reading::kCall, kRecord<RoomCredResponse>, "get OTO call credentials failed: status %d");
// True exactly when the status is below 300; the reply is not read.
inline constexpr OperationRow EndOTOCall =
    webrtcRow("EndOTOCall", "POST", "%s/api/v1/oto/calls/%s/end", {Arg::kPathID, Arg::field("reason", Kind::kTrimmedText)},
              kCallService, Reading::kCall, kTrue, "end OTO call failed: status %d", kBodyOf<OTOCallEndRequest>);

// The rows bound as they are, each under its own name.
inline constexpr const OperationRow* kBoundRows[] = {
    &CreateMeetingRoom, &GetMyRooms,       &GetRoomDetails,        &GetOTOCalls, &GetOTOCallNotifications,
    &GetOTOCall,        &GetOTOCallEvents, &GetOTOCallCredentials, &EndOTOCall,
};

// The call type as sent: "video" in any case and between blanks is "video",
// anything else "audio".
std::string normalizeCallType(std::string_view callType);

}  // namespace tv::webrtc
