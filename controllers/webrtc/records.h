#pragma once
// The records the room service and the chat service's call interface
// exchange with the program: meeting rooms, TURN and STUN credentials and
// one-to-one calls, with the request bodies that go with them.
//
// Replies are read strictly: numbers exactly, a member of the wrong JSON kind
// fails the whole reply, undeclared keys are ignored, a missing key leaves the
// zero value. An account ID (the room's owner, a call's two parties) may come
// as a number, a quoted number or its "_str" twin; twins that disagree or an
// ID that breaks the account-ID rules fail the whole record. Every key is
// always written, in the order declared here. Request bodies carry account
// IDs as JSON numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/record.h"
#include "internal/userid/userid.h"

namespace tv::webrtc {

// The body of creating a room from its bound operation.
struct RoomCreateRequest {
  bool CodeRequired = false;
  bool InvitationRequired = false;
  std::string Title;
  bool WaitingRoomRequired = false;
  std::int64_t PeersLimit = 0;
};

// One room as the room service returns it.
struct RoomCreateResponse {
  std::string Code;
  bool CodeRequired = false;
  std::string CreatedAt;
  std::string Id;
  bool InvitationRequired = false;
  std::int64_t RoomOwner = 0;
  std::string Title;
  bool WaitingRoomRequired = false;
  std::int64_t MaxPeers = 0;
  std::string Details;
  std::int64_t LivePeers = 0;
};

// The body of the room of a meeting with a friend, made in one call with
// the friend's notification.
struct MeetingRoomRequest {
  std::string Title;
  bool CodeRequired = false;
  bool InvitationRequired = false;
  std::int64_t PeersLimit = 0;
};

// The reply to that room: only its ID is of interest.
struct MeetingRoomReply {
  std::string Id;
};

// The body of the credential call of a room.
struct RoomCredRequest {
  std::string RoomId;
};

// TURN and STUN credentials of a room or a call. The password is a secret:
// it reaches the page and nothing else.
struct RoomCredResponse {
  std::string Password;
  std::string StunUrl;
  std::string TurnUrl;
  std::optional<std::vector<std::string>> TurnUrls;  // none (null) when the reply has none
  std::string Type;
  std::string User;
};

// The body of starting a call.
struct OTOCallCreateRequest {
  std::int64_t TargetUserID = 0;
  std::string CallType;
};

// One call as the chat service returns it.
struct OTOCallCreateResponse {
  std::string CallID;
  std::uint64_t CallerID = 0;
  std::uint64_t TargetUserID = 0;
  std::string CallType;
  std::string Status;
  std::string CreatedAt;
  std::string Details;
};

// The body of ending a call.
struct OTOCallEndRequest {
  std::string Reason;
};

// The body of marking call notifications read: 0 as the peer marks those of
// every peer.
struct CallNotificationsReadRequest {
  std::int64_t PeerUserID = 0;
  std::int64_t ReadThrough = 0;
};

}  // namespace tv::webrtc

template <>
struct tv::json::record_traits<tv::webrtc::RoomCreateRequest> {
  using R = tv::webrtc::RoomCreateRequest;
  static constexpr auto fields = std::tuple{
      field("code_required", &R::CodeRequired),
      field("invitation_required", &R::InvitationRequired),
      field("title", &R::Title),
      field("waiting_room_required", &R::WaitingRoomRequired),
      field("peers_limit", &R::PeersLimit),
  };
};

template <>
struct tv::json::record_traits<tv::webrtc::RoomCreateResponse> {
  using R = tv::webrtc::RoomCreateResponse;
  static constexpr auto fields = std::tuple{
      field("code", &R::Code),
      field("code_required", &R::CodeRequired),
      field("created_at", &R::CreatedAt),
      field("id", &R::Id),
      field("invitation_required", &R::InvitationRequired),
      id_field("room_owner", &R::RoomOwner, userid::ReadQuotedID),
      field("title", &R::Title),
      field("waiting_room_required", &R::WaitingRoomRequired),
      field("max_peers", &R::MaxPeers),
      field("details", &R::Details),
      field("live_peers", &R::LivePeers),
  };
};

template <>
struct tv::json::record_traits<tv::webrtc::RoomCredRequest> {
  using R = tv::webrtc::RoomCredRequest;
  static constexpr auto fields = std::tuple{field("room_id", &R::RoomId)};
};

template <>
struct tv::json::record_traits<tv::webrtc::RoomCredResponse> {
  using R = tv::webrtc::RoomCredResponse;
  static constexpr auto fields = std::tuple{
      field("password", &R::Password), field("stun_url", &R::StunUrl), field("turn_url", &R::TurnUrl),
      field("turn_urls", &R::TurnUrls), field("type", &R::Type),        field("user", &R::User),
  };
};

template <>
struct tv::json::record_traits<tv::webrtc::OTOCallCreateRequest> {
  using R = tv::webrtc::OTOCallCreateRequest;
  static constexpr auto fields = std::tuple{
      field("target_user_id", &R::TargetUserID),
      field("call_type", &R::CallType),
  };
};

template <>
struct tv::json::record_traits<tv::webrtc::OTOCallCreateResponse> {
  using R = tv::webrtc::OTOCallCreateResponse;
  static constexpr auto fields = std::tuple{
      field("call_id", &R::CallID),
      id_field("caller_id", &R::CallerID, userid::ReadQuotedID),
      id_field("target_user_id", &R::TargetUserID, userid::ReadQuotedID),
      field("call_type", &R::CallType),
      field("status", &R::Status),
      field("created_at", &R::CreatedAt),
      field("details", &R::Details),
  };
};

template <>
struct tv::json::record_traits<tv::webrtc::MeetingRoomRequest> {
  using R = tv::webrtc::MeetingRoomRequest;
  static constexpr auto fields = std::tuple{
      field("title", &R::Title),
      field("code_required", &R::CodeRequired),
      field("invitation_required", &R::InvitationRequired),
      field("peers_limit", &R::PeersLimit),
  };
};

template <>
struct tv::json::record_traits<tv::webrtc::MeetingRoomReply> {
  using R = tv::webrtc::MeetingRoomReply;
  static constexpr auto fields = std::tuple{field("id", &R::Id)};
};

template <>
struct tv::json::record_traits<tv::webrtc::OTOCallEndRequest> {
  using R = tv::webrtc::OTOCallEndRequest;
  static constexpr auto fields = std::tuple{field("reason", &R::Reason)};
};

template <>
struct tv::json::record_traits<tv::webrtc::CallNotificationsReadRequest> {
  using R = tv::webrtc::CallNotificationsReadRequest;
  static constexpr auto fields = std::tuple{
      field("peer_user_id", &R::PeerUserID),
      field("read_through", &R::ReadThrough),
  };
};
