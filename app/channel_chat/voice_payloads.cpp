// The voice channel shapes the guild voice snapshot holds: one channel's
// entry (its ID, name, room and members) read out of whatever a voice frame
// or a channel list carries. They keep no state and may run on any thread.
//
// Each object read is walked once for the members it is read for, instead of
// being searched once per key: the first member of a key counts, as a
// lookup finds it.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/channel_chat/voice_text.h"
#include "app/shared/app_identity.h"
#include "app/shared/first_member.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// A text or a number as received, written as a whole number in its plain
// form (1 to 18 digits, the first not 0): the form the service sends IDs and
// counts in. Its value, read without the general readers; -1 for any other
// value, which the general readers then take.
std::int64_t plainWholeNumber(const json::Value* v) {
  if (v == nullptr) return -1;
  const std::optional<std::string_view> text = v->is_literal() ? v->literal() : v->as_string();
  if (!text || text->empty() || text->size() > 18 || text->front() == '0') return -1;
  const char* p = text->data();
  const std::size_t size = text->size();
  std::uint64_t n = 0;
  std::size_t i = 0;
  // Eight digits at a time: each byte must be 0x3_ with a low half below
  // ten; the eight are then combined pairwise.
  for (; i + 8 <= size; i += 8) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    if ((x & (kOnes * 0xF0)) != kOnes * 0x30 || ((x + kOnes * 0x06) & (kOnes * 0xF0)) != kOnes * 0x30) return -1;
    x -= kOnes * 0x30;
    x = (x * 10) + (x >> 8);
    x = (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    n = n * 100000000 + x;
  }
  for (; i < size; ++i) {
    const char c = p[i];
    if (c < '0' || c > '9') return -1;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::int64_t>(n);
}

// safeInteger, its plain form read first (and nothing read of a null).
std::int64_t integerOf(const json::Value* v) {
  if (v == nullptr || v->is_null()) return 0;
  const std::int64_t n = plainWholeNumber(v);
  return n >= 0 ? n : safeInteger(v);
}

// accountReferenceOf, a plain ID without its twin read first.
std::int64_t accountIDOf(const json::Value* plain, const json::Value* twin) {
  if (twin == nullptr) {
    if (const std::int64_t n = plainWholeNumber(plain); n >= 0) return n;
  }
  return accountReferenceOf(plain, twin);
}

// Whether `k` is the key `want`, compared in place (the length is known
// here, so no comparison routine is called).
template <std::size_t N>
bool isKey(std::string_view k, const char (&want)[N]) {
  return k.size() == N - 1 && std::memcmp(k.data(), want, N - 1) == 0;
}

// The member at `i` of an object known to have more than `i`.
json::Value& valueAt(json::Value& object, std::size_t i) { return object.members()[i].value; }

// --- one member ------------------------------------------------------------------

// An entry's keys in the order a map keeps them (byte order), which is the
// order of their places.
enum MemberKey : std::size_t { kConnectionCount, kJoinedAt, kMemberRTCID, kUserID, kMemberKeys };

const PayloadShape<kMemberKeys>& memberShape() {
  static const PayloadShape<kMemberKeys> shape({"connection_count", "joined_at", "rtc_id", "user_id"});
  return shape;
}

// PayloadShape::fits of memberShape, its keys compared in place.
bool fitsMember(const json::Value& entry) {
  if (!entry.is_map() || entry.size() != kMemberKeys) return false;
  const auto m = entry.members();
  return isKey(m[kConnectionCount].key(), "connection_count") && isKey(m[kJoinedAt].key(), "joined_at") &&
         isKey(m[kMemberRTCID].key(), "rtc_id") && isKey(m[kUserID].key(), "user_id");
}

struct MemberFields {
  const json::Value* userID = nullptr;
  const json::Value* userIDText = nullptr;  // "user_id_str"
  const json::Value* joinedAt = nullptr;
  const json::Value* ts = nullptr;
  const json::Value* count = nullptr;
  const json::Value* rtcID = nullptr;
};

MemberFields readMember(const json::Value& m) {
  MemberFields f;
  if (fitsMember(m)) {
    // A member in the entry's own shape, as the service sends them: its
    // keys are in their places, without a walk that tells them apart.
    const auto e = m.members();
    f.count = &e[kConnectionCount].value;
    f.joinedAt = &e[kJoinedAt].value;
    f.rtcID = &e[kMemberRTCID].value;
    f.userID = &e[kUserID].value;
    return f;
  }
  for (const json::Member& e : m.members()) {
    const std::string_view k = e.key();
    switch (k.size()) {
      case 2:
        if (k == "ts") keepFirst(f.ts, e.value);
        break;
      case 6:
        if (k == "rtc_id") keepFirst(f.rtcID, e.value);
        break;
      case 7:
        if (k == "user_id") keepFirst(f.userID, e.value);
        break;
      case 9:
        if (k == "joined_at") keepFirst(f.joinedAt, e.value);
        break;
      case 11:
        if (k == "user_id_str") keepFirst(f.userIDText, e.value);
        break;
      case 16:
        if (k == "connection_count") keepFirst(f.count, e.value);
        break;
      default:
        break;
    }
  }
  return f;
}

// Fills an object of memberShape's keys.
void writeMember(json::Value& entry, std::int64_t userID, const MemberFields& f) {
  std::int64_t count = integerOf(f.count);
  if (count < 1) count = 1;
  std::string scratch;
  writeIn(valueAt(entry, kUserID), userID);
  writeIn(valueAt(entry, kJoinedAt), voiceTextView(f.joinedAt, f.ts, scratch));
  writeIn(valueAt(entry, kConnectionCount), count);
  writeIn(valueAt(entry, kMemberRTCID), voiceTextView(f.rtcID, scratch));
}

// Writes the members of `value` into the list `members` from its start,
// over the entries already there where they have the shape, and returns how
// many were written.
std::size_t writeMembers(json::Value& members, const json::Value* value) {
  std::size_t n = 0;
  for (const json::Value& item : toAnySlice(value)) {
    if (!item.is_object()) continue;
    const MemberFields f = readMember(item);
    if (f.userID == nullptr && f.userIDText == nullptr) continue;
    const std::int64_t userID = accountIDOf(f.userID, f.userIDText);
    if (userID <= 0) continue;
    if (n == members.size()) {
      members.push_back(memberShape().make());
    } else if (!fitsMember(members.items()[n])) {
      members.items()[n] = memberShape().make();
    }
    writeMember(members.items()[n], userID, f);
    ++n;
  }
  return n;
}

// --- one channel -----------------------------------------------------------------

// As for a member: the keys in their places' order.
enum ChannelKey : std::size_t { kChannelID, kChannelIDStr, kMembers, kName, kChannelRTCID, kChannelKeys };

const PayloadShape<kChannelKeys>& channelShape() {
  static const PayloadShape<kChannelKeys> shape({"channel_id", "channel_id_str", "members", "name", "rtc_id"});
  return shape;
}

// PayloadShape::fits of channelShape, its keys compared in place.
bool fitsChannel(const json::Value& entry) {
  if (!entry.is_map() || entry.size() != kChannelKeys) return false;
  const auto m = entry.members();
  return isKey(m[kChannelID].key(), "channel_id") && isKey(m[kChannelIDStr].key(), "channel_id_str") &&
         isKey(m[kMembers].key(), "members") && isKey(m[kName].key(), "name") &&
         isKey(m[kChannelRTCID].key(), "rtc_id");
}

struct ChannelFields {
  const json::Value* id = nullptr;
  const json::Value* idText = nullptr;  // "channel_id_str"
  const json::Value* name = nullptr;
  const json::Value* channelName = nullptr;
  const json::Value* rtcID = nullptr;
  const json::Value* members = nullptr;
};

ChannelFields readChannel(const json::Value* value) {
  ChannelFields f;
  if (value == nullptr) return f;
  for (const json::Member& e : value->members()) {
    const std::string_view k = e.key();
    switch (k.size()) {
      case 4:
        if (k == "name") keepFirst(f.name, e.value);
        break;
      case 6:
        if (k == "rtc_id") keepFirst(f.rtcID, e.value);
        break;
      case 7:
        if (k == "members") keepFirst(f.members, e.value);
        break;
      case 10:
        if (k == "channel_id") keepFirst(f.id, e.value);
        break;
      case 12:
        if (k == "channel_name") keepFirst(f.channelName, e.value);
        break;
      case 14:
        if (k == "channel_id_str") keepFirst(f.idText, e.value);
        break;
      default:
        break;
    }
  }
  return f;
}

// The channel's ID text and ID, from the value's members first, then the
// given text, then the given value; an empty text when none has one. The
// text is a view of one of them or of `scratch`.
struct ChannelIdentity {
  std::string_view idText;
  std::int64_t id = 0;
};

ChannelIdentity channelIdentity(const ChannelFields& f, std::string_view channelID, const json::Value* channelIDValue,
                                std::string& scratch) {
  std::string_view idText = channelIDView(f.idText, scratch);
  if (idText.empty()) idText = channelIDView(f.id, scratch);
  if (idText.empty()) idText = text::trim(channelID);
  if (idText.empty()) idText = channelIDView(channelIDValue, scratch);
  if (idText.empty()) return {};
  std::int64_t id = integerOf(f.id);
  if (id <= 0) id = integerOf(channelIDValue);
  if (id < 0) id = 0;
  return {idText, id};
}

// Fills an object of channelShape's keys; its "members" list is written
// over in place when it is one.
void writeChannel(json::Value& entry, const ChannelIdentity& identity, const ChannelFields& f) {
  std::string scratch;
  writeIn(valueAt(entry, kChannelID), identity.id);
  writeIn(valueAt(entry, kChannelIDStr), identity.idText);
  writeIn(valueAt(entry, kName), voiceTextView(f.name, f.channelName, scratch));
  writeIn(valueAt(entry, kChannelRTCID), voiceTextView(f.rtcID, scratch));
  json::Value& members = valueAt(entry, kMembers);
  if (!members.is_array()) {
    members = json::Value::array();
    members.reserve(toAnySlice(f.members).size());
  }
  const std::size_t n = writeMembers(members, f.members);
  if (n < members.size()) {
    // Fewer members than the entry held: the first n are kept, in a list
    // of their own size.
    json::Value kept = json::Value::array();
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) kept.push_back(std::move(members.items()[i]));
    members = std::move(kept);
  }
}

