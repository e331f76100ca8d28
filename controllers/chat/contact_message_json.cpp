// The direct message's record as the realtime routing reads and writes it
// most: read with its keys matched to the fields in one pass, written over
// the written empty message or straight to its JSON text. Each is held to
// the record's table (controllers/chat/identity.h), which reads and writes
// whatever these leave to it.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "controllers/chat/identity.h"
#include "controllers/chat/id_texts.h"
#include "controllers/chat/plain_id.h"
#include "controllers/chat/name_index.h"
#include "controllers/chat/time_text.h"
#include "internal/json/write.h"
#include "internal/json/scan.h"
#include "internal/json/write_out.h"
#include "internal/text/short_bytes.h"

namespace tv::chat {
namespace {

const Error& notObjectError() {
  static const Error e("direct-message record is not a JSON object");
  return e;
}

}  // namespace

// --- writing ----------------------------------------------------------------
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

// Most of a message's numbers are unset: a zero is one byte, in line.
template <class I>
[[gnu::always_inline]] inline void putDecimal(Out& o, I v) {
  if (v == 0) {
    o.put('0');
    return;
  }
  o.commit_to(json::detail::put_decimal(o.reserve(24), v));
}

// A time as its quoted text: the texts TimeCodec::write gives hold nothing
// to escape.
void putTime(Out& o, const encoding::Time& t) {
  char* p = o.reserve(encoding::kRFC3339MaxLength + 2);
  const std::string_view text = TimeText(t, std::span<char, encoding::kRFC3339MaxLength>(p + 1, encoding::kRFC3339MaxLength));
  p[0] = '"';
  if (text.data() != p + 1) std::memcpy(p + 1, text.data(), text.size());
  p[text.size() + 1] = '"';
  o.commit(text.size() + 2);
}

void putText(Out& o, const std::string& s) {
  if (s.empty()) {
    o.put(R"("")");
    return;
  }
#if defined(__SSE2__)
  // A short text (a content type, a short reply) is checked and copied as
  // one block of 16 bytes: a string's room is never less than that (its
  // inner buffer), and the bytes past its end are left out of the check and
  // written over or not committed.
  if (const std::size_t n = s.size(); n < 16 && s.capacity() >= 15) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
    if ((json::detail::escape_special_mask(x) & ((1u << n) - 1)) == 0) {
      char* p = o.reserve(18);
      p[0] = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1), x);
      p[n + 1] = '"';
      o.commit(n + 2);
      return;
    }
  }
  // A message's ID and most contents are long enough to be checked and
  // copied in one pass, as the writer writes a long text of a value.
  if (json::detail::put_plain_text(o, s)) return;
#endif
  json::detail::put_quoted(o, s, json::detail::Invalid::kEscape);
}

// The unset time's text, which TimeText gives without formatting.
constexpr std::string_view kZeroTimeText = R"("0001-01-01T00:00:00Z")";

// `key` (the comma and quoted name before the value) and the time.
void putTimeMember(Out& o, std::string_view key, const encoding::Time& t) {
  o.put(key);
  if (isZeroTime(t)) {
    o.put(kZeroTimeText);
  } else {
    putTime(o, t);
  }
}

}  // namespace

namespace {

// Whether the message is written with every member at a fixed place: no
// lists, no media.
bool plainMessage(const ContactMessage& m) {
  return m.AttachmentIDs.empty() && m.Attachments.empty() && m.DriveRefIDs.empty() && m.DriveRefs.empty() &&
         m.Reactions.empty() && !m.Media;
}

// The members of ToJSON's record of a plain message in its order, each as
// the JSON writer writes its value. Most of a message's numbers and flags
// are unset: what lies between its texts is then one piece.
void putPlainMessage(Out& o, const ContactMessage& m, IDTexts* ids) {
  if (m.Id == 0) {
    o.put(R"({"id":0,"created_by_id":")");
  } else {
    o.put(R"({"id":)");
    putDecimal(o, m.Id);
    o.put(R"(,"created_by_id":")");
  }
  if (ids != nullptr) {
    ids->put(o, m.CreatedById);
  } else {
    putDecimal(o, m.CreatedById);
  }
  if (m.ContactId == 0) {
    o.put(R"(","contact_id":0,"uuid":)");
  } else {
    o.put(R"(","contact_id":)");
    putDecimal(o, m.ContactId);
    o.put(R"(,"uuid":)");
  }
  putText(o, m.Uuid);
  o.put(R"(,"content":)");
  putText(o, m.Content);
  o.put(R"(,"content_type":)");
  putText(o, m.ContentType);
  const bool unsetTimes = isZeroTime(m.DeletedAt) && isZeroTime(m.ReceivedAt);
  if (!m.IsDeleted && m.Status == 0 && m.ReplyToID.empty() && unsetTimes) {
    // Neither deleted nor received yet, and no reply: everything up to the
    // time it was made.
    o.put(R"(,"is_deleted":false,"status":0,"reply_to_id":"","deleted_at":"0001-01-01T00:00:00Z","received_at":"0001-01-01T00:00:00Z","media":null,"created_at":)");
  } else {
    o.put(m.IsDeleted ? std::string_view(R"(,"is_deleted":true,"status":)")
                      : std::string_view(R"(,"is_deleted":false,"status":)"));
    putDecimal(o, m.Status);
    o.put(R"(,"reply_to_id":)");
    putText(o, m.ReplyToID);
    if (unsetTimes) {
      o.put(R"(,"deleted_at":"0001-01-01T00:00:00Z","received_at":"0001-01-01T00:00:00Z","media":null)");
    } else {
      putTimeMember(o, R"(,"deleted_at":)", m.DeletedAt);
      putTimeMember(o, R"(,"received_at":)", m.ReceivedAt);
      o.put(R"(,"media":null)");
    }
    o.put(R"(,"created_at":)");
  }
  if (isZeroTime(m.CreatedAt)) {
    o.put(kZeroTimeText);
  } else {
    putTime(o, m.CreatedAt);
  }
  if (isZeroTime(m.UpdatedAt)) {
    o.put(R"(,"updated_at":"0001-01-01T00:00:00Z"})");
  } else {
    putTimeMember(o, R"(,"updated_at":)", m.UpdatedAt);
    o.put('}');
  }
}

}  // namespace

