#pragma once
// The outbound direct-message operation of the realtime socket, as the
// front end passes it and as it is written on the socket.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/chat/identity.h"
#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::chat {

struct OnlineWsMessage {
  std::string Type;                         // "type"
  std::string RequestID;                    // "request_id", left out when empty
  std::string Query;                        // "query", left out when empty
  std::string Cursor;                       // "cursor", left out when empty
  std::string Direction;                    // "direction", left out when empty
  std::int64_t TargetID = 0;                // "target_id", decimal text, left out when 0
  MiniUserResponse User;                    // "user", left out when all its fields are empty
  std::string ReplyToID;                    // "reply_to_id"
  std::string Content;                      // "content"
  std::string ContentType;                  // "content_type"
  std::string Uuid;                         // "uuid"
  std::vector<std::string> Uuids;           // "uuids", left out when empty
  std::uint64_t UserId = 0;                 // "user_id", decimal text, left out when 0
  File FileValue;                           // "file" (all four keys)
  std::vector<std::int64_t> AttachmentIDs;  // "attachment_ids", left out when empty
  std::vector<std::string> DriveRefIDs;     // "drive_ref_ids", left out when empty
  std::string MessageID;                    // "message_id", left out when empty
  std::string Reaction;                     // "reaction", left out when empty
  std::string OldReaction;                  // "old_reaction", left out when empty
  std::int64_t OptionID = 0;                // "option_id", left out when 0
  json::Value Poll;                         // "poll", left out when empty (null or {})
  std::int64_t Limit = 0;                   // "limit", left out when 0
  std::string Before;                       // "before"
};

// The record as one JSON object, keys in field order.
json::Value ToJSON(const OnlineWsMessage& m);

// Reads the front end's JSON text. "target_id", "user_id" and the user's
// "id" may be numbers, decimal texts or "_str" twins that must agree; an
// invalid or conflicting account ID, a member of the wrong kind or a text
// that is not one JSON object (null reads as the empty record) fails the
// read, and `out` is then left empty.
Error ReadOnlineWsMessage(std::string_view json_text, OnlineWsMessage& out);

}  // namespace tv::chat
