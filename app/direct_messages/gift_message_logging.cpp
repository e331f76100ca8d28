// Gift message diagnostics: which gift messages a direct-message frame holds,
// and one log line for each.
#include "app/direct_messages/gift_message_logging.h"

#include <set>

#include "internal/json/write.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

// A value logged is an identifier or a short status word. Anything else (a
// list or object in its generic form, free text, control characters) could
// be message content or break the line: it is logged as a marker instead.
constexpr std::size_t kMaxLoggedField = 128;
constexpr std::string_view kWithheld = "<withheld>";

bool identifierLike(std::string_view s) {
  if (s.size() > kMaxLoggedField) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string_view loggable(const std::string& s) { return identifierLike(s) ? std::string_view(s) : kWithheld; }

const json::Value* member(const json::Value& obj, std::string_view key) { return obj.get(key); }

// The object of a value without copying what is already an object; a text
// holding an object is decoded into a value of its own.
class ObjectOf {
 public:
  explicit ObjectOf(const json::Value* v) {
    if (v != nullptr && v->is_object()) {
      ref_ = v;
    } else {
      owned_ = giftDiagnosticRecord(v);
      ref_ = &owned_;
    }
  }
  ObjectOf(const ObjectOf&) = delete;
  ObjectOf& operator=(const ObjectOf&) = delete;
  const json::Value& operator*() const { return *ref_; }

 private:
  json::Value owned_;
  const json::Value* ref_;
};

// Merges the members of `from` into `into`, later keys replacing earlier ones.
void mergeInto(json::Value& into, const json::Value& from) {
  for (const auto& m : from.members()) into.set(m.key(), m.value);
}

// The kind the merged record of a candidate holds (see
// desktopGiftMessageDiagnosticFrom), read where it lies: of the snapshot,
// the content, the content's system card and the candidate's system card,
// merged in that order, the last that has a "kind" gives it. Nothing is
// copied, so a candidate that is no gift costs only the look-ups.
std::string giftKind(const json::Value& c) {
  const ObjectOf snapshot(member(c, "snapshot"));
  const ObjectOf content(member(c, "content"));
  const ObjectOf contentCard(member(*content, "system_card"));
  const ObjectOf card(member(c, "system_card"));
  const json::Value* kind = nullptr;
  for (const ObjectOf* r : {&card, &contentCard, &content, &snapshot}) {
    if (const json::Value* k = member(**r, "kind")) {
      kind = k;
      break;
    }
  }
  return text::to_lower(giftDiagnosticString({kind, member(c, "message_type")}));
}

bool isGiftKind(std::string_view kind) { return kind == "subscription_gift" || kind == "wallet_gift"; }

// True when `v` reads as an empty record without decoding anything: absent,
// null, or neither an object nor a text that may hold one.
bool emptyRecord(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_object()) return false;
  auto s = v->as_string();
  return !s || !text::trim(*s).starts_with('{');
}

// True when giftKind(c) is certainly empty: no snapshot, content or system
// card that reads as a record, and no message type. Most messages are plain
// text and stop here, before any record is looked into.
bool plainlyNoGift(const json::Value& c) {
  const json::Value* messageType = c.get("message_type");
  return emptyRecord(c.get("snapshot")) && emptyRecord(c.get("content")) && emptyRecord(c.get("system_card")) &&
         (messageType == nullptr || messageType->is_null());
}

}  // namespace

json::Value giftDiagnosticRecord(const json::Value* v) {
  if (v == nullptr) return json::Value::object();
  if (v->is_object()) return *v;
  // Only a text that starts as an object can decode to one: message text
  // is not handed to the reader at all.
  if (auto s = v->as_string(); s && text::trim(*s).starts_with('{')) {
    json::Value decoded;
    if (!userid::Decode(*s, decoded) && decoded.is_object()) return decoded;
  }
  return json::Value::object();
}

std::string giftDiagnosticString(std::initializer_list<const json::Value*> values) {
  for (const json::Value* v : values) {
    if (v == nullptr || v->is_null()) continue;
    std::string t(text::trim(json::text_form(v, "")));
    if (!t.empty() && t != "<nil>") return t;
  }
  return {};
}

