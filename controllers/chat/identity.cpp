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

// Reads the members of one decoded object into a record's fields. A member
// of the wrong kind leaves its field alone and the first such field is
// reported once everything else has been read.
class Fields {
 public:
  // When every key is lower-case ASCII, a lower-case field name can only
  // match its exact key, so the case-insensitive scan is skipped.
  explicit Fields(const json::Value& object) : obj_(object), exactOnly_(lowerASCIIKeys(object)) {}

  const Error& err() const { return err_; }

  void text(std::string_view key, std::string& out) {
    if (const json::Value* v = find(key)) {
      if (auto s = v->as_string()) {
        out = std::string(*s);
      } else {
        fail(key);
      }
    }
  }
  void boolean(std::string_view key, bool& out) {
    if (const json::Value* v = find(key)) {
      if (auto b = v->as_bool()) {
        out = *b;
      } else {
        fail(key);
      }
    }
  }
  // Plain numbers only: a text is not a number here.
  void int64(std::string_view key, std::int64_t& out) {
    if (const json::Value* v = find(key)) {
      auto n = v->is_number() ? v->as_int64() : std::nullopt;
      n ? void(out = *n) : fail(key);
    }
  }
  void uint64(std::string_view key, std::uint64_t& out) {
    if (const json::Value* v = find(key)) {
      auto n = v->is_number() ? v->as_uint64() : std::nullopt;
      n ? void(out = *n) : fail(key);
    }
  }
  void time(std::string_view key, encoding::Time& out) {
    if (const json::Value* v = find(key)) {
      auto s = v->as_string();
      encoding::Time t;
      if (!s || encoding::parse_rfc3339(*s, &t)) return fail(key);
      out = t;
    }
  }
  void int64s(std::string_view key, std::vector<std::int64_t>& out) {
    const json::Value* v = list(key);
    if (v == nullptr) return;
    std::vector<std::int64_t> got;
    for (const json::Value& item : v->items()) {
      auto n = item.is_number() ? item.as_int64() : std::nullopt;
      if (!n && !item.is_null()) return fail(key);
      got.push_back(n.value_or(0));
    }
    out = std::move(got);
  }
  void texts(std::string_view key, std::vector<std::string>& out) {
    const json::Value* v = list(key);
    if (v == nullptr) return;
    std::vector<std::string> got;
    for (const json::Value& item : v->items()) {
      auto s = item.as_string();
      if (!s && !item.is_null()) return fail(key);
      got.emplace_back(s.value_or(""));
    }
    out = std::move(got);
  }
  void objects(std::string_view key, std::vector<json::Value>& out) {
    const json::Value* v = list(key);
    if (v == nullptr) return;
    std::vector<json::Value> got;
    for (const json::Value& item : v->items()) {
      if (!item.is_object() && !item.is_null()) return fail(key);
      got.push_back(item.is_null() ? json::Value() : item);
    }
    out = std::move(got);
  }
  template <class T, class Read>
  void records(std::string_view key, std::vector<T>& out, Read read) {
    const json::Value* v = list(key);
    if (v == nullptr) return;
    std::vector<T> got;
    for (const json::Value& item : v->items()) {
      T rec;
      if (!item.is_null()) {
        if (Error e = read(item, rec)) {
          if (!err_) err_ = std::move(e);
          return;
        }
      }
      got.push_back(std::move(rec));
    }
    out = std::move(got);
  }
  void fail(std::string_view key) {
    if (!err_) err_ = Error("invalid JSON value for field \"" + std::string(key) + "\"");
  }

 private:
  static bool lowerASCIIKeys(const json::Value& object) {
    for (const json::Member& m : object.members()) {
      for (unsigned char c : m.key()) {
        if ((c >= 'A' && c <= 'Z') || c >= 0x80) return false;
      }
    }
    return true;
  }
  // The member, or nullptr when absent or null (null leaves the field alone).
  // Field names are lower-case ASCII.
  const json::Value* find(std::string_view key) const {
    const json::Value* v = exactOnly_ ? obj_.get(key) : obj_.get_fold(key);
    return (v == nullptr || v->is_null()) ? nullptr : v;
  }
  const json::Value* list(std::string_view key) {
    const json::Value* v = find(key);
    if (v != nullptr && !v->is_array()) {
      fail(key);
      return nullptr;
    }
    return v;
  }

