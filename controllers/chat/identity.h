#pragma once
// The direct-message wire records of the realtime socket and their JSON rules.
//
// Every record is read and written by its JSON keys. Reading follows the
// usual record rules: keys match without case (an exact match first), keys
// the record does not declare are ignored, null leaves a field as it is, and
// a member of the wrong kind leaves its field as it is and makes the read
// report an error (the other fields are still read). Account IDs ("quoted
// IDs" below) may arrive as numbers, as decimal texts or as "_str" twins that
// must agree; they are written as decimal texts. Numbers are read exactly,
// never through floating point.
//
// Lists are kept apart from their absence where the wire does: an optional
// list that is absent is written as null, an empty one as [].
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/encoding/times.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/userid/userid.h"

namespace tv::chat {

// One reaction on a message.
struct ReactionSummary {
  std::string ReactionKey;  // "reaction_key"
  std::int64_t Count = 0;   // "count"
  bool ReactedByMe = false;  // "reacted_by_me"
};

// An inline file of an outbound operation.
struct File {
  std::string FileName;      // "file_name"
  std::int64_t FileSize = 0;  // "file_size"
  std::string FileType;      // "file_type"
  std::string FileData;      // "file_data"
};

// A user reference of an outbound operation.
struct MiniUserResponse {
  std::uint64_t ID = 0;  // "id", quoted ID
  std::string VereVir;   // "verevir"
  std::string UserImage;  // "user_image"
  std::string FirstName;  // "first_name"
  std::string LastName;   // "last_name"
};

// A media item of a direct message.
struct ContactMedia {
  std::uint64_t Id = 0;  // "id"
  std::string UUID;      // "uuid"
  std::string Type;      // "type"
  std::string Name;      // "name"
  std::string Description;  // "description"
  std::string URL;       // "url"
  bool IsDeleted = false;  // "is_deleted"
  std::uint64_t CreatedByID = 0;  // "created_by_id", quoted ID
  encoding::Time DeletedAt = encoding::kZeroTime;  // "deleted_at"
  encoding::Time CreatedAt = encoding::kZeroTime;  // "created_at"
  encoding::Time UpdatedAt = encoding::kZeroTime;  // "updated_at"
};

// One direct message.
struct ContactMessage {
  std::uint64_t Id = 0;          // "id"
  std::int64_t CreatedById = 0;  // "created_by_id", quoted ID
  std::int64_t ContactId = 0;    // "contact_id"
  std::string Uuid;              // "uuid"
  std::string Content;           // "content"
  std::string ContentType;       // "content_type"
  bool IsDeleted = false;        // "is_deleted"
  std::int64_t Status = 0;       // "status"
  std::string ReplyToID;         // "reply_to_id"
  encoding::Time DeletedAt = encoding::kZeroTime;   // "deleted_at"
  encoding::Time ReceivedAt = encoding::kZeroTime;  // "received_at"
  std::optional<std::vector<ContactMedia>> Media;   // "media" (null when absent)
  std::vector<std::int64_t> AttachmentIDs;          // "attachment_ids", left out when empty
  std::vector<json::Value> Attachments;             // "attachments", left out when empty
  std::vector<std::string> DriveRefIDs;             // "drive_ref_ids", left out when empty
  std::vector<json::Value> DriveRefs;               // "drive_refs", left out when empty
  std::vector<ReactionSummary> Reactions;           // "reactions", left out when empty
  encoding::Time CreatedAt = encoding::kZeroTime;   // "created_at"
  encoding::Time UpdatedAt = encoding::kZeroTime;   // "updated_at"
};

// The inbound envelope of one realtime frame. Fields marked "left out" are not
// written when zero or empty.
struct ReceivedWSMessage {
  std::string Type;                                     // "type"
  std::optional<std::vector<ContactMessage>> Messages;  // "messages" (null when absent)
  ContactMessage Message;                               // "message"
  json::Value Data;                                     // "data": an object, or null when unset
  std::vector<std::string> Uuids;                       // "uuids", left out
  std::optional<std::vector<std::string>> Users;        // "users": account IDs as texts (null when absent)
  std::optional<std::map<std::string, std::int64_t>> Statuses;  // "statuses", left out when empty
  std::int64_t Status = 0;                              // "status"
  std::int64_t Preference = 0;                          // "preference", left out
  bool DNDSuppressMessageNotifications = false;         // "dnd_suppress_message_notifications", left out
  bool DNDSuppressCallRinging = false;                  // "dnd_suppress_call_ringing", left out
  std::string UpdatedAt;                                // "updated_at", left out
  std::int64_t From = 0;                                // "from", quoted ID
  std::string Err;                                      // "err"
  std::int64_t To = 0;                                  // "to", quoted ID
  std::int64_t UserId = 0;                              // "user_id", quoted ID
  std::int64_t TargetId = 0;                            // "target_id", quoted ID
  std::string Before;                                   // "before"
  std::string NextBefore;                               // "next_before"
  std::string RequestedBefore;                          // "requested_before"
  std::string EffectiveBefore;                          // "effective_before"
  std::string RequestID;                                // "request_id", left out
  std::string GeneratedAt;                              // "generated_at", left out
  std::string Action;                                   // "action", left out
  std::string Uuid;                                     // "uuid", left out
  std::string MessageID;                                // "message_id", left out
  std::string ReactionKey;                              // "reaction_key", left out
  std::string OldReactionKey;                           // "old_reaction_key", left out
  std::int64_t Delta = 0;                               // "delta", left out
  std::int64_t Count = 0;                               // "count", left out
  std::int64_t OldDelta = 0;                            // "old_delta", left out
  std::int64_t OldCount = 0;                            // "old_count", left out
  std::string Ts;                                       // "ts", left out
};

// Times as RFC 3339 texts with their offset; written with nanoseconds as
// needed ("0001-01-01T00:00:00Z" for the zero time).
struct TimeCodec {
  static bool read(const json::Value& v, encoding::Time& out, Error&);
  static json::Value write(const encoding::Time& t);
  static bool empty(const encoding::Time&) { return false; }
};

// "media": a list that fails to read still becomes a list, empty.
struct MediaListCodec {
  static bool read(const json::Value& v, std::optional<std::vector<ContactMedia>>& out, Error& nested);
  static json::Value write(const std::optional<std::vector<ContactMedia>>& m);
  static bool empty(const std::optional<std::vector<ContactMedia>>& m) { return !m; }
};

}  // namespace tv::chat

