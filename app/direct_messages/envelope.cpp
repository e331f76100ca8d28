#include "app/direct_messages/envelope.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "app/direct_messages/gift_message_logging.h"
#include "app/shared/app_identity.h"
#include "controllers/chat/id_texts.h"
#include "controllers/chat/plain_id.h"
#include "controllers/chat/name_index.h"
#include "internal/identity/account_ids.h"
#include "internal/identity/frontend_writer.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/short_bytes.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

const Error& frameNotObjectError() {
  static const Error e("realtime frame is not a JSON object");
  return e;
}

// text::trim, without decoding a text that starts and ends with a visible
// ASCII character (as the service's texts do): no white space, ASCII or not,
// can start or end such a text.
std::string_view trimmed(std::string_view s) {
  auto visible = [](char c) { return c > ' ' && c < 0x7f; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return text::trim(s);
}

// A message member read with the record's own rules into the envelope's
// message, still empty; what cannot be read stays empty and is not reported.
void readMessage(const json::Value& v, chat::ContactMessage& out) { (void)chat::ReadNewContactMessage(v, out); }

// True when a member counts as missing: absent, null, or blank as text. A
// text is its own text form, so it is looked at where it lies.
bool missingPresent(const json::Value& v) {
  if (auto s = v.as_string()) return trimmed(*s).empty();
  return text::trim(defaultText(&v)).empty();
}
[[gnu::always_inline]] inline bool missing(const json::Value* v) {
  return v == nullptr || v->is_null() || missingPresent(*v);
}

// firstNonEmptyString of one text: trimmed, and nothing when blank, "<nil>"
// or "null".
std::optional<std::string_view> usableText(std::string_view s) {
  const std::string_view t = trimmed(s);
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

// The envelope keys, found by length.
constexpr chat::NameIndex<kEnvelopeKeyCount, 40> kEnvelopeKeys(kEnvelopeKeyNames);
static_assert(kEnvelopeKeys.complete());

class EnvelopeMembers {
  static_assert(kEnvelopeKeyCount <= 32, "one bit a key");

 public:
  // The first member under each name, as Value::get finds it.
  explicit EnvelopeMembers(const json::Value& object) {
    for (const json::Member& m : object.members()) {
      const std::size_t k = kEnvelopeKeys.find(m.key());
      if (k < kEnvelopeKeyCount && (found_ >> k & 1u) == 0) {
        slots_[k] = &m.value;
        found_ |= std::uint32_t{1} << k;
      }
    }
  }
  const json::Value* operator[](EnvelopeKey k) const { return (found_ >> k & 1u) != 0 ? slots_[k] : nullptr; }
  // Whether any of the keys is present.
  template <class... K>
  bool any(K... k) const {
    return (found_ & ((std::uint32_t{1} << k) | ...)) != 0;
  }

 private:
  // A slot holds a member only where its bit is set: nothing is cleared
  // first, most keys are absent from a frame.
  std::array<const json::Value*, kEnvelopeKeyCount> slots_;
  std::uint32_t found_ = 0;
};

// The member's text as envelopeString gives it.
std::string envelopeText(const json::Value* v) {
  if (v == nullptr || v->is_null()) return {};
  if (auto s = v->as_string()) return std::string(trimmed(*s));
  return std::string(text::trim(defaultText(v)));
}

// The member's text into a field still empty; an absent member (most of
// them, in most frames) leaves it as it is.
void readPresentText(const json::Value& v, std::string& field) {
  if (auto s = v.as_string()) {
    field.assign(trimmed(*s));
  } else {
    field = envelopeText(&v);
  }
}
[[gnu::always_inline]] inline void readText(const json::Value* v, std::string& field) {
  if (v != nullptr) readPresentText(*v, field);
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
  if (!object.any(kFrom, kFromTwin, kTo, kToTwin, kUserID, kUserIDTwin, kTargetID, kTargetIDTwin)) return {};
  struct Ref {
    EnvelopeKey plain, twin;
    std::int64_t Refs::*field;
  };
  static constexpr Ref kRefs[] = {{kFrom, kFromTwin, &Refs::from},
                                  {kTo, kToTwin, &Refs::to},
                                  {kUserID, kUserIDTwin, &Refs::user},
                                  {kTargetID, kTargetIDTwin, &Refs::target}};
  // A conversation's frames name the same account twice (the target is the
  // sender or the recipient): a text already read is not read again. (Left
  // unset but for the first `readCount`.)
  struct Read {
    const char* text;
    std::size_t size;
    std::int64_t value;
  };
  std::array<Read, 4> read;
  std::size_t readCount = 0;
  for (const Ref& ref : kRefs) {
    const json::Value* p = object[ref.plain];
    const json::Value* twin = object[ref.twin];
    if (p == nullptr && twin == nullptr) continue;  // most of them: the field stays 0
    std::int64_t& field = out.*ref.field;
    if (twin == nullptr && p->is_string()) {
      const std::string_view text = *p->as_string();
      bool seen = false;
      for (std::size_t i = 0; i < readCount && !seen; ++i) {
        if (read[i].size == text.size() && text::SameBytes(read[i].text, text.data(), text.size())) {
          field = read[i].value;
          seen = true;
        }
      }
      if (seen) continue;
      std::uint64_t id = 0;
      if (chat::ReadPlainID(text, id)) {
        field = static_cast<std::int64_t>(id);
      } else {
        identity::IntResult r = reference(p, nullptr);
        if (r.err) return r.err;
        field = r.value;
      }
      read[readCount++] = {text.data(), text.size(), field};
      continue;
    }
    identity::IntResult r = reference(p, twin);
    if (r.err) return r.err;
    field = r.value;
  }
  return {};
}

// safeInteger, without its general steps for a decoded number of up to
// eighteen digits (a status or a preference), which it reads as that number.
std::int64_t envelopeInteger(const json::Value* v) {
  if (v != nullptr && v->is_literal()) {
    std::uint64_t n = 0;
    if (chat::ReadPlainID(*v->literal(), n)) return static_cast<std::int64_t>(n);
  }
  return safeInteger(v);
}

// The type into an envelope as made or cleared: put after the nothing its
// text holds, which skips the general replacing steps.
void putType(std::string& field, std::string_view type) {
  if (field.empty()) {
    field.append(type);
  } else {
    field.assign(type);
  }
}

// A presence frame, "type", "user_id" and "status" and nothing else (in any
// order; the type a text, the user a plain account ID, the status a small
// count), read without the general steps into an envelope as made or
// cleared. False, with nothing written, for any other frame, which the
// general steps read. What it sets is what they set for such a frame: the
// three fields, the empty statuses and the empty data.
bool readPresenceFrame(const json::Value& f, chat::ReceivedWSMessage& m) {
  if (!f.is_map() || f.size() > 3) return false;
  const json::Value* type = nullptr;
  const json::Value* user = nullptr;
  const json::Value* status = nullptr;
  for (const json::Member& member : f.members()) {
    const std::string_view key = member.key();
    if (key == "type") {
      type = &member.value;
    } else if (key == "user_id") {
      user = &member.value;
    } else if (key == "status") {
      status = &member.value;
    } else {
      return false;
    }
  }
  if (type == nullptr || !type->is_string()) return false;
  std::uint64_t userID = 0;
  if (user != nullptr && !(user->is_string() && chat::ReadPlainID(*user->as_string(), userID))) return false;
  std::uint64_t count = 0;
  if (status != nullptr) {
    const std::optional<std::string_view> digits = status->literal();
    if (!digits || !(*digits == "0" || chat::ReadPlainID(*digits, count))) return false;
  }
  putType(m.Type, trimmed(*type->as_string()));
  m.UserId = static_cast<std::int64_t>(userID);
  m.Status = static_cast<std::int64_t>(count);
  m.Statuses.emplace();
  m.Data = json::Value::object();
  return true;
}

// A direct message in its usual frame: "type" (a text), "from", "to" and
// "target_id" (plain account IDs) and "data" holding nothing but its
// "message" object, read without the general steps into an envelope as made
// or cleared. False, with nothing written, for any other frame, which the
// general steps read. What it sets is what they set for such a frame: the
// type, the references, the message, the empty statuses and the data.
bool readChatMessageFrame(json::Value& f, chat::ReceivedWSMessage& m) {
  if (!f.is_map() || f.size() > 5) return false;
  const json::Value* type = nullptr;
  const json::Value* refs[3] = {nullptr, nullptr, nullptr};  // from, to, target_id
  json::Value* data = nullptr;
  for (json::Member& member : f.members()) {
    const std::string_view key = member.key();
    if (key == "type") {
      type = &member.value;
    } else if (key == "from") {
      refs[0] = &member.value;
    } else if (key == "to") {
      refs[1] = &member.value;
    } else if (key == "target_id") {
      refs[2] = &member.value;
    } else if (key == "data") {
      data = &member.value;
    } else {
      return false;
    }
  }
  if (type == nullptr || !type->is_string() || data == nullptr || !data->is_map() || data->size() != 1) return false;
  json::Member& only = data->members()[0];
  if (only.key() != "message" || !only.value.is_object()) return false;
  std::int64_t ids[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    if (refs[i] == nullptr) continue;
    if (!refs[i]->is_string()) return false;
    const std::string_view text = *refs[i]->as_string();
    // The target names the sender or the recipient again: not read twice.
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) {
      if (refs[j] == nullptr) continue;
      const std::string_view before = *refs[j]->as_string();
      if (before.size() == text.size() && text::SameBytes(before.data(), text.data(), text.size())) {
        ids[i] = ids[j];
        seen = true;
      }
    }
    if (seen) continue;
    std::uint64_t id = 0;
    if (!chat::ReadPlainID(text, id)) return false;
    ids[i] = static_cast<std::int64_t>(id);
    // The message's JSON text names it again, written from these digits.
    chat::KeepReadIDText(id, text);
  }
  putType(m.Type, trimmed(*type->as_string()));
  m.From = ids[0];
  m.To = ids[1];
  m.TargetId = ids[2];
  m.Statuses.emplace();
  // The message names its sender again: that text is not read twice.
  chat::KnownID sender;
  if (refs[0] != nullptr) sender = {*refs[0]->as_string(), static_cast<std::uint64_t>(ids[0])};
  (void)chat::ReadNewContactMessage(only.value, m.Message, sender);
  m.Data = std::move(*data);
  return true;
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
  readReceivedWSMessage(std::move(f), out);
  return out;
}

void readReceivedWSMessage(json::Value f, ParsedWSMessage& out) {
  chat::ReceivedWSMessage& m = out.msg;
  if (readPresenceFrame(f, m)) {
    out.shape = ParsedWSMessage::Shape::kPresence;
    return;
  }
  if (readChatMessageFrame(f, m)) {
    out.shape = ParsedWSMessage::Shape::kChatMessage;
    return;
  }

  if (f.is_null()) f = json::Value::object();
  if (!f.is_object()) {
    out.err = frameNotObjectError();
    return;
  }

  const EnvelopeMembers top(f);
  readText(top[kType], m.Type);
  m.Status = envelopeInteger(top[kStatus]);
  m.Preference = envelopeInteger(top[kPreference]);
  m.DNDSuppressMessageNotifications = boolValue(top[kDNDMessages]);
  m.DNDSuppressCallRinging = boolValue(top[kDNDCalls]);
  readText(top[kUpdatedAt], m.UpdatedAt);
  Refs topRefs;
  if (Error e = readRefs(top, topRefs)) {
    out.err = std::move(e);
    return;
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
      return;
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
      return;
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
  m.Data = hasData ? std::move(*const_cast<json::Value*>(data)) : json::Value::object();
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
}

namespace {

// The event's own members, in key order; the data's other members go
// between them (a data member under one of these keys is left out).
struct OwnMember {
  std::string_view key;
  json::Value value;
};

// The first member under `key`, as Value::get finds it (a map's keys are
// distinct), walking the few members of a frame's data in line.
json::Value* firstMember(json::Value& object, std::string_view key) {
  for (json::Member& m : object.members()) {
    const std::string_view k = m.key();
    if (k.size() == key.size() && text::SameBytes(k.data(), key.data(), key.size())) return &m.value;
  }
  return nullptr;
}

// The "message" of the event: the data's own message object, taken over,
// with what it leaves out filled in from the parsed message.
struct EventMessage {
  json::Value message;
  bool plainlyNoGift = false;  // as KeptChatMessageEvent::plainMessage tells
  // No member the image hook would read in it ("type", "data", "message",
  // "messages"): nothing below it can be an edited or deleted message.
  bool noMutation = false;
  // Where the message's "message_id" was filled in, when it was put in its
  // place last (kNoMessageID otherwise).
  std::uint32_t messageIDAt = KeptChatMessageEvent::kNoMessageID;
};

// The event's message; `uuidOut` receives the text of its uuid, trimmed,
// which the event repeats, and `spareID` may lend its text's block to the
// message's filled-in "message_id".
EventMessage eventMessage(const chat::ContactMessage& parsed, json::Value& data, json::Value* room,
                          json::Value& uuidOut, json::Value& spareID) {
  json::Value m;  // an object by the end
  if (json::Value* inner = firstMember(data, "message"); inner != nullptr && inner->is_object()) {
    if (inner->is_map()) {
      // Already a map in key order: taken whole, into the room an earlier
      // event's message left when it holds this one and its message_id.
      if (room != nullptr) {
        m = std::move(*room);
        m.take_members(std::move(*inner), 1);
      } else {
        m = std::move(*inner);
      }
    } else {
      for (json::Member& member : inner->members()) m.set(member.key(), std::move(member.value));
    }
  }
  if (m.empty()) {
    json::Value typed = chat::ToJSON(parsed);
    if (typed.is_object()) m = std::move(typed);
  }
  if (m.is_null()) m = json::Value::object();

  // The members the fill-ins read, found in one pass (the first under each
  // key, as a look-up finds it) and read before anything is set.
  const json::Value* uuid = nullptr;
  const json::Value* messageID = nullptr;
  const json::Value* contentType = nullptr;
  const json::Value* content = nullptr;
  // And those the gift diagnostics look at in a message.
  const json::Value* snapshot = nullptr;
  const json::Value* card = nullptr;
  const json::Value* messageType = nullptr;
  // Where "message_id" goes in a map without it: after the keys that sort
  // before it, told apart by their first byte but for those starting "m".
  std::size_t beforeMessageID = 0;
  bool hookReads = false;
  for (const json::Member& member : m.members()) {
    const std::string_view key = member.key();
    const unsigned char first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    if (first < 'm' || (first == 'm' && key < "message_id")) ++beforeMessageID;
    const json::Value** slot = nullptr;
    switch (key.size()) {
      case 4:
        if (key == "uuid") {
          slot = &uuid;
        } else {
          hookReads = hookReads || key == "type" || key == "data";
        }
        break;
      case 7:
        if (key == "content") {
          slot = &content;
        } else {
          hookReads = hookReads || key == "message";
        }
        break;
      case 8:
        if (key == "snapshot") {
          slot = &snapshot;
        } else {
          hookReads = hookReads || key == "messages";
        }
        break;
      case 10:
        if (key == "message_id") slot = &messageID;
        break;
      case 11:
        if (key == "system_card") slot = &card;
        break;
      case 12:
        if (key == "content_type") {
          slot = &contentType;
        } else if (key == "message_type") {
          slot = &messageType;
        }
        break;
      default:
        break;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &member.value;
  }
  EventMessage out;
  out.noMutation = !hookReads;
  const bool setUuid = missing(uuid) && !parsed.Uuid.empty();
  // The message's uuid once filled in, whose text the event repeats.
  json::Value filledUuid;
  if (setUuid) {
    filledUuid = json::Value(parsed.Uuid);
    uuid = &filledUuid;
  }
  std::optional<json::Value> setMessageID;
  if (missing(messageID)) {
    if (auto own = usableText(parsed.Uuid)) {
      spareID.assign_text(*own);
      setMessageID.emplace(std::move(spareID));
    } else {
      setMessageID.emplace(firstNonEmptyString({uuid}));
    }
  }
  const bool setContentType = !parsed.ContentType.empty() && missing(contentType);
  const bool setContent = !parsed.Content.empty() && missing(content);
  out.plainlyNoGift = (messageType == nullptr || messageType->is_null()) &&
                      (setContent ? !giftTextOpensObject(parsed.Content) : giftEmptyRecord(content)) &&
                      giftEmptyRecord(snapshot) && giftEmptyRecord(card);
  if (uuid != nullptr && uuid->is_string()) {
    uuidOut.assign_text(trimmed(*uuid->as_string()));
  } else {
    uuidOut.assign_text(text::trim(defaultText(uuid)));
  }
  // Nothing is read from the message past this point: its members move.
  if (setUuid) m.set("uuid", std::move(filledUuid));
  if (setMessageID) {
    if (messageID == nullptr && m.is_map()) {
      // Absent, and the members walked above: no search for its place (a
      // uuid just set sorts after it).
      m.insert_at(beforeMessageID, "message_id", std::move(*setMessageID));
      if (!setContentType && !setContent) out.messageIDAt = static_cast<std::uint32_t>(beforeMessageID);
    } else {
      m.set("message_id", std::move(*setMessageID));
    }
  }
  if (setContentType) m.set("content_type", parsed.ContentType);
  if (setContent) m.set("content", parsed.Content);
  out.message = std::move(m);
  return out;
}


// The event's own keys when the message has an ID, in key order.
constexpr std::array<std::string_view, 7> kChatMessageEventKeys = {"from", "message", "message_id", "target_id",
                                                                   "to",   "type",    "uuid"};
// The laid-out event's "type", the same in every event: set once with the
// layout and kept when the other values are dropped.
constexpr std::size_t kLaidOutType = 5;
static_assert(kChatMessageEventKeys[kLaidOutType] == "type");
// Its "message", emptied when released but keeping its room.
constexpr std::size_t kLaidOutMessage = 1;
static_assert(kChatMessageEventKeys[kLaidOutMessage] == "message");
// Its two texts of the message's ID, kept when released: the next event's
// ID, of the same length as a rule, is written over them.
constexpr std::size_t kLaidOutMessageID = 2;
static_assert(kChatMessageEventKeys[kLaidOutMessageID] == "message_id");
constexpr std::size_t kLaidOutUuid = 6;
static_assert(kChatMessageEventKeys[kLaidOutUuid] == "uuid");
// Its three account IDs, written over in place.
constexpr std::array<std::size_t, 3> kLaidOutAccounts = {0, 3, 4};
static_assert(kChatMessageEventKeys[kLaidOutAccounts[0]] == "from" &&
              kChatMessageEventKeys[kLaidOutAccounts[1]] == "target_id" &&
              kChatMessageEventKeys[kLaidOutAccounts[2]] == "to");

// A value built where it lies, over what was there. Built aside and then
// moved in, it would be read back at once, in wider loads than the byte
// its kind was just stored in: each such read waits for the store.
template <class... A>
[[gnu::always_inline]] inline void buildInPlace(json::Value& slot, A&&... args) {
  slot.~Value();
  ::new (static_cast<void*>(&slot)) json::Value(std::forward<A>(args)...);
}

// Whether every key of the data is one of the event's own (which win over
// the data's).
bool onlyOwnKeys(const json::Value& data) {
  for (const json::Member& member : data.members()) {
    if (std::find(kChatMessageEventKeys.begin(), kChatMessageEventKeys.end(), member.key()) ==
        kChatMessageEventKeys.end()) {
      return false;
    }
  }
  return true;
}

// The event of a message with an ID and nothing else in its data: a record
// of its own keys in key order (written as the map it stands for), the type
// already in place.
json::Value chatMessageEventLayout() {
  static const json::Value layout = [] {
    json::Value e = json::Value::record();
    e.reserve(kChatMessageEventKeys.size());
    for (std::string_view key : kChatMessageEventKeys) e.append(key, json::Value());
    *e.get("type") = json::Value("chat_message");
    return e;
  }();
  return layout;
}

// The payload of a "chat_message" envelope, made of `data` (the envelope's
// data, which it takes apart), into `event`: its value is written over in
// place when it holds the common layout (its values null or from an earlier
// event) and the message fits it, and is laid out or built anew otherwise.
void chatMessageEvent(const chat::ReceivedWSMessage& msg, json::Value data, KeptChatMessageEvent& event) {
  json::Value& e = event.value;
  bool& laidOut = event.laidOut;
  // A laid-out event's message is a map emptied with its room kept, and its
  // uuid the text of the event before, whose block the new one reuses.
  const std::span<json::Member> kept = laidOut ? e.members() : std::span<json::Member>();
  json::Value* room = laidOut ? &kept[kLaidOutMessage].value : nullptr;
  json::Value ownUuid;
  json::Value& uuid = laidOut ? kept[kLaidOutUuid].value : ownUuid;
  EventMessage em = eventMessage(msg.Message, data, room, uuid, event.spareMessageID);
  json::Value& m = em.message;
  event.plainMessage = false;
  event.noMutation = false;
  event.messageIDAt = KeptChatMessageEvent::kNoMessageID;
  const std::string_view uuidText = *uuid.as_string();
  const bool ids = !uuidText.empty() && uuidText != "<nil>";

  if (ids && data.is_map() && onlyOwnKeys(data)) {
    // The common frame: the data holds nothing beside the message, so the
    // event has exactly its own members, laid out once.
    if (!laidOut) {
      e = chatMessageEventLayout();
      e.members()[kLaidOutUuid].value = std::move(ownUuid);
    }
    laidOut = true;
    event.plainMessage = em.plainlyNoGift;
    event.noMutation = em.noMutation;
    event.messageIDAt = em.messageIDAt;
    const auto members = e.members();
    buildInPlace(members[kLaidOutAccounts[0]].value, msg.From);
    members[kLaidOutMessage].value = std::move(m);
    members[kLaidOutMessageID].value.assign_text(*members[kLaidOutUuid].value.as_string());
    buildInPlace(members[kLaidOutAccounts[1]].value, msg.TargetId);
    buildInPlace(members[kLaidOutAccounts[2]].value, msg.To);
    return;
  }

  // Taken out of a laid-out event before it is built anew.
  json::Value id = std::move(uuid);
  if (!data.is_map()) {
    // Data built as a record: set member by member, each in its place.
    laidOut = false;
    e = json::Value::object();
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
      e.set("message_id", id);
      e.set("uuid", std::move(id));
    }
    return;
  }

  // The data's members are in key order, and so are the event's own: the
  // two lists are merged into a record in key order, which is written as the
  // map it stands for, without a search per member. The event's own members
  // win over the data's under the same key.
  std::array<OwnMember, 7> own;
  std::size_t n = 0;
  own[n++] = {"from", json::Value(msg.From)};
  own[n++] = {"message", std::move(m)};
  if (ids) own[n++] = {"message_id", id};
  own[n++] = {"target_id", json::Value(msg.TargetId)};
  own[n++] = {"to", json::Value(msg.To)};
  own[n++] = {"type", json::Value("chat_message")};
  if (ids) own[n++] = {"uuid", std::move(id)};

  laidOut = false;
  e = json::Value::record();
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
}

}  // namespace

json::Value receivedWSMessageEventMap(const chat::ReceivedWSMessage& msg) {
  KeptChatMessageEvent e;
  chatMessageEvent(msg, msg.Data, e);
  return std::move(e.value);
}

json::Value takeChatMessageEvent(chat::ReceivedWSMessage& msg) {
  KeptChatMessageEvent e;
  takeChatMessageEvent(msg, e);
  return std::move(e.value);
}

void takeChatMessageEvent(chat::ReceivedWSMessage& msg, KeptChatMessageEvent& event) {
  json::Value data = std::exchange(msg.Data, json::Value::object());
  chatMessageEvent(msg, std::move(data), event);
}

void releaseChatMessageEvent(KeptChatMessageEvent& event) {
  event.plainMessage = false;
  event.noMutation = false;
  const std::uint32_t messageIDAt = std::exchange(event.messageIDAt, KeptChatMessageEvent::kNoMessageID);
  if (!event.laidOut) {
    buildInPlace(event.value);
    return;
  }
  const auto members = event.value.members();
  json::Value& message = members[kLaidOutMessage].value;
  if (messageIDAt < message.size()) {
    json::Member& id = message.members()[messageIDAt];
    if (id.key() == "message_id") event.spareMessageID = std::move(id.value);
  }
  message.clear_members();
  // The account IDs, numbers (or null once released): nothing of theirs is
  // kept. The type and the ID texts stay.
  for (const std::size_t i : kLaidOutAccounts) buildInPlace(members[i].value);
}

void clearParsed(ParsedWSMessage& parsed) {
  chat::ReceivedWSMessage& m = parsed.msg;
  switch (parsed.shape) {
    case ParsedWSMessage::Shape::kPresence:
      m.Type.clear();
      m.UserId = 0;
      m.Status = 0;
      m.Statuses.reset();
      m.Data = json::Value();
      break;
    case ParsedWSMessage::Shape::kChatMessage:
      m.Type.clear();
      m.From = 0;
      m.To = 0;
      m.TargetId = 0;
      chat::Clear(m.Message);
      m.Statuses.reset();
      m.Data = json::Value();
      break;
    case ParsedWSMessage::Shape::kGeneral:
      chat::Clear(m);
      break;
  }
  parsed.shape = ParsedWSMessage::Shape::kGeneral;
  parsed.err = Error();
}

json::Value realtimeConnectedPayload(std::string_view connectionID, std::string_view reason) {
  return json::Value::object(
      {{"status", "connected"}, {"connection_id", text::trim(connectionID)}, {"reason", text::trim(reason)}});
}

}  // namespace tv::app