  const json::Value& obj_;
  bool exactOnly_;
  Error err_;
};

// The quoted-ID rule for one field of a decoded object, read in place (the
// same result as writing the object out and reading it back through
// identity::QuotedFields, without the two extra passes): a lone null, 0 or
// "0" is 0; otherwise the plain key and its "_str" twin must give one ID.
struct QuotedID {
  std::int64_t value = 0;
  Error err;
};
QuotedID quotedField(const json::Value& object, std::string_view field) {
  const json::Value* plain = object.get(field);
  const json::Value* twin = object.get(std::string(field) + "_str");
  if (plain == nullptr && twin == nullptr) return {};
  if (twin == nullptr && (plain->is_null() || plain->as_string() == std::string_view("0") ||
                          plain->literal() == std::string_view("0"))) {
    return {};
  }
  userid::IDResult id = userid::ResolveForms(plain, twin);
  if (id.err) return {0, id.err};
  identity::IntResult n = identity::Int(userid::Text(id.id));
  return {n.value, n.err};
}

// A record's object: null reads as the empty object, other kinds fail.
const json::Value* recordObject(const json::Value& v, Error& err) {
  static const json::Value empty = json::Value::object();
  if (v.is_null()) return &empty;
  if (!v.is_object()) {
    err = notObjectError();
    return nullptr;
  }
  return &v;
}

std::string timeText(const encoding::Time& t) {
  if (auto s = encoding::format_rfc3339_nano(t)) return *s;
  return *encoding::format_rfc3339_nano(encoding::kZeroTime);
}

// Quoted IDs are written as decimal texts ("0" for none).
json::Value quotedSigned(std::int64_t id) { return json::Value(std::to_string(id)); }

template <class T>
json::Value listOf(const std::vector<T>& items) {
  json::Value out = json::Value::array();
  out.reserve(items.size());
  for (const T& item : items) out.push_back(ToJSON(item));
  return out;
}

json::Value textList(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const std::string& s : items) out.push_back(json::Value(s));
  return out;
}

json::Value valueList(const std::vector<json::Value>& items) {
  json::Value out = json::Value::array();
  for (const json::Value& v : items) out.push_back(v);
  return out;
}

// Reads a message whose sender was already read by the quoted-ID rule.
Error readMessageFields(const json::Value& q, std::int64_t sender, ContactMessage& out) {
  Fields f(q);
  f.uint64("id", out.Id);
  out.CreatedById = sender;
  f.int64("contact_id", out.ContactId);
  f.text("uuid", out.Uuid);
  f.text("content", out.Content);
  f.text("content_type", out.ContentType);
  f.boolean("is_deleted", out.IsDeleted);
  f.int64("status", out.Status);
  f.text("reply_to_id", out.ReplyToID);
  f.time("deleted_at", out.DeletedAt);
  f.time("received_at", out.ReceivedAt);
  if (const json::Value* media = q.get_fold("media"); media != nullptr && media->is_array()) {
    std::vector<ContactMedia> list;
    f.records<ContactMedia>("media", list, [](const json::Value& item, ContactMedia& rec) {
      return ReadContactMedia(item, rec);
    });
    out.Media = std::move(list);
  } else if (media != nullptr && !media->is_null()) {
    f.fail("media");
  }
  f.int64s("attachment_ids", out.AttachmentIDs);
  f.objects("attachments", out.Attachments);
  f.texts("drive_ref_ids", out.DriveRefIDs);
  f.objects("drive_refs", out.DriveRefs);
  f.records<ReactionSummary>("reactions", out.Reactions, [](const json::Value& item, ReactionSummary& rec) {
    if (!item.is_object()) return Error("invalid JSON value for field \"reactions\"");
    Fields r(item);
    r.text("reaction_key", rec.ReactionKey);
    r.int64("count", rec.Count);
    r.boolean("reacted_by_me", rec.ReactedByMe);
    return r.err();
  });
  f.time("created_at", out.CreatedAt);
  f.time("updated_at", out.UpdatedAt);
  return f.err();
}

}  // namespace

// --- writing ----------------------------------------------------------------

json::Value ToJSON(const ReactionSummary& r) {
  return json::Value::record(
      {{"reaction_key", r.ReactionKey}, {"count", r.Count}, {"reacted_by_me", r.ReactedByMe}});
}

