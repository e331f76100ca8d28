#include "app/direct_messages/envelope.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "app/shared/app_identity.h"
#include "internal/identity/account_ids.h"
#include "internal/identity/id_keys.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

const Error& frameNotObjectError() {
  static const Error e("realtime frame is not a JSON object");
  return e;
}

// A message member read with the record's own rules; what cannot be read
// stays empty and is not reported.
void readMessage(const json::Value& v, chat::ContactMessage& out) { (void)chat::ReadContactMessage(v, out); }

// True when a member counts as missing: absent, null, or blank as text. A
// text is its own text form, so it is looked at where it lies.
bool missing(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (auto s = v->as_string()) return text::trim(*s).empty();
  return text::trim(defaultText(v)).empty();
}

// firstNonEmptyString of one text: trimmed, and nothing when blank, "<nil>"
// or "null".
std::optional<std::string_view> usableText(std::string_view s) {
  const std::string_view t = text::trim(s);
  if (t.empty() || t == "<nil>" || t == "null") return std::nullopt;
  return t;
}

// The members of an envelope object (the frame, or its "data") that the
// reader looks at, found in one pass over the object instead of one search
// per key: most frames carry a handful of the thirty keys.
enum EnvelopeKey : std::uint8_t {
  kType,
  kStatus,
  kPreference,
  kDNDMessages,
  kDNDCalls,
  kUpdatedAt,
  kFrom,
  kFromTwin,
  kTo,
  kToTwin,
  kUserID,
  kUserIDTwin,
  kTargetID,
  kTargetIDTwin,
  kErr,
  kBefore,
  kNextBefore,
  kRequestedBefore,
  kEffectiveBefore,
  kRequestID,
  kGeneratedAt,
  kData,
  kUsers,
  kUsersTwin,
  kStatuses,
  kUuids,
  kMessage,
  kMessages,
  kEnvelopeKeyCount,
};

constexpr std::array<std::string_view, kEnvelopeKeyCount> kEnvelopeKeyNames = {
    "type",         "status",       "preference",  "dnd_suppress_message_notifications",
    "dnd_suppress_call_ringing",    "updated_at",  "from",
    "from_str",     "to",           "to_str",      "user_id",
    "user_id_str",  "target_id",    "target_id_str", "err",
    "before",       "next_before",  "requested_before", "effective_before",
    "request_id",   "generated_at", "data",        "users",
    "users_str",    "statuses",     "uuids",       "message",
    "messages",
};

// The envelope keys by length, so a member's key is compared with the few
// names of its own length only.
struct KeysByLength {
  static constexpr std::size_t kMaxLength = 40;
  std::array<std::uint8_t, kMaxLength + 1> first{};
  std::array<std::uint8_t, kMaxLength + 1> count{};
  std::array<std::uint8_t, kEnvelopeKeyCount> order{};
};
constexpr KeysByLength keysByLength() {
  KeysByLength t;
  std::size_t next = 0;
  for (std::size_t len = 0; len <= KeysByLength::kMaxLength; ++len) {
    t.first[len] = static_cast<std::uint8_t>(next);
    for (std::size_t k = 0; k < kEnvelopeKeyCount; ++k) {
      if (kEnvelopeKeyNames[k].size() == len) t.order[next++] = static_cast<std::uint8_t>(k);
    }
    t.count[len] = static_cast<std::uint8_t>(next - t.first[len]);
  }
  return t;
}
constexpr KeysByLength kKeysByLength = keysByLength();
static_assert([] {
  std::size_t n = 0;
  for (std::uint8_t c : kKeysByLength.count) n += c;
  return n == kEnvelopeKeyCount;
}());

