#include "app/shared/upload_utils.h"

#include <cmath>
#include <limits>

#include "controllers/http/mime.h"
#include "internal/json/value_text.h"
#include "internal/text/integer.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// A decimal integer with an optional sign; 0 when it is none, the nearest
// limit when it does not fit.
std::int64_t parseDecimal(std::string_view s) { return text::parse_integer<std::int64_t>(s).value; }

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
  return std::string(text::trim(json::text_form(v, "")));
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
  return parseDecimal(text::trim(json::text_form(v, "")));
}

}  // namespace tv::app
