/*
 * Reads account IDs from text, decoded JSON numbers and built native numbers into one checked
 * range of 1 to kMaxID, and reconciles a plain key with its "_str" twin. Every path ends in Parse
 * or a detail range check, and each failure returns a shared error with ID 0. ReadQuotedID and
 * Resolve both go through ResolveForms, so the twin rule is written once.
 */
#include "internal/userid/userid.h"

#include <cmath>

#include "internal/json/parse.h"
#include "internal/text/integer.h"

namespace tv::userid {

const Error& invalid_error() {
  static const Error e("invalid user ID");
  return e;
}

const Error& conflicting_error() {
  static const Error e("conflicting user ID representations");
  return e;
}

namespace {

IDResult invalid() { return {0, invalid_error()}; }

}  // namespace

std::string Text(std::uint64_t id) { return std::to_string(id); }

IDResult Parse(std::string_view text) {
  auto v = text::parse_canonical_int<std::uint64_t>(text);
  // parse_canonical_int refuses signs, blanks and leading zeros; zero and values from 2^63 up are
  // refused here, so "9223372036854775808" fails though it fits in 64 bits.
  if (!v || *v == 0 || *v > kMaxID) return invalid();
  return {*v, {}};
}

namespace detail {

IDResult from_signed(std::int64_t v) {
  // No upper check is needed: the largest int64 equals kMaxID.
  if (v <= 0) return invalid();
  return {static_cast<std::uint64_t>(v), {}};
}

IDResult from_unsigned(std::uint64_t v) {
  if (v == 0 || v > kMaxID) return invalid();
  return {v, {}};
}

IDResult from_double(double v) {
  // The range is checked before the conversion: converting a double outside
  // the target's range is undefined. NaN fails the first comparison.
  if (!(v > 0 && v <= kMaxExactDouble) || std::trunc(v) != v) return invalid();
  return {static_cast<std::uint64_t>(v), {}};
}

IDResult from_long_double(long double v) {
  // The bound is the double limit, not the wider long double one, so 9007199254740993.0L is
  // refused even where long double holds it exactly.
  if (!(v > 0 && v <= static_cast<long double>(kMaxExactDouble)) || std::trunc(v) != v) return invalid();
  return {static_cast<std::uint64_t>(v), {}};
}

}  // namespace detail

IDResult From(const json::Value& v) {
  if (auto s = v.as_string()) return Parse(*s);
  switch (v.number_kind()) {
    case json::NumberKind::kLiteral:
      // A decoded number keeps its text, so a decoded "5.0" or "1E+2" fails Parse while a built
      // 5.0 passes from_double.
      return Parse(*v.literal());
    case json::NumberKind::kInt:
      return detail::from_signed(*v.as_int64());
    case json::NumberKind::kUint:
      // as_uint64 of a built unsigned is always present.
      return detail::from_unsigned(*v.as_uint64());
    case json::NumberKind::kDouble:
      return detail::from_double(*v.as_double());
    case json::NumberKind::kNone:
      break;
  }
  return invalid();
}

IDResult ResolveForms(const json::Value* plain, const json::Value* twin) {
  if (twin != nullptr) {
    auto text = twin->as_string();
    if (!text) return invalid();
    IDResult id = Parse(*text);
    if (id.err) return id;
    if (plain != nullptr) {
      IDResult other = From(*plain);
      if (other.err) return other;
      if (other.id != id.id) return {0, conflicting_error()};
    }
    return id;
  }
  if (plain != nullptr) return From(*plain);
  return invalid();
}

Error ReadQuotedID(const json::Value* plain, const json::Value* twin, std::uint64_t& out) {
  out = 0;
  // Only without a twin do the absent, null and zero forms mean no ID; with a twin present,
  // ResolveForms refuses a null or zero plain key.
  if (twin == nullptr && (plain == nullptr || plain->is_null() || plain->as_string() == std::string_view("0") ||
                          plain->literal() == std::string_view("0"))) {
    return {};
  }
  IDResult id = ResolveForms(plain, twin);
  out = id.id;
  return id.err;
}

IDResult Resolve(const json::Value& object, std::string_view key) {
  std::string twin_key;
  twin_key.reserve(key.size() + 4);
  twin_key.append(key).append("_str");
  return ResolveForms(object.get(key), object.get(twin_key));
}

Error Decode(std::string_view data, json::Value& target) {
  json::ParseOptions options;
  options.max_depth = kMaxDepth;
  return json::decode(data, target, json::Trailing::kRefuseValue, options);
}

}  // namespace tv::userid