class EnvelopeMembers {
 public:
  // The first member under each name, as Value::get finds it.
  explicit EnvelopeMembers(const json::Value& object) {
    for (const json::Member& m : object.members()) {
      const std::string_view key = m.key();
      if (key.size() > KeysByLength::kMaxLength) continue;
      const std::size_t first = kKeysByLength.first[key.size()];
      const std::size_t end = first + kKeysByLength.count[key.size()];
      for (std::size_t i = first; i < end; ++i) {
        const std::uint8_t k = kKeysByLength.order[i];
        if (std::memcmp(kEnvelopeKeyNames[k].data(), key.data(), key.size()) == 0) {
          if (slots_[k] == nullptr) slots_[k] = &m.value;
          break;
        }
      }
    }
  }
  const json::Value* operator[](EnvelopeKey k) const { return slots_[k]; }

 private:
  std::array<const json::Value*, kEnvelopeKeyCount> slots_{};
};

// The member's text as envelopeString gives it.
std::string envelopeText(const json::Value* v) {
  if (v == nullptr || v->is_null()) return {};
  if (auto s = v->as_string()) return std::string(text::trim(*s));
  return std::string(text::trim(defaultText(v)));
}

// The member's text into a field still empty; an absent member (most of
// them, in most frames) leaves it as it is.
void readText(const json::Value* v, std::string& field) {
  if (v != nullptr) field = envelopeText(v);
}

// identity::Reference of a key whose plain member and "_str" twin were
// already found.
identity::IntResult reference(const json::Value* plain, const json::Value* twin) {
  if (twin == nullptr && (plain == nullptr || identity::detail::isEmptyReference(*plain))) return {};
  userid::IDResult id = userid::ResolveForms(plain, twin);
  if (id.err) return {0, id.err};
  if (id.id > static_cast<std::uint64_t>(INTPTR_MAX)) return {0, identity::requires_64bit_error()};
  return {static_cast<std::int64_t>(id.id), {}};
}

// The four account references of the envelope, read in one object.
struct Refs {
  std::int64_t from = 0, to = 0, user = 0, target = 0;
};
Error readRefs(const EnvelopeMembers& object, Refs& out) {
  const std::tuple<EnvelopeKey, EnvelopeKey, std::int64_t*> keys[] = {{kFrom, kFromTwin, &out.from},
                                                                      {kTo, kToTwin, &out.to},
                                                                      {kUserID, kUserIDTwin, &out.user},
                                                                      {kTargetID, kTargetIDTwin, &out.target}};
  for (const auto& [plain, twin, field] : keys) {
    identity::IntResult r = reference(object[plain], object[twin]);
    if (r.err) return r.err;
    *field = r.value;
  }
  return {};
}

}  // namespace

std::string envelopeString(const json::Value& object, std::string_view key) { return envelopeText(object.get(key)); }

ParsedWSMessage parseReceivedWSMessage(std::string_view frame) {
  json::Value f;
  if (Error e = json::decode(frame, f, json::Trailing::kIgnore, {userid::kMaxDepth})) {
    ParsedWSMessage out;
    out.err = std::move(e);
    return out;
  }
  return readReceivedWSMessage(std::move(f));
}