GiftCandidateResult desktopGiftMessageDiagnosticFrom(const json::Value& c, const json::Value& f,
                                                     const json::Value& d) {
  GiftCandidateResult out;
  if (plainlyNoGift(c) || !isGiftKind(giftKind(c))) return out;

  const json::Value content = giftDiagnosticRecord(member(c, "content"));
  json::Value s = giftDiagnosticRecord(member(c, "snapshot"));
  mergeInto(s, content);
  mergeInto(s, giftDiagnosticRecord(member(content, "system_card")));
  mergeInto(s, giftDiagnosticRecord(member(c, "system_card")));

  const std::string kind = text::to_lower(giftDiagnosticString({member(s, "kind"), member(c, "message_type")}));
  if (!isGiftKind(kind)) return out;

  const json::Value source = giftDiagnosticRecord(member(s, "source"));
  const json::Value metadata = giftDiagnosticRecord(member(s, "metadata"));
  desktopGiftMessageDiagnostic& r = out.record;
  r.Kind = kind;
  r.GiftID = giftDiagnosticString({member(source, "id"), member(s, "gift_id"), member(metadata, "gift_id")});
  r.MessageID = giftDiagnosticString({member(c, "uuid"), member(c, "message_id"), member(c, "id"),
                                      member(f, "message_id"), member(f, "uuid"), member(d, "message_id"),
                                      member(d, "uuid")});
  r.ConversationID = giftDiagnosticString({member(c, "conversation_id_str"), member(c, "conversation_id"),
                                           member(f, "conversation_id_str"), member(f, "conversation_id"),
                                           member(d, "conversation_id_str"), member(d, "conversation_id")});
  r.EventID = giftDiagnosticString({member(f, "event_id"), member(d, "event_id")});
  r.EventType = text::to_lower(giftDiagnosticString({member(f, "type"), member(d, "type")}));
  r.Status = giftDiagnosticString({member(s, "action_status"), member(s, "status")});
  r.FromUserID = giftDiagnosticString(
      {member(f, "from"), member(d, "from"), member(c, "author_id"), member(c, "created_by_id")});
  r.ToUserID = giftDiagnosticString({member(f, "to"), member(d, "to")});
  r.TargetUserID = giftDiagnosticString({member(f, "target_id"), member(d, "target_id"),
                                         member(s, "target_user_id"), member(metadata, "receiver_user_id")});
  out.isGift = true;
  return out;
}

std::vector<desktopGiftMessageDiagnostic> desktopGiftMessageDiagnostics(const json::Value& frame) {
  const ObjectOf f(&frame);
  const ObjectOf d(member(*f, "data"));

  std::vector<desktopGiftMessageDiagnostic> out;
  std::set<std::string> seen;
  // The candidates in order: the frame, its data, their messages, then the
  // elements of their message lists.
  auto consider = [&](const json::Value* candidate) {
    const ObjectOf c(candidate);
    if (plainlyNoGift(*c)) return;
    GiftCandidateResult r = desktopGiftMessageDiagnosticFrom(*c, *f, *d);
    if (!r.isGift) return;
    std::string key = r.record.Kind + ":" + r.record.GiftID + ":" + r.record.MessageID;
    if (!seen.insert(std::move(key)).second) return;
    out.push_back(std::move(r.record));
  };
  consider(&*f);
  consider(&*d);
  consider(member(*f, "message"));
  consider(member(*d, "message"));
  for (const json::Value* list : {member(*f, "messages"), member(*d, "messages")}) {
    if (list == nullptr || !list->is_array()) continue;
    for (const json::Value& item : list->items()) consider(&item);
  }
  return out;
}

void logDesktopGiftMessages(std::string_view stage, const json::Value& frame) {
  for (const auto& r : desktopGiftMessageDiagnostics(frame)) {
    text::log_printf(
        "gift_message_client client=desktop stage=%s kind=%s gift_id=%s message_id=%s conversation_id=%s "
        "event_id=%s event_type=%s gift_status=%s from_user_id=%s to_user_id=%s target_user_id=%s",
        stage, loggable(r.Kind), loggable(r.GiftID), loggable(r.MessageID), loggable(r.ConversationID),
        loggable(r.EventID), loggable(r.EventType), loggable(r.Status), loggable(r.FromUserID),
        loggable(r.ToUserID), loggable(r.TargetUserID));
  }
}

}  // namespace tv::app
