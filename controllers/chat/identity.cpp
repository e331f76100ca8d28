#include "controllers/chat/identity.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/json/write_out.h"
#include "internal/userid/userid.h"

namespace tv::chat {
namespace {

const Error& notObjectError() {
  static const Error e("direct-message record is not a JSON object");
  return e;
}

// Two digits of 0 to 99.
void putTwo(char* p, std::int64_t v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// The text encoding::format_rfc3339_into writes (with nanoseconds) for a
// time at offset zero, without its general steps; 0 for any other time,
// whose text is left to it.
std::size_t formatUTCTime(const encoding::Time& t, std::span<char, encoding::kRFC3339MaxLength> out) {
  if (t.offset_seconds != 0 || t.nanos < 0 || t.nanos >= 1'000'000'000) return 0;
  std::int64_t days = t.unix_seconds / 86400;
  std::int64_t sod = t.unix_seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  // The civil date of a day count (days since 1970-01-01), in the proleptic
  // Gregorian calendar.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) return 0;
  char* p = out.data();
  putTwo(p, year / 100);
  putTwo(p + 2, year % 100);
  p[4] = '-';
  putTwo(p + 5, month);
  p[7] = '-';
  putTwo(p + 8, day);
  p[10] = 'T';
  putTwo(p + 11, sod / 3600);
  p[13] = ':';
  putTwo(p + 14, sod / 60 % 60);
  p[16] = ':';
  putTwo(p + 17, sod % 60);
  std::size_t n = 19;
  if (t.nanos > 0) {
    // Nine digits, then the trailing zeros dropped.
    p[19] = '.';
    std::int64_t v = t.nanos;
    for (std::size_t i = 28; i >= 20; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    n = 29;
    while (p[n - 1] == '0') --n;
  }
  p[n++] = 'Z';
  return n;
}

}  // namespace

namespace {

// The digits of s[at, at + n) as a number; -1 unless all are ASCII digits.
int digitsAt(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// encoding::parse_rfc3339 of the form the service writes,
// "YYYY-MM-DDThh:mm:ss[.fraction]Z", without its general steps; false for
// any other text (well-formed or not), which is left to it.
bool parseUTCTime(std::string_view s, encoding::Time& out) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s.back() != 'Z') {
    return false;
  }
  const int year = digitsAt(s, 0, 4);
  const int month = digitsAt(s, 5, 2);
  const int day = digitsAt(s, 8, 2);
  const int hour = digitsAt(s, 11, 2);
  const int minute = digitsAt(s, 14, 2);
  const int second = digitsAt(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > (month == 2 && leap ? 29 : kDays[month - 1])) return false;
  std::int32_t nanos = 0;
  const std::size_t end = s.size() - 1;  // the 'Z'
  if (end != 19) {
    // A fraction of at least one digit; digits beyond the ninth dropped.
    if (s[19] != '.' || end == 20) return false;
    std::int32_t scale = 100'000'000;
    for (std::size_t i = 20; i < end; ++i) {
      const char c = s[i];
      if (c < '0' || c > '9') return false;
      nanos += (c - '0') * scale;
      scale /= 10;
    }
  }
  // Days since 1970-01-01 of the civil date, in the proleptic Gregorian
  // calendar.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  out = encoding::Time{days * 86400 + hour * 3600 + minute * 60 + second, nanos, 0};
  return true;
}

}  // namespace

bool TimeCodec::read(const json::Value& v, encoding::Time& out, Error&) {
  auto s = v.as_string();
  if (!s) return false;
  encoding::Time t;
  if (!parseUTCTime(*s, t) && encoding::parse_rfc3339(*s, &t)) return false;
  out = t;
  return true;
}

namespace {

// The text TimeCodec::write gives a time, in `buf`.
std::string_view timeText(const encoding::Time& t, std::span<char, encoding::kRFC3339MaxLength> buf) {
  // Most times of a message are unset: their text is known without
  // formatting the calendar.
  if (t.unix_seconds == encoding::kZeroTimeUnixSeconds && t.nanos == 0 && t.offset_seconds == 0) {
    return "0001-01-01T00:00:00Z";
  }
  std::size_t n = formatUTCTime(t, buf);
  if (n == 0) n = encoding::format_rfc3339_into(t, true, buf);
  if (n == 0) n = encoding::format_rfc3339_into(encoding::kZeroTime, true, buf);
  return std::string_view(buf.data(), n);
}

}  // namespace

json::Value TimeCodec::write(const encoding::Time& t) {
  char buf[encoding::kRFC3339MaxLength];
  return json::Value(timeText(t, buf));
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
namespace {

// The members of a written message whose lists are all empty, in the order
// the record's table writes them (the lists are left out).
constexpr std::array<std::string_view, 14> kPlainMessageKeys = {
    "id",          "created_by_id", "contact_id", "uuid",  "content",    "content_type", "is_deleted",
    "status",      "reply_to_id",   "deleted_at", "received_at", "media", "created_at",   "updated_at",
};
static_assert(json::record_detail::field_count<ContactMessage> == 19,
              "the plain-message writer below names every field of the table: keep it in step");
enum PlainMessageMember : std::size_t {
  kId, kCreatedById, kContactId, kUuid, kContent, kContentType, kIsDeleted,
  kStatus, kReplyToID, kDeletedAt, kReceivedAt, kMedia, kCreatedAt, kUpdatedAt,
};

// The written empty message, when the table writes it with exactly these
// members; none otherwise (the table changed: every message is then written
// by the table).
const json::Value* plainMessageTemplate() {
  static const std::optional<json::Value> written = [] {
    json::Value v = json::to_value(ContactMessage{});
    const auto members = v.members();
    if (members.size() != kPlainMessageKeys.size()) return std::optional<json::Value>();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key() != kPlainMessageKeys[i]) return std::optional<json::Value>();
    }
    return std::optional<json::Value>(std::move(v));
  }();
  return written ? &*written : nullptr;
}

bool isZeroTime(const encoding::Time& t) {
  return t.unix_seconds == encoding::kZeroTimeUnixSeconds && t.nanos == 0 && t.offset_seconds == 0;
}

}  // namespace

json::Value ToJSON(const ContactMessage& m) {
  // Most messages carry no lists and leave most fields unset: their record
  // is the written empty message with the set fields written over it, each
  // by the table's own codec, instead of member after member.
  const json::Value* empty = plainMessageTemplate();
  if (empty == nullptr || !m.AttachmentIDs.empty() || !m.Attachments.empty() || !m.DriveRefIDs.empty() ||
      !m.DriveRefs.empty() || !m.Reactions.empty()) {
    return json::to_value(m);
  }
  json::Value out = *empty;
  const auto members = out.members();
  auto put = [&](PlainMessageMember k, json::Value v) { members[k].value = std::move(v); };
  if (m.Id != 0) put(kId, json::codec<std::uint64_t>::write(m.Id));
  if (m.CreatedById != 0) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), m.CreatedById).ptr;
    put(kCreatedById, json::Value(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()))));
  }
  if (m.ContactId != 0) put(kContactId, json::codec<std::int64_t>::write(m.ContactId));
  if (!m.Uuid.empty()) put(kUuid, json::codec<std::string>::write(m.Uuid));
  if (!m.Content.empty()) put(kContent, json::codec<std::string>::write(m.Content));
  if (!m.ContentType.empty()) put(kContentType, json::codec<std::string>::write(m.ContentType));
  if (m.IsDeleted) put(kIsDeleted, json::codec<bool>::write(m.IsDeleted));
  if (m.Status != 0) put(kStatus, json::codec<std::int64_t>::write(m.Status));
  if (!m.ReplyToID.empty()) put(kReplyToID, json::codec<std::string>::write(m.ReplyToID));
  if (!isZeroTime(m.DeletedAt)) put(kDeletedAt, TimeCodec::write(m.DeletedAt));
  if (!isZeroTime(m.ReceivedAt)) put(kReceivedAt, TimeCodec::write(m.ReceivedAt));
  if (m.Media) put(kMedia, MediaListCodec::write(m.Media));
  if (!isZeroTime(m.CreatedAt)) put(kCreatedAt, TimeCodec::write(m.CreatedAt));
  if (!isZeroTime(m.UpdatedAt)) put(kUpdatedAt, TimeCodec::write(m.UpdatedAt));
  return out;
}

