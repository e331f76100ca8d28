#include "controllers/chat/online_ws_message.h"

#include <optional>
#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/json/write.h"

namespace tv::chat {

namespace {

const Error& wrongKind() {
  static const Error err("invalid direct-message operation");
  return err;
}

bool userEmpty(const MiniUserResponse& u) {
  return u.ID == 0 && u.VereVir.empty() && u.UserImage.empty() && u.FirstName.empty() && u.LastName.empty();
}

template <class T>
json::Value listOf(const std::vector<T>& items) {
  json::Value out = json::Value::array();
  for (const T& i : items) out.push_back(json::Value(i));
  return out;
}

// Record-style readers: absent or null leave the field; another kind fails.
bool readText(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.get_fold(key);
  if (v == nullptr || v->is_null()) return true;
  auto s = v->as_string();
  if (!s) return false;
  out = std::string(*s);
  return true;
}

bool readInt(const json::Value& obj, std::string_view key, std::int64_t& out) {
  const json::Value* v = obj.get_fold(key);
  if (v == nullptr || v->is_null()) return true;
  auto n = v->as_int64();
  if (!n) return false;
  out = *n;
  return true;
}

bool readTexts(const json::Value& obj, std::string_view key, std::vector<std::string>& out) {
  const json::Value* v = obj.get_fold(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> items;
  for (const json::Value& e : v->items()) {
    auto s = e.as_string();
    if (!s) return false;
    items.emplace_back(*s);
  }
  out = std::move(items);
  return true;
}

bool readInts(const json::Value& obj, std::string_view key, std::vector<std::int64_t>& out) {
  const json::Value* v = obj.get_fold(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_array()) return false;
  std::vector<std::int64_t> items;
  for (const json::Value& e : v->items()) {
    auto n = e.as_int64();
    if (!n) return false;
    items.push_back(*n);
  }
  out = std::move(items);
  return true;
}

}  // namespace

json::Value ToJSON(const OnlineWsMessage& m) {
  json::Value out = json::Value::record();
  out.set("type", m.Type);
  if (!m.RequestID.empty()) out.set("request_id", m.RequestID);
  if (!m.Query.empty()) out.set("query", m.Query);
  if (!m.Cursor.empty()) out.set("cursor", m.Cursor);
  if (!m.Direction.empty()) out.set("direction", m.Direction);
  if (m.TargetID != 0) out.set("target_id", std::to_string(m.TargetID));
  if (!userEmpty(m.User)) out.set("user", ToJSON(m.User));
  out.set("reply_to_id", m.ReplyToID);
  out.set("content", m.Content);
  out.set("content_type", m.ContentType);
  out.set("uuid", m.Uuid);
  if (!m.Uuids.empty()) out.set("uuids", listOf(m.Uuids));
  if (m.UserId != 0) out.set("user_id", std::to_string(m.UserId));
  out.set("file", ToJSON(m.FileValue));
  if (!m.AttachmentIDs.empty()) out.set("attachment_ids", listOf(m.AttachmentIDs));
  if (!m.DriveRefIDs.empty()) out.set("drive_ref_ids", listOf(m.DriveRefIDs));
  if (!m.MessageID.empty()) out.set("message_id", m.MessageID);
  if (!m.Reaction.empty()) out.set("reaction", m.Reaction);
  if (!m.OldReaction.empty()) out.set("old_reaction", m.OldReaction);
  if (m.OptionID != 0) out.set("option_id", m.OptionID);
  if (m.Poll.is_object() && !m.Poll.empty()) out.set("poll", m.Poll);
  if (m.Limit != 0) out.set("limit", m.Limit);
  out.set("before", m.Before);
  return out;
}

Error ReadOnlineWsMessage(std::string_view json_text, OnlineWsMessage& out) {
  out = OnlineWsMessage{};
  json::Value doc;
  if (Error err = identity::QuotedFields(json_text, doc, {"target_id", "user_id"})) return err;
  if (doc.is_null()) return {};
  if (!doc.is_object()) return wrongKind();
  OnlineWsMessage m;
  std::int64_t userID = 0;
  bool ok = readText(doc, "type", m.Type) && readText(doc, "request_id", m.RequestID) &&
            readText(doc, "query", m.Query) && readText(doc, "cursor", m.Cursor) &&
            readText(doc, "direction", m.Direction) && readInt(doc, "target_id", m.TargetID) &&
            readText(doc, "reply_to_id", m.ReplyToID) && readText(doc, "content", m.Content) &&
            readText(doc, "content_type", m.ContentType) && readText(doc, "uuid", m.Uuid) &&
            readTexts(doc, "uuids", m.Uuids) && readInt(doc, "user_id", userID) &&
            readInts(doc, "attachment_ids", m.AttachmentIDs) && readTexts(doc, "drive_ref_ids", m.DriveRefIDs) &&
            readText(doc, "message_id", m.MessageID) && readText(doc, "reaction", m.Reaction) &&
            readText(doc, "old_reaction", m.OldReaction) && readInt(doc, "option_id", m.OptionID) &&
            readInt(doc, "limit", m.Limit) && readText(doc, "before", m.Before);
  if (!ok || userID < 0) return wrongKind();
  m.UserId = static_cast<std::uint64_t>(userID);
  if (const json::Value* user = doc.get_fold("user"); user != nullptr && !user->is_null()) {
    if (!user->is_object()) return wrongKind();
    if (Error err = DecodeMiniUserResponse(json::to_json(*user).value_or("null"), m.User)) return err;
  }
  if (const json::Value* file = doc.get_fold("file"); file != nullptr && !file->is_null()) {
    if (!file->is_object()) return wrongKind();
    if (!readText(*file, "file_name", m.FileValue.FileName) || !readInt(*file, "file_size", m.FileValue.FileSize) ||
        !readText(*file, "file_type", m.FileValue.FileType) || !readText(*file, "file_data", m.FileValue.FileData)) {
      return wrongKind();
    }
  }
  if (const json::Value* poll = doc.get_fold("poll"); poll != nullptr && !poll->is_null()) {
    if (!poll->is_object()) return wrongKind();
    m.Poll = *poll;
  }
  out = std::move(m);
  return {};
}

}  // namespace tv::chat
