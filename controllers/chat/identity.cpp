#include "controllers/chat/identity.h"

#include <string>
#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace tv::chat {
namespace {

const Error& notObjectError() {
  static const Error e("direct-message record is not a JSON object");
  return e;
}

// The time's text, written straight into the value (the zero time's when
// the year cannot be written).
json::Value timeValue(const encoding::Time& t) {
  char buf[encoding::kRFC3339MaxLength];
  std::size_t n = encoding::format_rfc3339_into(t, true, buf);
  if (n == 0) n = encoding::format_rfc3339_into(encoding::kZeroTime, true, buf);
  return json::Value(std::string_view(buf, n));
}

}  // namespace

bool TimeCodec::read(const json::Value& v, encoding::Time& out, Error&) {
  auto s = v.as_string();
  encoding::Time t;
  if (!s || encoding::parse_rfc3339(*s, &t)) return false;
  out = t;
  return true;
}

json::Value TimeCodec::write(const encoding::Time& t) {
  // Most times of a message are unset: their text is known without
  // formatting the calendar.
  if (t.unix_seconds == encoding::kZeroTimeUnixSeconds && t.nanos == 0 && t.offset_seconds == 0) {
    return json::Value("0001-01-01T00:00:00Z");
  }
  return timeValue(t);
}

bool MediaListCodec::read(const json::Value& v, std::optional<std::vector<ContactMedia>>& out, Error& nested) {
  if (!v.is_array()) return false;
  std::vector<ContactMedia> list;
  const bool ok = json::codec<std::vector<ContactMedia>>::read(v, list, nested);
  out = std::move(list);
  return ok;
}

json::Value MediaListCodec::write(const std::optional<std::vector<ContactMedia>>& m) {
  return json::codec<std::optional<std::vector<ContactMedia>>>::write(m);
}

// --- writing ----------------------------------------------------------------

json::Value ToJSON(const ReactionSummary& r) { return json::to_value(r); }
json::Value ToJSON(const File& f) { return json::to_value(f); }
json::Value ToJSON(const MiniUserResponse& u) { return json::to_value(u); }
json::Value ToJSON(const ContactMedia& m) { return json::to_value(m); }
json::Value ToJSON(const ContactMessage& m) { return json::to_value(m); }
json::Value ToJSON(const ReceivedWSMessage& m) { return json::to_value(m); }

// --- reading ----------------------------------------------------------------

Error DecodeMiniUserResponse(std::string_view json_text, MiniUserResponse& out) {
  out = {};
  json::Value q;
  if (Error e = identity::QuotedFields(json_text, q, {"id"})) return e;
  json::FieldReader f(q);
  std::int64_t id = 0;
  f.read("id", id);
  out.ID = static_cast<std::uint64_t>(id);
  f.read("verevir", out.VereVir);
  f.read("user_image", out.UserImage);
  f.read("first_name", out.FirstName);
  f.read("last_name", out.LastName);
  return f.err();
}

Error ReadContactMedia(const json::Value& v, ContactMedia& out) {
  out = {};
  return json::read_record(v, out).err;
}

Error ReadContactMessage(const json::Value& v, ContactMessage& out) {
  out = {};
  return json::read_record(v, out).err;
}

Error DecodeContactMessage(std::string_view json_text, ContactMessage& out) {
  out = {};
  json::Value v;
  if (Error e = userid::Decode(json_text, v)) return e;
  return ReadContactMessage(v, out);
}

Error ReadContactMessages(const json::Value& v, std::vector<ContactMessage>& out) {
  out.clear();
  if (!v.is_array()) return v.is_null() ? Error() : notObjectError();
  Error first;
  for (const json::Value& item : v.items()) {
    ContactMessage m;
    json::RecordRead r = json::read_record(item, m);
    if (r.err && !first) first = r.err;
    // A message whose sender cannot be read is dropped; the others stay.
    if (!r.refused) out.push_back(std::move(m));
  }
  return first;
}

Error DecodeReceivedWSMessage(std::string_view json_text, ReceivedWSMessage& out) {
  out = {};
  json::Value v;
  if (Error e = userid::Decode(json_text, v)) return e;
  if (v.is_null()) return {};
  if (!v.is_object()) return notObjectError();
  const bool hasUsers = (v.get("users") != nullptr && !v.get("users")->is_null()) || v.get("users_str") != nullptr;
  identity::IDListResult users = identity::StringIDs(v, "users");
  if (users.err) return users.err;
  if (hasUsers) {
    json::Value list = json::Value::array();
    for (const std::string& id : users.ids) list.push_back(json::Value(id));
    v.set("users", std::move(list));
  }
  auto text = json::to_json(v);
  if (!text) return notObjectError();
  json::Value q;
  if (Error e = identity::QuotedFields(*text, q, {"from", "to", "user_id", "target_id"})) return e;

  json::FieldReader f(q);
  f.read("type", out.Type);
  if (const json::Value* msgs = q.get_fold("messages"); msgs != nullptr && !msgs->is_null()) {
    std::vector<ContactMessage> list;
    if (Error e = ReadContactMessages(*msgs, list)) f.fail("messages");
    out.Messages = std::move(list);
  }
  if (const json::Value* msg = q.get_fold("message"); msg != nullptr && !msg->is_null()) {
    if (ReadContactMessage(*msg, out.Message)) f.fail("message");
  }
  if (const json::Value* data = q.get_fold("data"); data != nullptr && !data->is_null()) {
    data->is_object() ? void(out.Data = *data) : f.fail("data");
  }
  f.read("uuids", out.Uuids);
  if (hasUsers) out.Users = users.ids;
  if (const json::Value* st = q.get_fold("statuses"); st != nullptr && !st->is_null()) {
    if (!st->is_object()) {
      f.fail("statuses");
    } else {
      std::map<std::string, std::int64_t> table;
      for (const json::Member& m : st->members()) {
        auto n = m.value.is_number() ? m.value.as_int64() : std::nullopt;
        if (!n && !m.value.is_null()) {
          f.fail("statuses");
          continue;
        }
        table[std::string(m.key())] = n.value_or(0);
      }
      out.Statuses = std::move(table);
    }
  }
  f.read("status", out.Status);
  f.read("preference", out.Preference);
  f.read("dnd_suppress_message_notifications", out.DNDSuppressMessageNotifications);
  f.read("dnd_suppress_call_ringing", out.DNDSuppressCallRinging);
  f.read("updated_at", out.UpdatedAt);
  f.read("from", out.From);
  f.read("err", out.Err);
  f.read("to", out.To);
  f.read("user_id", out.UserId);
  f.read("target_id", out.TargetId);
  f.read("before", out.Before);
  f.read("next_before", out.NextBefore);
  f.read("requested_before", out.RequestedBefore);
  f.read("effective_before", out.EffectiveBefore);
  f.read("request_id", out.RequestID);
  f.read("generated_at", out.GeneratedAt);
  f.read("action", out.Action);
  f.read("uuid", out.Uuid);
  f.read("message_id", out.MessageID);
  f.read("reaction_key", out.ReactionKey);
  f.read("old_reaction_key", out.OldReactionKey);
  f.read("delta", out.Delta);
  f.read("count", out.Count);
  f.read("old_delta", out.OldDelta);
  f.read("old_count", out.OldCount);
  f.read("ts", out.Ts);
  return f.err();
}

}  // namespace tv::chat
