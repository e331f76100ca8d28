// The channel chat caches: the last unread-count frame, the pinned-message
// page cursors and the guild voice snapshot, each with its own lock (never
// two at once), plus the normalisers that shape what they hold. Every read
// hands out a copy and every write stores one, so callers change what they
// hold without a lock.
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

json::Value freshGuildVoiceState(std::string_view guildID) {
  return json::Value::object({{"guild_id", guildID}, {"joined", false}, {"channels", json::Value::object()}});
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

// --- guild voice snapshot -----------------------------------------------------

json::Value normalizeVoiceMembersPayload(const json::Value* value) {
  enum Key : std::size_t { kUserID, kJoinedAt, kConnectionCount, kRTCID, kKeys };
  static const PayloadShape<kKeys> kMember({"user_id", "joined_at", "connection_count", "rtc_id"});
  json::Value members = json::Value::array();
  const std::span<const json::Value> items = toAnySlice(value);
  members.reserve(items.size());
  for (const json::Value& item : items) {
    const json::Value& m = asObject(&item);
    const std::int64_t userID = accountReference(m, {"user_id"});
    if (userID <= 0) continue;
    std::int64_t count = safeInteger(m.get("connection_count"));
    if (count < 1) count = 1;
    json::Value& entry = members.push_back(kMember.make());
    kMember.at(entry, kUserID) = userID;
    kMember.at(entry, kJoinedAt) = firstText({m.get("joined_at"), m.get("ts")});
    kMember.at(entry, kConnectionCount) = count;
    kMember.at(entry, kRTCID) = firstText({m.get("rtc_id")});
  }
  return members;
}

json::Value normalizeVoiceChannelPayload(const json::Value* value, std::string_view channelID,
                                         const json::Value* channelIDValue) {
  enum Key : std::size_t { kChannelID, kChannelIDStr, kName, kRTCID, kMembers, kKeys };
  static const PayloadShape<kKeys> kChannel({"channel_id", "channel_id_str", "name", "rtc_id", "members"});
  const json::Value& D = asObject(value);
  json::Value idText = channelIDText(D.get("channel_id_str"));
  if (textOf(idText).empty()) idText = channelIDText(D.get("channel_id"));
  if (textOf(idText).empty()) idText = json::Value(text::trim(channelID));
  if (textOf(idText).empty()) idText = channelIDText(channelIDValue);
  if (textOf(idText).empty()) return json::Value::object();
  std::int64_t id = safeInteger(D.get("channel_id"));
  if (id <= 0) id = safeInteger(channelIDValue);
  if (id < 0) id = 0;
  json::Value entry = kChannel.make();
  kChannel.at(entry, kChannelID) = id;
  kChannel.at(entry, kChannelIDStr) = std::move(idText);
  kChannel.at(entry, kName) = firstText({D.get("name"), D.get("channel_name")});
  kChannel.at(entry, kRTCID) = firstText({D.get("rtc_id")});
  kChannel.at(entry, kMembers) = normalizeVoiceMembersPayload(D.get("members"));
  return entry;
}

json::Value normalizeVoiceChannelsIndex(const json::Value* value) {
  json::Value index = json::Value::object();
  for (const json::Value& item : toAnySlice(value)) {
    json::Value entry = normalizeVoiceChannelPayload(&item, "", nullptr);
    const json::Value* key = entry.get("channel_id_str");
    if (key == nullptr) continue;
    auto text = key->as_string();
    if (!text || text->empty()) continue;
    std::string k(*text);
    index.set(k, std::move(entry));
  }
  return index;
}

void ChannelChat::setGuildVoiceState(std::string_view guildID, const std::function<json::Value(json::Value)>& update) {
  if (guildID.empty()) return;
  std::unique_lock lock(guildVoiceMu_);
  auto it = guildVoice_.find(guildID);
  if (it == guildVoice_.end()) it = guildVoice_.emplace(std::string(guildID), nullptr).first;
  std::shared_ptr<GuildVoiceSnapshot>& stored = it->second;
  // A snapshot no emission is reading is replaced below in every case, so
  // it is taken out rather than copied; one still being read is copied and
  // left as it is.
  const bool inPlace = stored != nullptr && stored->lent.load(std::memory_order_acquire) == 0;
  json::Value current;
  if (inPlace) {
    current = std::move(stored->value);
  } else if (stored != nullptr) {
    current = stored->value;
  }
  if (!current.is_object() || current.empty()) current = freshGuildVoiceState(guildID);
  json::Value next = update ? update(std::move(current)) : std::move(current);
  if (!next.is_object() || next.empty()) next = freshGuildVoiceState(guildID);
  next.set("guild_id", guildID);
  const json::Value* channels = next.get("channels");
  if (channels == nullptr || !channels->is_object()) next.set("channels", json::Value::object());
  if (!inPlace) stored = std::make_shared<GuildVoiceSnapshot>();
  stored->value = std::move(next);
}

json::Value ChannelChat::getGuildVoiceState(std::string_view guildID) const {
  if (guildID.empty()) return json::Value::object();
  std::shared_lock lock(guildVoiceMu_);
  auto it = guildVoice_.find(guildID);
  if (it == guildVoice_.end() || it->second == nullptr) return json::Value::object();
  return it->second->value;
}

void ChannelChat::emitGuildVoiceState(std::string_view guildID, std::string_view source) {
  if (guildID.empty()) return;
  std::shared_ptr<GuildVoiceSnapshot> snapshot;
  {
    std::shared_lock lock(guildVoiceMu_);
    auto it = guildVoice_.find(guildID);
    if (it == guildVoice_.end() || it->second == nullptr) return;
    snapshot = it->second;
    snapshot->lent.fetch_add(1, std::memory_order_relaxed);
  }
  struct GiveBack {
    GuildVoiceSnapshot& s;
    ~GiveBack() { s.lent.fetch_sub(1, std::memory_order_release); }
  } giveBack{*snapshot};
  const json::Value& value = snapshot->value;
  if (value.empty()) return;
  const json::Value* channels = value.get("channels");
  const std::size_t count = (channels != nullptr && channels->is_object()) ? channels->size() : 0;
  text::log_line("[voice-ws] emit guild voice snapshot source=%s guild_id=%s channels=%d joined=%v", source,
                   guildID, count, json::go_text(value.get("joined")));
  services().emitter.emit("channel_chat_guild_voice_state", value);
}

void ChannelChat::clearAllGuildVoiceState(std::string_view reason) {
  std::size_t guilds = 0;
  {
    std::unique_lock lock(guildVoiceMu_);
    guilds = guildVoice_.size();
    guildVoice_.clear();
  }
  text::log_printf("[voice-ws] cleared guild voice cache reason=%s guilds=%d", reason, guilds);
}

std::size_t ChannelChat::guildVoiceStateCount() const {
  std::shared_lock lock(guildVoiceMu_);
  return guildVoice_.size();
}

}  // namespace tv::app
