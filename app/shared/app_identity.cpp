/*
 * Implements the loose readers declared in the header. Each one reduces a value to a text, an
 * integer or a truth value. The value may be a text, a decoded number that carries its literal, or
 * a built signed, unsigned or double number. Bad input yields an empty text, 0 or false rather
 * than an error. defaultText is the shared fallback for text, and safeInteger is the shared
 * integer rule that boolValue falls back on.
 */
#include "app/shared/app_identity.h"

#include <cmath>
#include <optional>

#include "internal/identity/account_ids.h"
#include "internal/identity/id_keys.h"
#include "internal/json/number.h"
#include "internal/json/value_text.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/integer.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

// The largest magnitude a double holds with every integer below it exact.
constexpr double kMaxExactDouble = 9007199254740991.0;

// The canonical decimal form of a signed 64-bit integer: optional "-", then
// "0" alone or digits without a leading zero, in range.
std::optional<std::int64_t> canonicalInt64(std::string_view s) { return text::parse_canonical_int<std::int64_t>(s); }

}  // namespace

// "<nil>" stands for absent or null, and the callers below treat it as empty.
std::string defaultText(const json::Value* v) { return json::text_form(v, "<nil>"); }

std::string firstNonEmptyString(std::span<const json::Value* const> values) {
  for (const json::Value* v : values) {
    // Absent and null read as "<nil>", and a text as itself: neither needs
    // the default text made first.
    if (v == nullptr || v->is_null()) continue;
    // A text is trimmed and tested directly, so it skips building the default text; the branch
    // below applies the same three rejections to every other kind.
    if (auto s = v->as_string()) {
      const std::string_view trimmed = text::trim(*s);
      if (trimmed.empty() || trimmed == "<nil>" || trimmed == "null") continue;
      return std::string(trimmed);
    }
    // Numbers, booleans, objects and lists pass through their default text. So false gives "false"
    // and 0 gives "0", and both count as non-empty.
    const std::string t = defaultText(v);
    const std::string_view trimmed = text::trim(t);
    if (trimmed.empty() || trimmed == "<nil>" || trimmed == "null") continue;
    return std::string(trimmed);
  }
  return {};
}

std::string firstNonEmptyString(std::initializer_list<const json::Value*> values) {
  return firstNonEmptyString(std::span<const json::Value* const>(values.begin(), values.size()));
}

std::string normalizeChannelIDStr(const json::Value* v) {
  if (v == nullptr || v->is_null()) return {};
  if (auto s = v->as_string()) return std::string(text::trim(*s));
  // A decoded number keeps its literal's digits, so a long ID is never reformatted.
  if (auto lit = v->literal()) return std::string(text::trim(*lit));
  return std::string(text::trim(defaultText(v)));
}

std::span<const json::Value> toAnySlice(const json::Value* v) {
  if (v == nullptr) return {};
  return v->items();  // empty for anything but a list
}

json::Value deepCopyMap(const json::Value* object) {
  // Absent or any other kind gives a fresh empty object, never the input.
  if (object == nullptr || !object->is_object()) return json::Value::object();
  auto written = json::to_json(*object);
  if (!written) return *object;
  json::Value copy;
  // If the write, the read-back or the object check fails, the caller gets a plain copy of the
  // original instead.
  if (userid::Decode(*written, copy) || !copy.is_object()) return *object;
  return copy;
}

bool boolValue(const json::Value* v) {
  if (v == nullptr) return false;
  if (auto b = v->as_bool()) return *b;
  if (auto s = v->as_string()) {
    const std::string t = text::to_lower(text::trim(*s));
    return t == "true" || t == "1" || t == "yes";
  }
  // Every remaining kind goes through safeInteger: 2 and "2"… note "2" is a text, so it is false
  // above; 2 is true, 0.5 gives 0 and so false, and a list gives 0.
  return safeInteger(v) != 0;
}

bool boolFromAny(const json::Value* v) {
  if (v == nullptr) return false;
  if (auto b = v->as_bool()) return *b;
  switch (v->number_kind()) {
    case json::NumberKind::kLiteral: {
      // Only a text that reads as a base-10 integer counts: "1.0" or "1e2" do not.
      auto i = json::literal_to_int64(*v->literal());
      return i.has_value() && *i != 0;
    }
    case json::NumberKind::kInt:
      return *v->as_int64() != 0;
    case json::NumberKind::kUint:
      return *v->as_uint64() != 0;
    // Unlike boolValue, any non-zero built double counts, so 0.5 is true here.
    case json::NumberKind::kDouble:
      return *v->as_double() != 0;
    case json::NumberKind::kNone:
      break;
  }
  if (auto s = v->as_string()) {
    const std::string t = text::to_lower(text::trim(*s));
    return t == "true" || t == "1" || t == "yes";
  }
  return false;
}

std::int64_t accountReference(const json::Value& object, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    // A key counts when it is present itself or as its twin. The first key found decides, even
    // when its value is empty, and later keys are not tried.
    if (object.get(key) == nullptr && identity::detail::twinOf(object, key) == nullptr) continue;
    identity::IntResult r = identity::Reference(object, key);
    return r.err ? 0 : r.value;
  }
  return 0;
}

std::int64_t accountReference(const json::Value& object, std::initializer_list<std::string_view> keys) {
  return accountReference(object, std::span<const std::string_view>(keys.begin(), keys.size()));
}

std::int64_t safeInteger(const json::Value* v) {
  if (v == nullptr) return 0;
  switch (v->number_kind()) {
    case json::NumberKind::kLiteral:
      return json::literal_to_int64(*v->literal()).value_or(0);
    case json::NumberKind::kInt:
      return *v->as_int64();
    case json::NumberKind::kUint: {
      const std::uint64_t u = *v->as_uint64();
      // Values above INT64_MAX give 0 instead of wrapping, so 2^63 gives 0.
      return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
    }
    case json::NumberKind::kDouble: {
      const double d = *v->as_double();
      // The range check comes first: casting an out-of-range double is
      // undefined, and NaN fails every comparison.
      if (!(d >= -kMaxExactDouble && d <= kMaxExactDouble) || std::trunc(d) != d) return 0;
      return static_cast<std::int64_t>(d);
    }
    case json::NumberKind::kNone:
      break;
  }
  // Only canonical texts count, so "007", "+7" and " 7" all give 0.
  if (auto s = v->as_string()) return canonicalInt64(*s).value_or(0);
  return 0;
}

PollSummary summarizePollPayload(const json::Value* poll) {
  PollSummary out;
  if (poll == nullptr || !poll->is_object()) return out;
  if (const json::Value* q = poll->get("question"); q != nullptr && !q->is_null()) {
    out.question = std::string(text::trim(defaultText(q)));
  }
  if (const json::Value* opts = poll->get("options"); opts != nullptr && opts->is_array()) {
    out.optionCount = static_cast<std::int64_t>(opts->size());
  }
  // An absent member reads as "<nil>" and so gives false; " TRUE " gives true.
  out.allowMulti = text::equal_fold(text::trim(defaultText(poll->get("allow_multi"))), "true");
  const std::string expiry(text::trim(defaultText(poll->get("expires_at"))));
  // Absent or null becomes "<nil>", and both that text and a literal "null" text leave expiresAt
  // empty.
  if (expiry != "<nil>" && expiry != "null") out.expiresAt = expiry;
  return out;
}

}  // namespace tv::app