const json::Value* objectOrNull(const json::Value* v) { return (v != nullptr && v->is_object()) ? v : nullptr; }

}  // namespace

json::Value normalizeVoiceMembersPayload(const json::Value* value) {
  json::Value members = json::Value::array();
  members.reserve(toAnySlice(value).size());
  writeMembers(members, value);
  return members;
}

json::Value normalizeVoiceChannelPayload(const json::Value* value, std::string_view channelID,
                                         const json::Value* channelIDValue) {
  const ChannelFields f = readChannel(objectOrNull(value));
  std::string scratch;
  const ChannelIdentity identity = channelIdentity(f, channelID, channelIDValue, scratch);
  if (identity.idText.empty()) return json::Value::object();
  json::Value entry = channelShape().make();
  writeChannel(entry, identity, f);
  return entry;
}

void putVoiceChannelEntry(json::Value& channels, const json::Value* value, std::string_view channelID,
                          const json::Value* channelIDValue) {
  const ChannelFields f = readChannel(objectOrNull(value));
  std::string scratch;
  const ChannelIdentity identity = channelIdentity(f, channelID, channelIDValue, scratch);
  const std::string_view key = identity.idText;
  if (key.empty()) return;
  json::Value* given = channels.get(key);
  if (given != nullptr && fitsChannel(*given)) {
    writeChannel(*given, identity, f);
    return;
  }
  json::Value entry = channelShape().make();
  writeChannel(entry, identity, f);
  if (given != nullptr) {
    *given = std::move(entry);
  } else {
    channels.set(key, std::move(entry));
  }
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

}  // namespace tv::app
