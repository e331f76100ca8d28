/*
 * Implements the calls area's hand-written operations and registers them beside the plain webrtc
 * rows. Room credentials try one row and fall back to another. Meeting set-up runs two rows under
 * one shared 20-second context: it creates the room, then posts a notice to the friend at a path
 * made from the room's ID. The two call operations only shape their arguments before running a
 * row. addOperations binds the plain rows, then the room table and the call table, each under its
 * service's name.
 */
#include "app/calls/calls_area.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/webrtc/webrtc_rows.h"
#include "internal/identity/account_ids.h"
#include "internal/net/http.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

// The whole meeting set-up, both requests included.
constexpr std::chrono::seconds kCreateRoomLimit{20};

// Writes an absent error as "<nil>", so the log lines below always have text after "err=".
std::string errorText(const Error& err) { return err ? err.message() : "<nil>"; }

}  // namespace

// A request that does not read is the wrong shape.
template <>
struct RecordCodec<CreateRoomRequest> {
  static ArgRead read(const json::Value& v, CreateRoomRequest& out) {
    // from_value yields an error value that is truthy on failure, so a failed read maps to
    // wrongShape and a clean one to ok.
    return json::from_value(v, out) ? ArgRead::wrongShape() : ArgRead::ok();
  }
};

rows::Outcome CallsArea::GetRoomTurnCred(std::string_view roomUUID) {
  // The same ID fills both arguments; the tests see it escaped in the path (u/1 as u%2F1) and
  // unescaped as the body's room_id.
  const std::vector<rows::ArgValue> args{std::string(roomUUID), std::string(roomUUID)};
  rows::Outcome out = runRow(services(), webrtc::RoomCredentialsVC, args);
  // A refused status and a transport or decode error both start the fallback; the second outcome
  // then replaces the first entirely, so a 404 followed by a 200 yields the 200.
  if (out.err || out.rejected) {
    text::log_print("GetRoomTurnCred vc endpoint failed uuid=" + std::string(roomUUID) +
                    " status=" + std::to_string(out.status) + " err=" + errorText(out.err) +
                    ", falling back to room endpoint");
    out = runRow(services(), webrtc::RoomCredentialsRoom, args);
  }
  // The status and the error only: never the credentials.
  text::log_print("GetRoomTurnCred status=" + std::to_string(out.status) + " err=" + errorText(out.err));
  return out;
}

OrError<std::string> CallsArea::CreateRoom(const CreateRoomRequest& request) {
  // Order matters: the token is checked before the user, so a caller with neither gets
  // "authentication required".
  const std::string token = services().accessToken();
  if (token.empty()) return Error("authentication required");
  const std::int64_t owner = services().signedInUserID();
  if (owner < 1) return Error("authenticated user identity is unavailable");
  // " 42", "042", "0" and "" are all refused here, before any request is sent.
  if (identity::Int(request.FriendId).err) return Error("friend ID must be a canonical account ID");

  // One deadline covers both the room request and the notice; the guard below calls cancel on
  // every return, early errors included.
  auto [ctx, cancel] = with_timeout(services().context(), kCreateRoomLimit);
  struct Cancel {
    CancelFunc& f;
    ~Cancel() { f(); }
  } cancelOnReturn{cancel};

  // The tests see this as code_required and invitation_required false and peers_limit from the
  // request; SelfId never enters it.
  const rows::ArgValue roomArgs[] = {false, false, request.PeersLimit};
  rows::Outcome room = runRow(services(), webrtc::MeetingRoom, ctx, roomArgs);
  // A refusal is returned before a transport error; either one ends the set-up with no room ID and
  // no notice.
  if (room.rejected) return room.rejected;
  if (room.err) return room.err;
  webrtc::MeetingRoomReply created;
  if (Error err = json::from_value(room.response, created)) return Error("decode room response: " + err.message());
  // Blanks around the ID are dropped, so " r-1 " becomes "r-1" and an all-blank or absent ID
  // counts as none.
  const std::string roomID(text::trim(created.Id));
  if (roomID.empty()) return Error("create room response did not include a room ID");
  // The ID fills one path segment of the notice: one that would re-target
  // it ("." or "..") is refused before anything is sent.
  if (url::SegmentResult segment = url::path_segment(roomID); segment.err) {
    return Error("create room notification request: " + segment.err.message());
  }

  // The friend goes in a one-member group and the owner is the signed-in user's decimal text, e.g.
  // {"group":["42"],"owner":"7"}.
  json::Value group = json::Value::array();
  group.push_back(json::Value(request.FriendId));
  json::Value notice = json::Value::record();
  notice.set("group", std::move(group));
  notice.set("owner", std::to_string(owner));
  const rows::ArgValue noticeArgs[] = {roomID, rows::Body{std::move(notice)}};
  rows::Outcome notified = runRow(services(), webrtc::MeetingNotice, ctx, noticeArgs);
  // Only a notice that could not be sent fails the set-up: the room exists.
  const bool replied = notified.status != 0;
  // Only an unsent request of the invalid-request kind fails the call; a dropped connection or a
  // refused status is logged, and the room ID is still returned.
  if (notified.err && !replied && notified.err.is(net::invalid_request_error())) {
    return Error("create room notification request: " + notified.err.message());
  }
  if (notified.err) {
    // A replied failure's message already names the status ("room notification failed with status
    // 500"); an unreplied one gets a prefix before the transport's text.
    text::log_print(replied ? notified.err.message() : "room notification failed: " + notified.err.message());
  }
  return roomID;
}

rows::Outcome CallsArea::MarkOTOCallNotificationsRead(std::string_view peerUserID, std::int64_t readThrough) {
  // An empty peer is every peer; any other text is checked as an account ID.
  rows::ArgValue peer = peerUserID.empty() ? rows::ArgValue(std::int64_t{0}) : rows::ArgValue(std::string(peerUserID));
  const std::vector<rows::ArgValue> args{std::move(peer), readThrough};
  return runRow(services(), webrtc::MarkOTOCallNotificationsRead, args);
}

rows::Outcome CallsArea::CreateOTOCall(std::string_view targetUserID, std::string_view callType) {
  // normalizeCallType maps " ViDeO " to "video" and anything else, the empty text included, to
  // "audio".
  const std::vector<rows::ArgValue> args{std::string(targetUserID), webrtc::normalizeCallType(callType)};
  return runRow(services(), webrtc::CreateOTOCall, args);
}

namespace {

// The tests find these on the "room" lane and the call table below on the "chat" lane, the names
// of the services they are registered under.
constexpr BoundOperation<CallsArea> kRoomOperations[] = {
    bind<&CallsArea::GetRoomTurnCred>("GetRoomTurnCred"),
    bind<&CallsArea::CreateRoom>("CreateRoom"),
};
constexpr BoundOperation<CallsArea> kCallOperations[] = {
    bind<&CallsArea::MarkOTOCallNotificationsRead>("MarkOTOCallNotificationsRead"),
    bind<&CallsArea::CreateOTOCall>("CreateOTOCall"),
};

}  // namespace

void CallsArea::addOperations(platform::Bindings& bindings) {
  // The plain rows are bound first; the hand-written operations follow under the "App" prefix.
  bindRows(services(), bindings, webrtc::kBoundRows);
  registerAll("App", *this, kRoomOperations, bindings, webrtc::kRoomService.name);
  registerAll("App", *this, kCallOperations, bindings, webrtc::kCallService.name);
}

}  // namespace tv::app