template <>
struct tv::json::record_traits<tv::chat::ReactionSummary> {
  using R = tv::chat::ReactionSummary;
  static constexpr auto fields = std::tuple{
      field("reaction_key", &R::ReactionKey),
      field("count", &R::Count),
      field("reacted_by_me", &R::ReactedByMe),
  };
};

template <>
struct tv::json::record_traits<tv::chat::File> {
  using R = tv::chat::File;
  static constexpr auto fields = std::tuple{
      field("file_name", &R::FileName),
      field("file_size", &R::FileSize),
      field("file_type", &R::FileType),
      field("file_data", &R::FileData),
  };
};

template <>
struct tv::json::record_traits<tv::chat::MiniUserResponse> {
  using R = tv::chat::MiniUserResponse;
  static constexpr auto fields = std::tuple{
      id_field("id", &R::ID, userid::ReadQuotedID),
      field("verevir", &R::VereVir),
      field("user_image", &R::UserImage),
      field("first_name", &R::FirstName),
      field("last_name", &R::LastName),
  };
};

template <>
struct tv::json::record_traits<tv::chat::ContactMedia> {
  using R = tv::chat::ContactMedia;
  using Time = tv::chat::TimeCodec;
  static constexpr std::string_view not_object = "direct-message record is not a JSON object";
  static constexpr auto fields = std::tuple{
      field("id", &R::Id),
      field("uuid", &R::UUID),
      field("type", &R::Type),
      field("name", &R::Name),
      field("description", &R::Description),
      field("url", &R::URL),
      field("is_deleted", &R::IsDeleted),
      id_field("created_by_id", &R::CreatedByID, userid::ReadQuotedID),
      field<Time>("deleted_at", &R::DeletedAt),
      field<Time>("created_at", &R::CreatedAt),
      field<Time>("updated_at", &R::UpdatedAt),
  };
};