namespace {

using json::detail::Out;

template <class I>
void putDecimal(Out& o, I v) {
  o.commit_to(json::detail::put_decimal(o.reserve(24), v));
}

// A time as its quoted text: the texts TimeCodec::write gives hold nothing
// to escape.
void putTime(Out& o, const encoding::Time& t) {
  char* p = o.reserve(encoding::kRFC3339MaxLength + 2);
  const std::string_view text = timeText(t, std::span<char, encoding::kRFC3339MaxLength>(p + 1, encoding::kRFC3339MaxLength));
  p[0] = '"';
  if (text.data() != p + 1) std::memcpy(p + 1, text.data(), text.size());
  p[text.size() + 1] = '"';
  o.commit(text.size() + 2);
}

void putText(Out& o, std::string_view s) { json::detail::put_quoted(o, s, json::detail::Invalid::kEscape); }

}  // namespace

bool AppendContactMessageJSON(std::string& out, const ContactMessage& m) {
  if (!m.AttachmentIDs.empty() || !m.Attachments.empty() || !m.DriveRefIDs.empty() || !m.DriveRefs.empty() ||
      !m.Reactions.empty() || m.Media) {
    return !json::encode(ToJSON(m), out);
  }
  // The members of ToJSON's record in its order, each as the JSON writer
  // writes its value.
  Out o(out);
  o.put(R"({"id":)");
  putDecimal(o, m.Id);
  o.put(R"(,"created_by_id":")");
  putDecimal(o, m.CreatedById);
  o.put(R"(","contact_id":)");
  putDecimal(o, m.ContactId);
  o.put(R"(,"uuid":)");
  putText(o, m.Uuid);
  o.put(R"(,"content":)");
  putText(o, m.Content);
  o.put(R"(,"content_type":)");
  putText(o, m.ContentType);
  o.put(m.IsDeleted ? std::string_view(R"(,"is_deleted":true,"status":)")
                    : std::string_view(R"(,"is_deleted":false,"status":)"));
  putDecimal(o, m.Status);
  o.put(R"(,"reply_to_id":)");
  putText(o, m.ReplyToID);
  o.put(R"(,"deleted_at":)");
  putTime(o, m.DeletedAt);
  o.put(R"(,"received_at":)");
  putTime(o, m.ReceivedAt);
  o.put(R"(,"media":null,"created_at":)");
  putTime(o, m.CreatedAt);
  o.put(R"(,"updated_at":)");
  putTime(o, m.UpdatedAt);
  o.put('}');
  return true;
}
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

