#include "app/upload_utils.h"

#include <cmath>
#include <limits>

#include "controllers/http/mime.h"
#include "internal/json/write.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// A decimal integer with an optional sign; 0 when it is none, the nearest
// limit when it does not fit.
std::int64_t parseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Accumulated as a negative number, which reaches the lower limit exactly.
  std::int64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    int d = c - '0';
    if (overflow) continue;
    if (n < (kMin + d) / 10) {
      overflow = true;
      continue;
    }
    n = n * 10 - d;
  }
  if (overflow) return negative ? kMin : kMax;
  if (negative) return n;
  if (n == kMin) return kMax;
  return -n;
}

std::string textForm(const json::Value& v) {
  if (auto s = v.as_string()) return std::string(*s);
  if (auto b = v.as_bool()) return *b ? "true" : "false";
  if (auto n = v.number_text()) return *n;
  return json::to_json(v).value_or("");
}

}  // namespace

std::string sanitizeUploadBase64(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.size() > 4 && t.substr(0, 5) == "data:") {
    auto comma = t.find(',');
    if (comma != std::string_view::npos && comma + 1 < t.size()) return std::string(text::trim(t.substr(comma + 1)));
  }
  return std::string(t);
}

std::string detectMimeTypeFromNameOrData(std::string_view fileName, std::string_view data) {
  return http::detect_mime_type(fileName, data, http::MimeTable::system());
}

std::string asStringValue(const json::Value* object, std::string_view key) {
  if (!object) return {};
  const json::Value* v = object->get(key);
  if (!v || v->is_null()) return {};
  return std::string(text::trim(textForm(*v)));
}

std::int64_t asInt64Value(const json::Value* object, std::string_view key) {
  if (!object) return 0;
  const json::Value* v = object->get(key);
  if (!v || v->is_null()) return 0;
  if (auto s = v->as_string()) return parseDecimal(text::trim(*s));
  switch (v->number_kind()) {
    case json::NumberKind::kLiteral: return parseDecimal(v->literal().value_or(""));
    case json::NumberKind::kInt: return *v->as_int64();
    case json::NumberKind::kUint: {
      auto u = *v->as_uint64();
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
    }
    case json::NumberKind::kDouble: {
      double d = *v->as_double();
      if (std::isnan(d)) return 0;
      // 2^63 is exactly representable; anything at or beyond it saturates.
      if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case json::NumberKind::kNone: break;
  }
  return parseDecimal(text::trim(textForm(*v)));
}

}  // namespace tv::app