bool AppendContactMessageJSON(std::string& out, const ContactMessage& m) {
  if (!plainMessage(m)) return !json::encode(ToJSON(m), out);
  Out o(out);
  putPlainMessage(o, m, nullptr);
  return true;
}

bool AppendPlainContactMessageJSON(json::detail::Out& o, const ContactMessage& m) {
  if (!plainMessage(m)) return false;
  putPlainMessage(o, m, nullptr);
  return true;
}

bool AppendPlainContactMessageJSON(json::detail::Out& o, const ContactMessage& m, IDTexts& ids) {
  if (!plainMessage(m)) return false;
  putPlainMessage(o, m, &ids);
  return true;
}

std::size_t PlainContactMessageTextSize(const ContactMessage& m) {
  return m.Uuid.size() + m.Content.size() + m.ContentType.size() + m.ReplyToID.size();
}

// --- reading ----------------------------------------------------------------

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

// The field names, found by length.
constexpr NameIndex<kMessageFields, 24> kMessageNames(kMessageFieldNames);
static_assert(kMessageNames.complete(), "every field name is short enough to be found");

// The field of a key matched exactly; kMessageFields when none.
std::size_t messageField(std::string_view key) { return kMessageNames.find(key); }

bool upperOrWide(std::string_view key) {
  for (char c : key) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The members of a map for each field, and for each ID field its twin. A
// slot holds a member only where its bit is set: nothing is cleared first,
// most of the slots stay unused.
class MessageSlots {
  static_assert(kMessageFields <= 32, "one bit a field");

 public:
  const json::Value* plain(std::size_t i) const { return (plainSet_ >> i & 1u) != 0 ? plain_[i] : nullptr; }
  const json::Value* twin(std::size_t i) const { return (twinSet_ >> i & 1u) != 0 ? twin_[i] : nullptr; }
  void setPlain(std::size_t i, const json::Value* v) {
    plain_[i] = v;
    plainSet_ |= std::uint32_t{1} << i;
  }
  void setTwin(std::size_t i, const json::Value* v) {
    twin_[i] = v;
    twinSet_ |= std::uint32_t{1} << i;
  }

 private:
  std::array<const json::Value*, kMessageFields> plain_;
  std::array<const json::Value*, kMessageFields> twin_;
  std::uint32_t plainSet_ = 0;
  std::uint32_t twinSet_ = 0;
};
// False when some key might match a field without case.
bool findMessageSlots(const json::Value& map, MessageSlots& slots) {
  for (const json::Member& m : map.members()) {
    const std::string_view key = m.key();
    if (key.empty()) continue;
    if (std::size_t i = messageField(key); i < kMessageFields) {
      slots.setPlain(i, &m.value);
      continue;
    }
    if (key.size() > 4 && key.ends_with("_str")) {
      if (std::size_t i = messageField(key.substr(0, key.size() - 4)); i < kMessageFields && kMessageIdFields[i]) {
        slots.setTwin(i, &m.value);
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
  if constexpr (std::is_same_v<M, std::string>) {
    // A text into a field still empty, as a message read anew has it: put
    // after the nothing it holds, which skips the general replacing steps.
    if (auto s = v->as_string(); s && out.empty()) {
      out.append(*s);
      return;
    }
  }
  Error nested;
  if (!C::read(*v, out, nested) && !err) err = nested ? std::move(nested) : json::field_error(name);
}

json::RecordRead readMessageRecord(const json::Value& v, ContactMessage& out, const KnownID& known = {}) {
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
            const json::Value* plain = slots.plain(k);
            const json::Value* twin = slots.twin(k);
            const std::optional<std::string_view> text =
                twin == nullptr && plain != nullptr ? plain->as_string() : std::nullopt;
            if (!idErr) {
              // The service's own form is read as ReadQuotedID reads it,
              // without its general steps.
              bool plainID = false;
              if (fd.read == &userid::ReadQuotedID && text) {
                if (!known.text.empty() && text->size() == known.text.size() &&
                    text::SameBytes(text->data(), known.text.data(), known.text.size())) {
                  id = known.value;
                  plainID = true;
                } else {
                  plainID = ReadPlainID(*text, id);
                }
              }
              Error e = plainID ? Error() : fd.read(plain, twin, id);
              if (e) {
                idErr = std::move(e);
              } else if (id > static_cast<std::uint64_t>(std::numeric_limits<M>::max())) {
                idErr = json::field_error(fd.name);
              } else {
                out.*fd.member = static_cast<M>(id);
              }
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
            if (!(fd.flags & json::kWriteOnly)) readFound<C>(fd.name, slots.plain(k), out.*fd.member, err);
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
  return ReadNewContactMessage(v, out);
}

Error ReadNewContactMessage(const json::Value& v, ContactMessage& out) {
  if (v.is_null()) return {};
  return readMessageRecord(v, out).err;
}

Error ReadNewContactMessage(const json::Value& v, ContactMessage& out, const KnownID& known) {
  if (v.is_null()) return {};
  return readMessageRecord(v, out, known).err;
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

}  // namespace tv::chat