json::Value ToJSON(const File& f) {
  return json::Value::record(
      {{"file_name", f.FileName}, {"file_size", f.FileSize}, {"file_type", f.FileType}, {"file_data", f.FileData}});
}

json::Value ToJSON(const MiniUserResponse& u) {
  return json::Value::record({{"id", json::Value(std::to_string(u.ID))},
                              {"verevir", u.VereVir},
                              {"user_image", u.UserImage},
                              {"first_name", u.FirstName},
                              {"last_name", u.LastName}});
}

json::Value ToJSON(const ContactMedia& m) {
  return json::Value::record({{"id", m.Id},
                              {"uuid", m.UUID},
                              {"type", m.Type},
                              {"name", m.Name},
                              {"description", m.Description},
                              {"url", m.URL},
                              {"is_deleted", m.IsDeleted},
                              {"created_by_id", json::Value(std::to_string(m.CreatedByID))},
                              {"deleted_at", timeText(m.DeletedAt)},
                              {"created_at", timeText(m.CreatedAt)},
                              {"updated_at", timeText(m.UpdatedAt)}});
}

json::Value ToJSON(const ContactMessage& m) {
  json::Value out = json::Value::record({{"id", m.Id},
                                         {"created_by_id", quotedSigned(m.CreatedById)},
                                         {"contact_id", m.ContactId},
                                         {"uuid", m.Uuid},
                                         {"content", m.Content},
                                         {"content_type", m.ContentType},
                                         {"is_deleted", m.IsDeleted},
                                         {"status", m.Status},
                                         {"reply_to_id", m.ReplyToID},
                                         {"deleted_at", timeText(m.DeletedAt)},
                                         {"received_at", timeText(m.ReceivedAt)},
                                         {"media", m.Media ? listOf(*m.Media) : json::Value()}});
  if (!m.AttachmentIDs.empty()) {
    json::Value ids = json::Value::array();
    for (std::int64_t id : m.AttachmentIDs) ids.push_back(id);
    out.set("attachment_ids", std::move(ids));
  }
  if (!m.Attachments.empty()) out.set("attachments", valueList(m.Attachments));
  if (!m.DriveRefIDs.empty()) out.set("drive_ref_ids", textList(m.DriveRefIDs));
  if (!m.DriveRefs.empty()) out.set("drive_refs", valueList(m.DriveRefs));
  if (!m.Reactions.empty()) out.set("reactions", listOf(m.Reactions));
  out.set("created_at", timeText(m.CreatedAt));
  out.set("updated_at", timeText(m.UpdatedAt));
  return out;
}

json::Value ToJSON(const ReceivedWSMessage& m) {
  json::Value out = json::Value::record();
  auto text = [&](std::string_view key, const std::string& v, bool omitEmpty) {
    if (!omitEmpty || !v.empty()) out.set(key, json::Value(v));
  };
  auto integer = [&](std::string_view key, std::int64_t v, bool omitEmpty) {
    if (!omitEmpty || v != 0) out.set(key, json::Value(v));
  };
  text("type", m.Type, false);
  out.set("messages", m.Messages ? listOf(*m.Messages) : json::Value());
  out.set("message", ToJSON(m.Message));
  out.set("data", m.Data);
  if (!m.Uuids.empty()) out.set("uuids", textList(m.Uuids));
  out.set("users", m.Users ? textList(*m.Users) : json::Value());
  if (m.Statuses && !m.Statuses->empty()) {
    json::Value statuses = json::Value::object();
    for (const auto& [id, status] : *m.Statuses) statuses.set(id, status);
    out.set("statuses", std::move(statuses));
  }
  integer("status", m.Status, false);
  integer("preference", m.Preference, true);
  if (m.DNDSuppressMessageNotifications) out.set("dnd_suppress_message_notifications", true);
  if (m.DNDSuppressCallRinging) out.set("dnd_suppress_call_ringing", true);
  text("updated_at", m.UpdatedAt, true);
  out.set("from", quotedSigned(m.From));
  text("err", m.Err, false);
  out.set("to", quotedSigned(m.To));
  out.set("user_id", quotedSigned(m.UserId));
  out.set("target_id", quotedSigned(m.TargetId));
  text("before", m.Before, false);
  text("next_before", m.NextBefore, false);
  text("requested_before", m.RequestedBefore, false);
  text("effective_before", m.EffectiveBefore, false);
  text("request_id", m.RequestID, true);
  text("generated_at", m.GeneratedAt, true);
  text("action", m.Action, true);
  text("uuid", m.Uuid, true);
  text("message_id", m.MessageID, true);
  text("reaction_key", m.ReactionKey, true);
  text("old_reaction_key", m.OldReactionKey, true);
  integer("delta", m.Delta, true);
  integer("count", m.Count, true);
  integer("old_delta", m.OldDelta, true);
  integer("old_count", m.OldCount, true);
  text("ts", m.Ts, true);
  return out;
}