namespace {

// Reading a message as the record's table reads it, with the members of a
// decoded object matched to the fields in one pass over its keys.
//
// The table's rules, kept here: the ID fields are read first, from their key
// and "_str" twin, and any failure refuses the whole record; then every field
// in the table's order: absent leaves it, null resets an optional, a wrong
// kind leaves it and reports the first error. Keys match without case only
// where a key is not lower-case ASCII: such an object, and anything that is
// not a map, is read by the table itself.
using MessageTraits = json::record_traits<ContactMessage>;
constexpr std::size_t kMessageFields = json::record_detail::field_count<ContactMessage>;

constexpr std::array<std::string_view, kMessageFields> messageFieldNames() {
  std::array<std::string_view, kMessageFields> names{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((names[i++] = f.name), ...); }, MessageTraits::fields);
  return names;
}
constexpr std::array<std::string_view, kMessageFields> kMessageFieldNames = messageFieldNames();

constexpr std::array<bool, kMessageFields> messageIdFields() {
  std::array<bool, kMessageFields> ids{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((ids[i++] = requires { f.read; }), ...); }, MessageTraits::fields);
  return ids;
}
constexpr std::array<bool, kMessageFields> kMessageIdFields = messageIdFields();

static_assert(json::record_detail::kSortedNames<ContactMessage>.lower, "field names are lower-case ASCII");
static_assert(json::record_detail::distinct_names<ContactMessage>(), "each key names one field");