ParsedWSMessage readReceivedWSMessage(json::Value f) {
  ParsedWSMessage out;
  chat::ReceivedWSMessage& m = out.msg;

  if (f.is_null()) f = json::Value::object();
  if (!f.is_object()) {
    out.err = frameNotObjectError();
    return out;
  }

  const EnvelopeMembers top(f);
  readText(top[kType], m.Type);
  m.Status = safeInteger(top[kStatus]);
  m.Preference = safeInteger(top[kPreference]);
  m.DNDSuppressMessageNotifications = boolValue(top[kDNDMessages]);
  m.DNDSuppressCallRinging = boolValue(top[kDNDCalls]);
  readText(top[kUpdatedAt], m.UpdatedAt);
  Refs topRefs;
  if (Error e = readRefs(top, topRefs)) {
    out.err = std::move(e);
    return out;
  }
  m.From = topRefs.from;
  m.To = topRefs.to;
  m.UserId = topRefs.user;
  m.TargetId = topRefs.target;
  readText(top[kErr], m.Err);
  readText(top[kBefore], m.Before);
  readText(top[kNextBefore], m.NextBefore);
  readText(top[kRequestedBefore], m.RequestedBefore);
  readText(top[kEffectiveBefore], m.EffectiveBefore);
  readText(top[kRequestID], m.RequestID);
  readText(top[kGeneratedAt], m.GeneratedAt);

  const json::Value* data = top[kData];
  const bool hasData = data != nullptr && data->is_object();
  const json::Value* dataMessage = nullptr;
  if (hasData) {
    const EnvelopeMembers d(*data);
    for (auto [key, field] : {std::pair<EnvelopeKey, std::string*>{kNextBefore, &m.NextBefore},
                              {kBefore, &m.Before},
                              {kRequestedBefore, &m.RequestedBefore},
                              {kEffectiveBefore, &m.EffectiveBefore}}) {
      if (field->empty()) readText(d[key], *field);
    }
    // The references inside "data" are checked even where the top level
    // already gave one: a bad ID anywhere refuses the frame.
    Refs inner;
    if (Error e = readRefs(d, inner)) {
      out.err = std::move(e);
      return out;
    }
    if (m.From == 0) m.From = inner.from;
    if (m.To == 0) m.To = inner.to;
    if (m.UserId == 0) m.UserId = inner.user;
    if (m.TargetId == 0) m.TargetId = inner.target;
    if (m.Err.empty()) readText(d[kErr], m.Err);
    dataMessage = d[kMessage];
  }

  // An absent list stays absent (it reaches the front end as null); a list,
  // even an empty one, is kept as a list.
  const json::Value* usersPlain = top[kUsers];
  const json::Value* usersTwin = top[kUsersTwin];
  if (usersTwin != nullptr || (usersPlain != nullptr && !usersPlain->is_null())) {
    identity::IDListResult users = identity::StringIDs(f, "users");
    if (users.err) {
      out.err = std::move(users.err);
      return out;
    }
    m.Users = std::move(users.ids);
  }

  m.Statuses.emplace();
  if (const json::Value* st = top[kStatuses]; st != nullptr && st->is_object()) {
    for (const json::Member& member : st->members()) {
      const json::Value name(member.key());
      const std::int64_t account = safeInteger(&name);
      const std::int64_t status = safeInteger(&member.value);
      if (account > 0 && status >= 1 && status <= 4) (*m.Statuses)[std::to_string(account)] = status;
    }
  }

  for (const json::Value& item : toAnySlice(top[kUuids])) {
    std::string uuid(text::trim(defaultText(&item)));
    if (!uuid.empty()) m.Uuids.push_back(std::move(uuid));
  }

  if (const json::Value* msg = top[kMessage]) {
    readMessage(*msg, m.Message);
  } else if (hasData) {
    readMessage(dataMessage != nullptr && !dataMessage->is_null() ? *dataMessage : *data, m.Message);
  }

  // The frame is no longer needed as a whole: its data object moves into the
  // envelope instead of being copied.
  m.Data = hasData ? std::move(*f.get("data")) : json::Value::object();
  if (const json::Value* msgs = top[kMessages]) {
    if (!toAnySlice(msgs).empty()) {
      std::vector<chat::ContactMessage> list;
      (void)chat::ReadContactMessages(*msgs, list);
      m.Messages = std::move(list);
    } else if (msgs->is_object() && !msgs->empty()) {
      chat::ContactMessage one;
      if (!chat::ReadContactMessage(*msgs, one)) m.Messages = std::vector<chat::ContactMessage>{std::move(one)};
    }
    m.Data.set("messages", *msgs);
  }
  return out;
}

