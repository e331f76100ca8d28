#include "app/calls/calls_area.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/webrtc/webrtc_rows.h"
#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "internal/net/http.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

// The whole meeting set-up, both requests included.
constexpr std::chrono::seconds kCreateRoomLimit{20};
// The most of the room service's reply that is read; a longer one is cut
// there and then fails to decode.
constexpr std::size_t kRoomReplyLimit = 1 << 20;
constexpr std::string_view kMeetingTitle = "TromvaleMeeting";

std::string trimmedBase(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string errorText(const Error& err) { return err ? err.message() : "<nil>"; }

// The reply of room creation: only its ID is of interest.
struct CreatedRoom {
  std::string Id;
};

// A JSON request of the meeting set-up: the bearer token and "Content-Type".
net::Request jsonPost(std::string url, std::string_view token, std::string body) {
  net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Authorization", "Bearer " + std::string(token));
  request.headers.set("Content-Type", "application/json");
  request.body = net::RequestBody::from_string(std::move(body));
  return request;
}

}  // namespace
}  // namespace tv::app

template <>
struct tv::json::record_traits<tv::app::CreatedRoom> {
  using R = tv::app::CreatedRoom;
  static constexpr auto fields = std::tuple{field("id", &R::Id)};
};

namespace tv::app {

// A request that does not read is the wrong shape.
template <>
struct RecordCodec<CreateRoomRequest> {
  static ArgRead read(const json::Value& v, CreateRoomRequest& out) {
    return json::from_value(v, out) ? ArgRead::wrongShape() : ArgRead::ok();
  }
};

rows::Outcome CallsArea::GetRoomTurnCred(std::string_view roomUUID) {
  const std::vector<rows::ArgValue> args{std::string(roomUUID), std::string(roomUUID)};
  rows::Outcome out = runRow(services(), webrtc::RoomCredentialsVC, args);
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
  const std::string token = services().accessToken();
  if (token.empty()) return Error("authentication required");
  const std::int64_t owner = services().signedInUserID();
  if (owner < 1) return Error("authenticated user identity is unavailable");
  if (identity::Int(request.FriendId).err) return Error("friend ID must be a canonical account ID");

  auto [ctx, cancel] = with_timeout(services().context(), kCreateRoomLimit);
  struct Cancel {
    CancelFunc& f;
    ~Cancel() { f(); }
  } cancelOnReturn{cancel};
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return Error("create room: no client");

  json::Value room = json::Value::record();
  room.set("title", std::string(kMeetingTitle));
  room.set("code_required", false);
  room.set("invitation_required", false);
  room.set("peers_limit", request.PeersLimit);
  std::string roomBody;
  if (Error err = json::encode(room, roomBody)) return Error("encode room request: " + err.message());
  const std::string roomService = trimmedBase(services().serviceBaseURL(rows::BaseURL::kRoomService));
  net::HttpResult created = client->send(ctx, jsonPost(roomService + "/api/v1/room/create", token, roomBody));
  if (created.err) {
    const bool unsent = created.err.is(net::invalid_request_error());
    return Error((unsent ? "create room request: " : "create room: ") + created.err.message());
  }
  net::Response& reply = created.response;
  if (reply.status < 200 || reply.status > 299) {
    reply.close();
    return Error("create room failed with status " + std::to_string(reply.status));
  }
  std::string body;
  Error readErr = reply.read_at_most(kRoomReplyLimit, body);
  reply.close();
  if (readErr) return Error("read room response: " + readErr.message());
  json::Value decoded;
  CreatedRoom createdRoom;
  Error decodeErr = userid::Decode(body, decoded);
  if (!decodeErr) decodeErr = json::from_value(decoded, createdRoom);
  if (decodeErr) return Error("decode room response: " + decodeErr.message());
  const std::string roomID(text::trim(createdRoom.Id));
  if (roomID.empty()) return Error("create room response did not include a room ID");
  // The ID fills one path segment of the notification: one that would
  // re-target it ("." or "..") is refused before anything is sent.
  url::SegmentResult segment = url::path_segment(roomID);
  if (segment.err) return Error("create room notification request: " + segment.err.message());

  json::Value group = json::Value::array();
  group.push_back(json::Value(request.FriendId));
  json::Value notice = json::Value::record();
  notice.set("group", std::move(group));
  notice.set("owner", std::to_string(owner));
  std::string noticeBody;
  if (Error err = json::encode(notice, noticeBody)) return Error("encode room notification: " + err.message());
  net::Request notify = jsonPost(trimmedBase(services().serviceBaseURL(rows::BaseURL::kBaseAPI)) + "/v1/events/" +
                                     segment.segment + "/notify",
                                 token, std::move(noticeBody));
  notify.headers.set("Accept-Language", "en");
  net::HttpResult notified = client->send(ctx, std::move(notify));
  if (notified.err) {
    if (notified.err.is(net::invalid_request_error())) {
      return Error("create room notification request: " + notified.err.message());
    }
    text::log_print("room notification failed: " + notified.err.message());
  } else {
    const int status = notified.response.status;
    notified.response.close();
    if (status < 200 || status > 299) text::log_print("room notification failed with status " + std::to_string(status));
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
  const std::vector<rows::ArgValue> args{std::string(targetUserID), webrtc::normalizeCallType(callType)};
  return runRow(services(), webrtc::CreateOTOCall, args);
}

namespace {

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
  bindRows(services(), bindings, webrtc::kBoundRows);
  registerAll("App", *this, kRoomOperations, bindings, webrtc::kRoomService.name);
  registerAll("App", *this, kCallOperations, bindings, webrtc::kCallService.name);
}

}  // namespace tv::app