template <>
struct tv::json::record_traits<tv::chat::ContactMessage> {
  using R = tv::chat::ContactMessage;
  using Time = tv::chat::TimeCodec;
  static constexpr std::string_view not_object = "direct-message record is not a JSON object";
  static constexpr auto fields = std::tuple{
      field("id", &R::Id),
      id_field("created_by_id", &R::CreatedById, userid::ReadQuotedID),
      field("contact_id", &R::ContactId),
      field("uuid", &R::Uuid),
      field("content", &R::Content),
      field("content_type", &R::ContentType),
      field("is_deleted", &R::IsDeleted),
      field("status", &R::Status),
      field("reply_to_id", &R::ReplyToID),
      field<Time>("deleted_at", &R::DeletedAt),
      field<Time>("received_at", &R::ReceivedAt),
      field<tv::chat::MediaListCodec>("media", &R::Media),
      field("attachment_ids", &R::AttachmentIDs, kOmitEmpty),
      field<ListCodec<Value, ObjectCodec>>("attachments", &R::Attachments, kOmitEmpty),
      field("drive_ref_ids", &R::DriveRefIDs, kOmitEmpty),
      field<ListCodec<Value, ObjectCodec>>("drive_refs", &R::DriveRefs, kOmitEmpty),
      field("reactions", &R::Reactions, kOmitEmpty),
      field<Time>("created_at", &R::CreatedAt),
      field<Time>("updated_at", &R::UpdatedAt),
  };
};

// Written by the table; read by DecodeReceivedWSMessage, whose IDs and
// lists need rewriting first.
template <>
struct tv::json::record_traits<tv::chat::ReceivedWSMessage> {
  using R = tv::chat::ReceivedWSMessage;
  static constexpr auto fields = std::tuple{
      field("type", &R::Type),
      field("messages", &R::Messages),
      field("message", &R::Message),
      field("data", &R::Data),
      field("uuids", &R::Uuids, kOmitEmpty),
      field("users", &R::Users),
      field("statuses", &R::Statuses, kOmitEmpty),
      field("status", &R::Status),
      field("preference", &R::Preference, kOmitEmpty),
      field("dnd_suppress_message_notifications", &R::DNDSuppressMessageNotifications, kOmitEmpty),
      field("dnd_suppress_call_ringing", &R::DNDSuppressCallRinging, kOmitEmpty),
      field("updated_at", &R::UpdatedAt, kOmitEmpty),
      id_field("from", &R::From, userid::ReadQuotedID),
      field("err", &R::Err),
      id_field("to", &R::To, userid::ReadQuotedID),
      id_field("user_id", &R::UserId, userid::ReadQuotedID),
      id_field("target_id", &R::TargetId, userid::ReadQuotedID),
      field("before", &R::Before),
      field("next_before", &R::NextBefore),
      field("requested_before", &R::RequestedBefore),
      field("effective_before", &R::EffectiveBefore),
      field("request_id", &R::RequestID, kOmitEmpty),
      field("generated_at", &R::GeneratedAt, kOmitEmpty),
      field("action", &R::Action, kOmitEmpty),
      field("uuid", &R::Uuid, kOmitEmpty),
      field("message_id", &R::MessageID, kOmitEmpty),
      field("reaction_key", &R::ReactionKey, kOmitEmpty),
      field("old_reaction_key", &R::OldReactionKey, kOmitEmpty),
      field("delta", &R::Delta, kOmitEmpty),
      field("count", &R::Count, kOmitEmpty),
      field("old_delta", &R::OldDelta, kOmitEmpty),
      field("old_count", &R::OldCount, kOmitEmpty),
      field("ts", &R::Ts, kOmitEmpty),
  };
};

namespace tv::chat {

// --- writing: each record as a JSON record (keys in field order) ---------
json::Value ToJSON(const ReactionSummary& r);
json::Value ToJSON(const File& f);
json::Value ToJSON(const MiniUserResponse& u);
json::Value ToJSON(const ContactMedia& m);
json::Value ToJSON(const ContactMessage& m);
json::Value ToJSON(const ReceivedWSMessage& m);

// --- reading --------------------------------------------------------------
// Decode* read one JSON text (null reads as the empty record), Read* one decoded
// value. An account ID that is not valid, or that disagrees with its "_str"
// twin, fails the whole record: `out` is then left empty. Other mismatches
// leave their field empty and are reported after the rest was read.
Error DecodeMiniUserResponse(std::string_view json_text, MiniUserResponse& out);
Error ReadContactMedia(const json::Value& v, ContactMedia& out);
Error DecodeContactMessage(std::string_view json_text, ContactMessage& out);
Error ReadContactMessage(const json::Value& v, ContactMessage& out);
// A list of messages: `out` receives every element that reads; the first
// error is reported. A value that is not a list (null included) gives none.
Error ReadContactMessages(const json::Value& v, std::vector<ContactMessage>& out);
// The whole text is one JSON value (a second value after it is refused); its
// "users" (or "users_str") become decimal texts; "from", "to", "user_id" and
// "target_id" are quoted IDs.
Error DecodeReceivedWSMessage(std::string_view json_text, ReceivedWSMessage& out);

}  // namespace tv::chat