// The field names by length, so that a key is compared with the few names
// of its own length only.
struct MessageNamesByLength {
  static constexpr std::size_t kMaxLength = 24;
  std::array<std::uint8_t, kMaxLength + 2> first{};  // first[len] .. first[len + 1]
  std::array<std::uint8_t, kMessageFields> field{};
};
constexpr MessageNamesByLength messageNamesByLength() {
  MessageNamesByLength t;
  std::size_t next = 0;
  for (std::size_t len = 0; len <= MessageNamesByLength::kMaxLength; ++len) {
    t.first[len] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kMessageFields; ++i) {
      if (kMessageFieldNames[i].size() == len) t.field[next++] = static_cast<std::uint8_t>(i);
    }
  }
  t.first[MessageNamesByLength::kMaxLength + 1] = static_cast<std::uint8_t>(next);
  return t;
}
constexpr MessageNamesByLength kMessageNamesByLength = messageNamesByLength();
static_assert(kMessageNamesByLength.first[MessageNamesByLength::kMaxLength + 1] == kMessageFields,
              "every field name is short enough to be sorted by length");

// The field of a key matched exactly; kMessageFields when none.
std::size_t messageField(std::string_view key) {
  if (key.size() > MessageNamesByLength::kMaxLength) return kMessageFields;
  for (std::size_t j = kMessageNamesByLength.first[key.size()]; j < kMessageNamesByLength.first[key.size() + 1]; ++j) {
    const std::size_t i = kMessageNamesByLength.field[j];
    const std::string_view name = kMessageFieldNames[i];
    if (name[0] == key[0] && std::memcmp(name.data(), key.data(), key.size()) == 0) return i;
  }
  return kMessageFields;
}

bool upperOrWide(std::string_view key) {
  for (char c : key) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The members of a map for each field, and for each ID field its twin; false
// when some key might match a field without case.
struct MessageSlots {
  std::array<const json::Value*, kMessageFields> plain{};
  std::array<const json::Value*, kMessageFields> twin{};
};
bool findMessageSlots(const json::Value& map, MessageSlots& slots) {
  for (const json::Member& m : map.members()) {
    const std::string_view key = m.key();
    if (key.empty()) continue;
    if (std::size_t i = messageField(key); i < kMessageFields) {
      slots.plain[i] = &m.value;
      continue;
    }
    if (key.size() > 4 && key.ends_with("_str")) {
      if (std::size_t i = messageField(key.substr(0, key.size() - 4)); i < kMessageFields && kMessageIdFields[i]) {
        slots.twin[i] = &m.value;
        continue;
      }
    }
    if (upperOrWide(key)) return false;
  }
  return true;
}

template <class C, class M>
void readFound(std::string_view name, const json::Value* v, M& out, Error& err) {
  if (v == nullptr) return;
  if (v->is_null()) {
    if constexpr (requires { out.reset(); }) out.reset();
    return;
  }
  Error nested;
  if (!C::read(*v, out, nested) && !err) err = nested ? std::move(nested) : json::field_error(name);
}

json::RecordRead readMessageRecord(const json::Value& v, ContactMessage& out) {
  MessageSlots slots;
  if (!v.is_map() || !findMessageSlots(v, slots)) return json::read_record(v, out);
  Error idErr;
  std::size_t k = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.read; }) {
            using M = std::remove_cvref_t<decltype(out.*fd.member)>;
            std::uint64_t id = 0;
            if (idErr) {
            } else if (Error e = fd.read(slots.plain[k], slots.twin[k], id)) {
              idErr = std::move(e);
            } else if (id > static_cast<std::uint64_t>(std::numeric_limits<M>::max())) {
              idErr = json::field_error(fd.name);
            } else {
              out.*fd.member = static_cast<M>(id);
            }
          }
          ++k;
        };
        (one(f), ...);
      },
      MessageTraits::fields);
  if (idErr) {
    out = ContactMessage{};
    return {std::move(idErr), true};
  }
  Error err;
  k = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { typename std::remove_cvref_t<decltype(fd)>::codec_type; }) {
            using C = typename std::remove_cvref_t<decltype(fd)>::codec_type;
            if (!(fd.flags & json::kWriteOnly)) readFound<C>(fd.name, slots.plain[k], out.*fd.member, err);
          }
          ++k;
        };
        (one(f), ...);
      },
      MessageTraits::fields);
  return {std::move(err), false};
}

}  // namespace

Error ReadContactMessage(const json::Value& v, ContactMessage& out) {
  out = {};
  if (v.is_null()) return {};
  return readMessageRecord(v, out).err;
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
    json::RecordRead r = item.is_null() ? json::RecordRead{} : readMessageRecord(item, m);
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
