#include "controllers/chat/identity.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "controllers/chat/time_text.h"
#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/short_bytes.h"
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

// Eight bytes of a text as a word, the first byte lowest.
std::uint64_t word(const char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  return x;
}

// Whether the bytes of `x` where `digits` has 0xFF are ASCII digits and the
// bytes where `fixed` has 0xFF are those of `want`. A byte of 0xFA or more
// would carry into the next when 6 is added: it fails its own test, digit
// or fixed, so a word that passes had no carry.
bool shaped(std::uint64_t x, std::uint64_t digits, std::uint64_t fixed, std::uint64_t want) {
  const std::uint64_t high = 0xF0F0F0F0F0F0F0F0u & digits;
  const std::uint64_t threes = 0x3030303030303030u & digits;
  return (x & fixed) == want && (x & high) == threes && ((x + 0x0606060606060606u) & high) == threes;
}

// encoding::parse_rfc3339 of the form the service writes,
// "YYYY-MM-DDThh:mm:ss[.fraction]Z", without its general steps; false for
// any other text (well-formed or not), which is left to it. The date and
// the hour and minute are checked and read as two words.
bool parseUTCTime(std::string_view s, encoding::Time& out) {
  if (s.size() < 20 || s[16] != ':' || s.back() != 'Z') return false;
  const std::uint64_t date = word(s.data());       // "YYYY-MM-"
  const std::uint64_t clock = word(s.data() + 8);  // "DDThh:mm"
  if (!shaped(date, 0x00FFFF00FFFFFFFFu, 0xFF0000FF00000000u, 0x2D00002D00000000u) ||
      !shaped(clock, 0xFFFF00FFFF00FFFFu, 0x0000FF0000FF0000u, 0x00003A0000540000u)) {
    return false;
  }
  const auto s17 = static_cast<unsigned char>(s[17] - '0');
  const auto s18 = static_cast<unsigned char>(s[18] - '0');
  if (s17 > 9 || s18 > 9) return false;
  // Each byte's digit, then each byte with ten times its digit and the next
  // byte's digit: the two-digit numbers start at bytes 0 and 2 ("YYYY"), 5
  // (month); 0 (day), 3 (hour) and 6 (minute). No byte carries: a digit is
  // at most 9, a separator's low half at most 13.
  const std::uint64_t dateDigits = date & 0x0F0F0F0F0F0F0F0Fu;
  const std::uint64_t clockDigits = clock & 0x0F0F0F0F0F0F0F0Fu;
  const std::uint64_t datePairs = dateDigits * 10 + (dateDigits >> 8);
  const std::uint64_t clockPairs = clockDigits * 10 + (clockDigits >> 8);
  const auto pair = [](std::uint64_t pairs, int at) { return static_cast<int>(pairs >> (8 * at) & 0xFF); };
  const int year = pair(datePairs, 0) * 100 + pair(datePairs, 2);
  const int month = pair(datePairs, 5);
  const int day = pair(clockPairs, 0);
  const int hour = pair(clockPairs, 3);
  const int minute = pair(clockPairs, 6);
  const int second = s17 * 10 + s18;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > (month == 2 && leap ? 29 : kDays[month - 1])) return false;
  std::int32_t nanos = 0;
  const std::size_t end = s.size() - 1;  // the 'Z'
  if (end != 19) {
    // A fraction of at least one digit; digits beyond the ninth dropped.
    if (s[19] != '.' || end == 20) return false;
    static constexpr std::int32_t kScale[9] = {100'000'000, 10'000'000, 1'000'000, 100'000, 10'000,
                                               1'000,       100,        10,        1};
    for (std::size_t i = 20; i < end; ++i) {
      const auto d = static_cast<unsigned char>(s[i] - '0');
      if (d > 9) return false;
      if (i - 20 < 9) nanos += d * kScale[i - 20];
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

// Whether a text parseUTCTime read is the very text formatUTCTime writes for
// its time: a fraction, if any, of at most nine digits and no trailing zero
// (the writer drops those); the rest of the form is fixed.
bool writtenForm(std::string_view s) {
  const std::size_t end = s.size() - 1;  // the 'Z'
  return end == 19 || (end - 20 <= 9 && s[end - 1] != '0');
}

// The last time this thread read in the written form, with its text. A
// message's time is most often written right after it was read, on the same
// thread (a direct message read from a frame and written into its event):
// the writer takes the text back instead of formatting the calendar again.
// Whatever time it is asked for, the text it gives is that time's own.
struct LastReadTime {
  encoding::Time time;
  std::size_t size = 0;  // none read yet
  char text[32];
};
thread_local LastReadTime lastReadTime;

}  // namespace

bool TimeCodec::read(const json::Value& v, encoding::Time& out, Error&) {
  auto s = v.as_string();
  if (!s) return false;
  encoding::Time t;
  if (parseUTCTime(*s, t)) {
    if (s->size() <= sizeof lastReadTime.text && writtenForm(*s)) {
      text::CopyBytes(lastReadTime.text, s->data(), s->size());
      lastReadTime.size = s->size();
      lastReadTime.time = t;
    }
  } else if (encoding::parse_rfc3339(*s, &t)) {
    return false;
  }
  out = t;
  return true;
}

std::string_view TimeText(const encoding::Time& t, std::span<char, encoding::kRFC3339MaxLength> buf) {
  // Most times of a message are unset: their text is known without
  // formatting the calendar.
  if (t.unix_seconds == encoding::kZeroTimeUnixSeconds && t.nanos == 0 && t.offset_seconds == 0) {
    return "0001-01-01T00:00:00Z";
  }
  const LastReadTime& last = lastReadTime;
  if (last.size != 0 && t.unix_seconds == last.time.unix_seconds && t.nanos == last.time.nanos &&
      t.offset_seconds == last.time.offset_seconds) {
    // The whole kept room, in a few moves instead of a call.
    static_assert(sizeof last.text <= encoding::kRFC3339MaxLength);
    std::memcpy(buf.data(), last.text, sizeof last.text);
    return std::string_view(buf.data(), last.size);
  }
  std::size_t n = formatUTCTime(t, buf);
  if (n == 0) n = encoding::format_rfc3339_into(t, true, buf);
  if (n == 0) n = encoding::format_rfc3339_into(encoding::kZeroTime, true, buf);
  return std::string_view(buf.data(), n);
}

json::Value TimeCodec::write(const encoding::Time& t) {
  char buf[encoding::kRFC3339MaxLength];
  return json::Value(TimeText(t, buf));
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
json::Value ToJSON(const ReceivedWSMessage& m) { return json::to_value(m); }

// --- clearing ---------------------------------------------------------------

namespace {

// Room kept for the next record's text or list; more is given back.
constexpr std::size_t kKeptRoom = 16 * 1024;

// Most of a record's texts and lists were left empty by the frame before:
// clearing them is a test each, in line.
[[gnu::always_inline]] inline void clearText(std::string& s) {
  if (s.capacity() > kKeptRoom) {
    std::string().swap(s);
  } else {
    s.clear();
  }
}

template <class T>
[[gnu::always_inline]] inline void clearList(std::vector<T>& v) {
  if (v.empty() && v.capacity() * sizeof(T) <= kKeptRoom) return;
  if (v.capacity() * sizeof(T) > kKeptRoom) {
    std::vector<T>().swap(v);
  } else {
    v.clear();
  }
}

// A time set back to the zero time.
[[gnu::always_inline]] inline void clearTime(encoding::Time& t) { t = encoding::kZeroTime; }

[[gnu::always_inline]] inline void clearMessage(ContactMessage& m) {
  static_assert(json::record_detail::field_count<ContactMessage> == 19,
                "Clear names every field of the message: keep it in step");
  m.Id = 0;
  m.CreatedById = 0;
  m.ContactId = 0;
  clearText(m.Uuid);
  clearText(m.Content);
  clearText(m.ContentType);
  m.IsDeleted = false;
  m.Status = 0;
  clearText(m.ReplyToID);
  clearTime(m.DeletedAt);
  clearTime(m.ReceivedAt);
  m.Media.reset();
  clearList(m.AttachmentIDs);
  clearList(m.Attachments);
  clearList(m.DriveRefIDs);
  clearList(m.DriveRefs);
  clearList(m.Reactions);
  clearTime(m.CreatedAt);
  clearTime(m.UpdatedAt);
}

}  // namespace

void Clear(ContactMessage& m) { clearMessage(m); }

void Clear(ReceivedWSMessage& m) {
  static_assert(json::record_detail::field_count<ReceivedWSMessage> == 33,
                "Clear names every field of the envelope: keep it in step");
  clearText(m.Type);
  if (m.Messages) m.Messages.reset();
  clearMessage(m.Message);
  if (!m.Data.is_null()) m.Data = json::Value();
  clearList(m.Uuids);
  if (m.Users) m.Users.reset();
  if (m.Statuses) m.Statuses.reset();
  m.Status = 0;
  m.Preference = 0;
  m.DNDSuppressMessageNotifications = false;
  m.DNDSuppressCallRinging = false;
  clearText(m.UpdatedAt);
  m.From = 0;
  clearText(m.Err);
  m.To = 0;
  m.UserId = 0;
  m.TargetId = 0;
  clearText(m.Before);
  clearText(m.NextBefore);
  clearText(m.RequestedBefore);
  clearText(m.EffectiveBefore);
  clearText(m.RequestID);
  clearText(m.GeneratedAt);
  clearText(m.Action);
  clearText(m.Uuid);
  clearText(m.MessageID);
  clearText(m.ReactionKey);
  clearText(m.OldReactionKey);
  clearText(m.Ts);
  m.Delta = 0;
  m.Count = 0;
  m.OldDelta = 0;
  m.OldCount = 0;
}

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

Error DecodeContactMessage(std::string_view json_text, ContactMessage& out) {
  out = {};
  json::Value v;
  if (Error e = userid::Decode(json_text, v)) return e;
  return ReadContactMessage(v, out);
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
