#include "controllers/tessik/channels.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/text/integer.h"
#include "internal/text/text.h"

namespace tv::tessik {
namespace {

// A member's value as text, for the ID and position rules.
std::string valueAsText(const json::Value* v) {
  if (!v) return {};
  if (auto s = v->as_string()) return std::string(*s);
  if (v->is_number()) return v->number_text().value_or("");
  if (auto b = v->as_bool()) return *b ? "true" : "false";
  return {};
}

std::int64_t positionOf(const json::Value* v) {
  if (!v) return 0;
  if (auto s = v->as_string()) return text::parse_int<std::int64_t>(text::trim(*s)).value_or(0);
  if (!v->is_number()) return 0;
  if (auto i = v->as_int64()) return *i;
  auto d = v->as_double();
  // A fraction is cut towards zero; what no 64-bit integer holds reads as 0.
  if (!d || !std::isfinite(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(std::trunc(*d));
}

}  // namespace

json::Value normalizeSnowflakeIDValue(std::string_view id) {
  std::string_view trimmed = text::trim(id);
  if (auto n = text::parse_int<std::int64_t>(trimmed); n && *n > 0) return json::Value(*n);
  return json::Value(trimmed);
}

std::optional<std::string> normalizeChannelColorValue(std::string_view color) {
  std::string_view c = text::trim(color);
  if (c.size() != 7 || c[0] != '#') return std::nullopt;
  std::string out = "#";
  for (char ch : c.substr(1)) {
    if (ch >= '0' && ch <= '9') {
      out += ch;
    } else if (ch >= 'a' && ch <= 'f') {
      out += ch;
    } else if (ch >= 'A' && ch <= 'F') {
      out += static_cast<char>(ch - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string normalizeChannelType(std::string_view type) {
  std::string t = text::to_lower(text::trim(type));
  return t.empty() ? "text" : t;
}

std::string extractChannelIDString(const json::Value& channel) {
  for (std::string_view key : {"channel_id_str", "channel_id", "id"}) {
    std::string v = valueAsText(channel.get(key));
    std::string_view trimmed = text::trim(v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

json::Value normalizeReorderItems(const json::Value& items) {
  json::Value kept = json::Value::array();
  for (const auto& item : items.items()) {
    if (!item.is_object() || item.empty()) continue;
    std::string id = valueAsText(item.get("channel_id"));
    if (text::trim(id).empty()) continue;
    std::int64_t position = positionOf(item.get("position"));
    if (position <= 0) continue;
    kept.push_back(json::Value::object(
        {{"channel_id", normalizeSnowflakeIDValue(id)}, {"position", json::Value(position)}}));
  }
  return kept;
}

}  // namespace tv::tessik