// --- reading ----------------------------------------------------------------

Error DecodeMiniUserResponse(std::string_view json_text, MiniUserResponse& out) {
  out = {};
  json::Value q;
  if (Error e = identity::QuotedFields(json_text, q, {"id"})) return e;
  Fields f(q);
  std::int64_t id = 0;
  f.int64("id", id);
  out.ID = static_cast<std::uint64_t>(id);
  f.text("verevir", out.VereVir);
  f.text("user_image", out.UserImage);
  f.text("first_name", out.FirstName);
  f.text("last_name", out.LastName);
  return f.err();
}

Error ReadContactMedia(const json::Value& v, ContactMedia& out) {
  out = {};
  Error err;
  const json::Value* obj = recordObject(v, err);
  if (obj == nullptr) return err;
  QuotedID sender = quotedField(*obj, "created_by_id");
  if (sender.err) return sender.err;
  const json::Value& q = *obj;
  Fields f(q);
  f.uint64("id", out.Id);
  f.text("uuid", out.UUID);
  f.text("type", out.Type);
  f.text("name", out.Name);
  f.text("description", out.Description);
  f.text("url", out.URL);
  f.boolean("is_deleted", out.IsDeleted);
  out.CreatedByID = static_cast<std::uint64_t>(sender.value);
  f.time("deleted_at", out.DeletedAt);
  f.time("created_at", out.CreatedAt);
  f.time("updated_at", out.UpdatedAt);
  return f.err();
}

Error ReadContactMessage(const json::Value& v, ContactMessage& out) {
  out = {};
  Error err;
  const json::Value* obj = recordObject(v, err);
  if (obj == nullptr) return err;
  QuotedID sender = quotedField(*obj, "created_by_id");
  if (sender.err) return sender.err;
  return readMessageFields(*obj, sender.value, out);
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
    Error err;
    const json::Value* obj = recordObject(item, err);
    QuotedID sender = obj != nullptr ? quotedField(*obj, "created_by_id") : QuotedID{0, err};
    if (sender.err) {
      // A message whose sender cannot be read is dropped; the others stay.
      if (!first) first = std::move(sender.err);
      continue;
    }
    if (Error e = readMessageFields(*obj, sender.value, m); e && !first) first = std::move(e);
    out.push_back(std::move(m));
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

  Fields f(q);
  f.text("type", out.Type);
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
  f.texts("uuids", out.Uuids);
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
  f.int64("status", out.Status);
  f.int64("preference", out.Preference);
  f.boolean("dnd_suppress_message_notifications", out.DNDSuppressMessageNotifications);
  f.boolean("dnd_suppress_call_ringing", out.DNDSuppressCallRinging);
  f.text("updated_at", out.UpdatedAt);
  f.int64("from", out.From);
  f.text("err", out.Err);
  f.int64("to", out.To);
  f.int64("user_id", out.UserId);
  f.int64("target_id", out.TargetId);
  f.text("before", out.Before);
  f.text("next_before", out.NextBefore);
  f.text("requested_before", out.RequestedBefore);
  f.text("effective_before", out.EffectiveBefore);
  f.text("request_id", out.RequestID);
  f.text("generated_at", out.GeneratedAt);
  f.text("action", out.Action);
  f.text("uuid", out.Uuid);
  f.text("message_id", out.MessageID);
  f.text("reaction_key", out.ReactionKey);
  f.text("old_reaction_key", out.OldReactionKey);
  f.int64("delta", out.Delta);
  f.int64("count", out.Count);
  f.int64("old_delta", out.OldDelta);
  f.int64("old_count", out.OldCount);
  f.text("ts", out.Ts);
  return f.err();
}

}  // namespace tv::chat
