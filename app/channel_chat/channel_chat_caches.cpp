// The channel chat caches: the last unread-count frame and the pinned-message
// page cursors, each with its own lock (never two at once), plus the
// normalisers that shape what they hold. Every read hands out a copy and
// every write stores one, so callers change what they hold without a lock.
// The guild voice snapshots live in guild_voice_snapshot.cpp.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/log_line.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {


const json::Value& emptyObject() {
  static const json::Value kEmpty = json::Value::object();
  return kEmpty;
}

const json::Value& asObject(const json::Value* v) {
  return (v != nullptr && v->is_object()) ? *v : emptyObject();
}

json::Value listOf(std::span<const json::Value> items) {
  json::Value list = json::Value::array();
  list.reserve(items.size());
  for (const json::Value& v : items) list.push_back(v);
  return list;
}

}  // namespace

std::string channelPinKey(std::string_view guildID, std::string_view channelID) {
  std::string key(text::trim(guildID));
  key += ':';
  key += text::trim(channelID);
  return key;
}

// --- unread cache -------------------------------------------------------------

std::pair<json::Value, json::Value> normalizeChannelUnreadData(const json::Value* value) {
  std::span<const json::Value> items;
  if (value != nullptr && value->is_object()) {
    items = toAnySlice(value->get("channels"));
  } else {
    items = toAnySlice(value);
  }
  json::Value list = listOf(items);
  json::Value wrapped = json::Value::object({{"channels", list}});
  return {std::move(wrapped), std::move(list)};
}

void ChannelChat::setChannelUnreadCache(const json::Value& frame) {
  json::Value copy = deepCopyMap(&frame);
  std::unique_lock lock(unreadMu_);
  unreadCache_ = std::move(copy);
}

json::Value ChannelChat::getChannelUnreadCache() const {
  std::shared_lock lock(unreadMu_);
  return unreadCache_;
}

void ChannelChat::emitChannelUnreadCache(std::string_view) {
  json::Value cached = getChannelUnreadCache();
  if (cached.is_null()) return;
  const json::Value* type = cached.get("type");
  std::string upper;
  if (type != nullptr) {
    if (auto s = type->as_string()) upper = text::to_upper(text::trim(*s));
  }
  const char* name = upper == "CHANNEL_NOTIFICATION_SNAPSHOT" ? "channel_chat_notification_snapshot"
                                                             : "channel_chat_unread_counts";
  services().emitter.emit(name, cached);
}

// --- pinned messages ------------------------------------------------------------

json::Value normalizeChannelPinSnapshot(const json::Value* value) {
  const json::Value& P = asObject(value);
  std::string messageID = firstNonEmptyString({P.get("message_id"), P.get("id"), P.get("uuid")});
  if (messageID.empty()) return json::Value::object();
  auto raw = [&P](std::string_view key) {
    const json::Value* v = P.get(key);
    return v != nullptr ? *v : json::Value();
  };
  std::string contentType = firstNonEmptyString({P.get("content_type")});
  return json::Value::object({
      {"message_id", messageID},
      {"bucket", raw("bucket")},
      {"pinned_by", accountReference(P, {"pinned_by"})},
      {"pinned_at", firstNonEmptyString({P.get("pinned_at")})},
      {"pinned_reason", firstNonEmptyString({P.get("pinned_reason"), P.get("reason")})},
      {"snapshot_updated_at", firstNonEmptyString({P.get("snapshot_updated_at"), P.get("updated_at")})},
      {"author_id", accountReference(P, {"author_id", "created_by_id", "actor_id", "user_id"})},
      {"content", firstNonEmptyString({P.get("content")})},
      {"content_type", contentType.empty() ? std::string("text") : contentType},
      {"preview", firstNonEmptyString({P.get("preview")})},
      {"created_at", firstNonEmptyString({P.get("created_at"), P.get("ts")})},
      {"edited_at", raw("edited_at")},
      {"attachment_ids", raw("attachment_ids")},
      {"attachments", raw("attachments")},
      {"reply_to_id", firstNonEmptyString({P.get("reply_to_id")})},
  });
}

json::Value normalizeChannelPinList(const json::Value* value) {
  json::Value list = json::Value::array();
  if (value == nullptr || !value->is_array()) return list;
  for (const json::Value& item : value->items()) {
    json::Value snapshot = normalizeChannelPinSnapshot(&item);
    if (!snapshot.empty()) list.push_back(std::move(snapshot));
  }
  return list;
}

void ChannelChat::resetChannelPinCursor(std::string_view guildID, std::string_view channelID) {
  std::lock_guard lock(pinsMu_);
  pinCursors_[channelPinKey(guildID, channelID)] = channelPinCursor{};
}

channelPinCursor ChannelChat::getChannelPinCursor(std::string_view guildID, std::string_view channelID) const {
  std::lock_guard lock(pinsMu_);
  auto it = pinCursors_.find(channelPinKey(guildID, channelID));
  return it == pinCursors_.end() ? channelPinCursor{} : it->second;
}

void ChannelChat::updateChannelPinCursor(std::string_view guildID, std::string_view channelID, std::string beforePinnedAt,
                                 std::string beforeMessageID, bool hasMore, std::string mode) {
  channelPinCursor cursor{std::move(beforePinnedAt), std::move(beforeMessageID), hasMore, std::move(mode)};
  std::lock_guard lock(pinsMu_);
  pinCursors_[channelPinKey(guildID, channelID)] = std::move(cursor);
}

}  // namespace tv::app
