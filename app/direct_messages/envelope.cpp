#include "app/direct_messages/envelope.h"

#include <utility>

#include "app/shared/app_identity.h"
#include "internal/identity/account_ids.h"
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

// True when M's member counts as missing: absent, null, or blank as text.
bool missing(const json::Value& m, std::string_view key) {
  const json::Value* v = m.get(key);
  return v == nullptr || v->is_null() || text::trim(defaultText(v)).empty();
}

// The four account references of the envelope, read in `object`.
struct Refs {
  std::int64_t from = 0, to = 0, user = 0, target = 0;
};
Error readRefs(const json::Value& object, Refs& out) {
  const std::pair<std::string_view, std::int64_t*> keys[] = {
      {"from", &out.from}, {"to", &out.to}, {"user_id", &out.user}, {"target_id", &out.target}};
  for (const auto& [key, field] : keys) {
    identity::IntResult r = identity::Reference(object, key);
    if (r.err) return r.err;
    *field = r.value;
  }
  return {};
}

}  // namespace

std::string envelopeString(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr || v->is_null()) return {};
  if (auto s = v->as_string()) return std::string(text::trim(*s));
  return std::string(text::trim(defaultText(v)));
}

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

  m.Type = envelopeString(f, "type");
  m.Status = safeInteger(f.get("status"));
  m.Preference = safeInteger(f.get("preference"));
  m.DNDSuppressMessageNotifications = boolValue(f.get("dnd_suppress_message_notifications"));
  m.DNDSuppressCallRinging = boolValue(f.get("dnd_suppress_call_ringing"));
  m.UpdatedAt = envelopeString(f, "updated_at");
  Refs top;
  if (Error e = readRefs(f, top)) {
    out.err = std::move(e);
    return out;
  }
  m.From = top.from;
  m.To = top.to;
  m.UserId = top.user;
  m.TargetId = top.target;
  m.Err = envelopeString(f, "err");
  m.Before = envelopeString(f, "before");
  m.NextBefore = envelopeString(f, "next_before");
  m.RequestedBefore = envelopeString(f, "requested_before");
  m.EffectiveBefore = envelopeString(f, "effective_before");
  m.RequestID = envelopeString(f, "request_id");
  m.GeneratedAt = envelopeString(f, "generated_at");

  const json::Value* data = f.get("data");
  const bool hasData = data != nullptr && data->is_object();
  if (hasData) {
    const json::Value& d = *data;
    for (auto [key, field] : {std::pair<std::string_view, std::string*>{"next_before", &m.NextBefore},
                              {"before", &m.Before},
                              {"requested_before", &m.RequestedBefore},
                              {"effective_before", &m.EffectiveBefore}}) {
      if (field->empty()) *field = envelopeString(d, key);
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
    if (m.Err.empty()) m.Err = envelopeString(d, "err");
  }

  identity::IDListResult users = identity::StringIDs(f, "users");
  if (users.err) {
    out.err = std::move(users.err);
    return out;
  }
  // An absent list stays absent (it reaches the front end as null); a list,
  // even an empty one, is kept as a list.
  const json::Value* usersPlain = f.get("users");
  if ((usersPlain != nullptr && !usersPlain->is_null()) || f.contains("users_str")) m.Users = std::move(users.ids);

  m.Statuses.emplace();
  if (const json::Value* st = f.get("statuses"); st != nullptr && st->is_object()) {
    for (const json::Member& member : st->members()) {
      const json::Value name(member.key());
      const std::int64_t account = safeInteger(&name);
      const std::int64_t status = safeInteger(&member.value);
      if (account > 0 && status >= 1 && status <= 4) (*m.Statuses)[std::to_string(account)] = status;
    }
  }

  for (const json::Value& item : toAnySlice(f.get("uuids"))) {
    std::string uuid(text::trim(defaultText(&item)));
    if (!uuid.empty()) m.Uuids.push_back(std::move(uuid));
  }

  if (const json::Value* msg = f.get("message")) {
    readMessage(*msg, m.Message);
  } else if (hasData) {
    const json::Value* inner = data->get("message");
    readMessage(inner != nullptr && !inner->is_null() ? *inner : *data, m.Message);
  }

  // The frame is no longer needed as a whole: its data object moves into the
  // envelope instead of being copied.
  m.Data = hasData ? std::move(*f.get("data")) : json::Value::object();
  if (const json::Value* msgs = f.get("messages")) {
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

json::Value receivedWSMessageEventMap(const chat::ReceivedWSMessage& msg) {
  json::Value m = json::Value::object();
  if (const json::Value* inner = msg.Data.get("message"); inner != nullptr && inner->is_object()) {
    if (inner->is_map()) {
      m = *inner;  // already a map in key order: copied whole
    } else {
      for (const json::Member& member : inner->members()) m.set(member.key(), member.value);
    }
  }
  if (m.empty()) {
    json::Value typed = chat::ToJSON(msg.Message);
    if (typed.is_object()) m = std::move(typed);
  }

  const chat::ContactMessage& parsed = msg.Message;
  if (missing(m, "uuid") && !parsed.Uuid.empty()) m.set("uuid", parsed.Uuid);
  if (missing(m, "message_id")) {
    const json::Value own(parsed.Uuid);
    m.set("message_id", firstNonEmptyString({&own, m.get("uuid")}));
  }
  if (missing(m, "content_type") && !parsed.ContentType.empty()) m.set("content_type", parsed.ContentType);
  if (missing(m, "content") && !parsed.Content.empty()) m.set("content", parsed.Content);

  const std::string uuid(text::trim(defaultText(m.get("uuid"))));
  json::Value e = json::Value::object(
      {{"type", "chat_message"}, {"from", msg.From}, {"to", msg.To}, {"target_id", msg.TargetId}, {"message", std::move(m)}});
  for (const json::Member& member : msg.Data.members()) {
    if (!e.contains(member.key())) e.set(member.key(), member.value);
  }
  if (!uuid.empty() && uuid != "<nil>") {
    e.set("uuid", uuid);
    e.set("message_id", uuid);
  }
  return e;
}

json::Value realtimeConnectedPayload(std::string_view connectionID, std::string_view reason) {
  return json::Value::object(
      {{"status", "connected"}, {"connection_id", text::trim(connectionID)}, {"reason", text::trim(reason)}});
}

}  // namespace tv::app
