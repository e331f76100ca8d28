#pragma once
// What the meeting chat socket carries: the user's outgoing chat message as
// the page hands it over, the socket's address and its first frame.
//
// The program never looks inside a message's content or media; it only fills
// the two members the page may leave empty and writes the record in field
// order.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/core/clock.h"
#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"

namespace tv::meeting_chat {

// One attached file: the page sends a data URL.
struct Media {
  std::string URL;
  std::string Type;
  std::string Name;
};

struct SendMessage {
  std::string Type;
  std::string Content;
  std::string ContentType;
  std::string UUID;
  std::string CreatedAt;
  std::vector<tv::meeting_chat::Media> Media;  // qualified: the member takes the type's name
};

// "type" "message" when empty; "uuid" the decimal number of nanoseconds from
// 1970-01-01 00:00 UTC to `now` when empty.
void fill_defaults(SendMessage& message, WallTime now);

// The socket of a meeting's chat on the room service: the base URL without
// trailing "/" and with "https://" made "wss://", then "/room/", the meeting
// ID as one path segment and "/chat/ws", with the client's identity
// parameters. A meeting ID that cannot be one segment ("", ".", "..") is the
// error, with nothing built.
struct SocketURLResult {
  std::string url;
  Error err;
};
SocketURLResult socket_url(std::string_view roomServiceBase, std::string_view meetingID);

// The first frame after every dial: {"token": "Bearer <token>", "type": "auth"}.
json::Value auth_frame(std::string_view token);

}  // namespace tv::meeting_chat

template <>
struct tv::json::record_traits<tv::meeting_chat::Media> {
  using R = tv::meeting_chat::Media;
  static constexpr auto fields = std::tuple{
      field("url", &R::URL),
      field("type", &R::Type),
      field("name", &R::Name, kOmitEmpty),
  };
};

template <>
struct tv::json::record_traits<tv::meeting_chat::SendMessage> {
  using R = tv::meeting_chat::SendMessage;
  static constexpr std::string_view not_object = "meeting chat message must be a JSON object";
  static constexpr auto fields = std::tuple{
      field("type", &R::Type),
      field("content", &R::Content),
      field("content_type", &R::ContentType, kOmitEmpty),
      field("uuid", &R::UUID),
      field("created_at", &R::CreatedAt, kOmitEmpty),
      field("media", &R::Media, kOmitEmpty),
  };
};