namespace {

// The "message" of the event: the data's own message object, taken over,
// with what it leaves out filled in from the parsed message.
json::Value eventMessage(const chat::ContactMessage& parsed, json::Value& data) {
  json::Value m = json::Value::object();
  if (json::Value* inner = data.get("message"); inner != nullptr && inner->is_object()) {
    if (inner->is_map()) {
      m = std::move(*inner);  // already a map in key order: taken whole
    } else {
      for (json::Member& member : inner->members()) m.set(member.key(), std::move(member.value));
    }
  }
  if (m.empty()) {
    json::Value typed = chat::ToJSON(parsed);
    if (typed.is_object()) m = std::move(typed);
  }

  if (missing(m.get("uuid")) && !parsed.Uuid.empty()) m.set("uuid", parsed.Uuid);
  if (missing(m.get("message_id"))) {
    if (auto own = usableText(parsed.Uuid)) {
      m.set("message_id", *own);
    } else {
      m.set("message_id", firstNonEmptyString({m.get("uuid")}));
    }
  }
  if (!parsed.ContentType.empty() && missing(m.get("content_type"))) m.set("content_type", parsed.ContentType);
  if (!parsed.Content.empty() && missing(m.get("content"))) m.set("content", parsed.Content);
  return m;
}

// The event's own members, in key order; the data's other members go
// between them (a data member under one of these keys is left out).
struct OwnMember {
  std::string_view key;
  json::Value value;
};

// The payload of a "chat_message" envelope, made of `data` (the envelope's
// data, which it takes apart).
json::Value chatMessageEvent(const chat::ReceivedWSMessage& msg, json::Value data) {
  json::Value m = eventMessage(msg.Message, data);
  std::string uuid;
  if (const json::Value* v = m.get("uuid"); v != nullptr && v->is_string()) {
    uuid = text::trim(*v->as_string());
  } else {
    uuid = text::trim(defaultText(v));
  }
  const bool ids = !uuid.empty() && uuid != "<nil>";

  if (!data.is_map()) {
    // Data built as a record: set member by member, each in its place.
    json::Value e = json::Value::object();
    e.reserve(7 + data.size());
    e.set("from", msg.From);
    e.set("message", std::move(m));
    e.set("target_id", msg.TargetId);
    e.set("to", msg.To);
    e.set("type", "chat_message");
    for (json::Member& member : data.members()) {
      if (!e.contains(member.key())) e.set(member.key(), std::move(member.value));
    }
    if (ids) {
      e.set("message_id", uuid);
      e.set("uuid", std::move(uuid));
    }
    return e;
  }

  // The data's members are in key order, and so are the event's own: the
  // two lists are merged into a record in key order, which is written as the
  // map it stands for, without a search per member. The event's own members
  // win over the data's under the same key.
  std::array<OwnMember, 7> own;
  std::size_t n = 0;
  own[n++] = {"from", json::Value(msg.From)};
  own[n++] = {"message", std::move(m)};
  if (ids) own[n++] = {"message_id", json::Value(uuid)};
  own[n++] = {"target_id", json::Value(msg.TargetId)};
  own[n++] = {"to", json::Value(msg.To)};
  own[n++] = {"type", json::Value("chat_message")};
  if (ids) own[n++] = {"uuid", json::Value(std::move(uuid))};

  json::Value e = json::Value::record();
  e.reserve(n + data.size());
  std::size_t i = 0;
  for (json::Member& member : data.members()) {
    const std::string_view key = member.key();
    while (i < n && own[i].key < key) {
      e.append(own[i].key, std::move(own[i].value));
      ++i;
    }
    if (i < n && own[i].key == key) continue;
    e.append(key, std::move(member.value));
  }
  for (; i < n; ++i) e.append(own[i].key, std::move(own[i].value));
  return e;
}

}  // namespace

json::Value receivedWSMessageEventMap(const chat::ReceivedWSMessage& msg) { return chatMessageEvent(msg, msg.Data); }

json::Value takeChatMessageEvent(chat::ReceivedWSMessage& msg) {
  json::Value data = std::exchange(msg.Data, json::Value::object());
  return chatMessageEvent(msg, std::move(data));
}

json::Value realtimeConnectedPayload(std::string_view connectionID, std::string_view reason) {
  return json::Value::object(
      {{"status", "connected"}, {"connection_id", text::trim(connectionID)}, {"reason", text::trim(reason)}});
}

}  // namespace tv::app
