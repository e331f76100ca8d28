#pragma once
// The loose-text readings of app/shared/app_identity.h, given as JSON
// texts: a member that already is a text goes in trimmed, without a string
// of its own on the way (a short text lives inside the value itself). Each
// gives exactly the text its app_identity.h namesake gives.
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/shared/app_identity.h"
#include "internal/json/value.h"
#include "internal/text/text.h"

namespace tv::app {

// The text of a value these functions gave ("" for anything else).
inline std::string_view textOf(const json::Value& v) { return v.as_string().value_or(std::string_view()); }

// firstNonEmptyString as a JSON text.
inline json::Value firstText(std::initializer_list<const json::Value*> values) {
  for (const json::Value* v : values) {
    if (v == nullptr || v->is_null()) continue;
    if (auto s = v->as_string()) {
      const std::string_view trimmed = text::trim(*s);
      if (trimmed.empty() || trimmed == "<nil>" || trimmed == "null") continue;
      return json::Value(trimmed);
    }
    std::string t = firstNonEmptyString({v});
    if (!t.empty()) return json::Value(t);
  }
  return json::Value(std::string_view());
}

// normalizeChannelIDStr as a JSON text.
inline json::Value channelIDText(const json::Value* v) {
  if (v == nullptr || v->is_null()) return json::Value(std::string_view());
  if (auto s = v->as_string()) return json::Value(text::trim(*s));
  if (auto lit = v->literal()) return json::Value(text::trim(*lit));
  return json::Value(normalizeChannelIDStr(v));
}

}  // namespace tv::app
