#pragma once
// Meeting rooms, their TURN credentials and one-to-one calls for the page,
// whose media runs in the page itself. The room and call reads, starting and
// ending, and the call credentials are rows (controllers/webrtc/) bound as
// they are; what needs a step of its own is written here. The area keeps no
// state: every call reaches the services through the area services' context,
// shared API client, base URLs, token and signed-in user.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/rows/service.h"
#include "internal/core/or_error.h"
#include "internal/json/record.h"
#include "platform/bindings.h"

namespace tv::app {

// The page's request to meet a friend. `SelfId` is not read: the owner is
// always the session's signed-in user.
struct CreateRoomRequest {
  std::int64_t PeersLimit = 0;
  std::string FriendId;
  std::string SelfId;
};

class CallsArea final : public Area {
 public:
  explicit CallsArea(const AreaServices& services) : Area(services) {}

  std::string_view name() const override { return "calls"; }
  void addOperations(platform::Bindings& bindings) override;

  // The room's credentials from the video-call URL, or, after any failure
  // there, from the room URL, whose answer is then the result.
  rows::Outcome GetRoomTurnCred(std::string_view roomUUID);
  // A room titled for a meeting with the friend, who is then notified; the
  // room's ID. A failed notification is only logged.
  OrError<std::string> CreateRoom(const CreateRoomRequest& request);
  // An empty peer marks the notifications of every peer.
  rows::Outcome MarkOTOCallNotificationsRead(std::string_view peerUserID, std::int64_t readThrough);
  // "video" in any case and between blanks starts a video call, anything
  // else an audio call.
  rows::Outcome CreateOTOCall(std::string_view targetUserID, std::string_view callType);
};

}  // namespace tv::app

template <>
struct tv::json::record_traits<tv::app::CreateRoomRequest> {
  using R = tv::app::CreateRoomRequest;
  static constexpr auto fields = std::tuple{
      field("peersLimit", &R::PeersLimit),
      field("friendId", &R::FriendId),
      field("selfId", &R::SelfId),
  };
};
