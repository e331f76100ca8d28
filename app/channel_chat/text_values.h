#pragma once
// The loose-text readings of app/shared/app_identity.h, given as JSON
// texts: a member that already is a text goes in trimmed, without a string
// of its own on the way (a short text lives inside the value itself). Each
// gives exactly the text its app_identity.h namesake gives.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/shared/app_identity.h"
#include "internal/json/value.h"
#include "internal/text/short_bytes.h"
#include "internal/text/text.h"

namespace tv::app {

// Whether two texts are the same, compared in line (text::SameBytes): the
// keys and frame types the channel rows compare are short, and a call to
// memcmp for each costs more than the comparison itself.
inline bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::SameBytes(a.data(), b.data(), a.size());
}

// The text of a value these functions gave ("" for anything else).
inline std::string_view textOf(const json::Value& v) { return v.as_string().value_or(std::string_view()); }

// text::trim, without decoding a text that starts and ends with a visible
// ASCII character (what the service sends): such a text has nothing to trim.
inline std::string_view trimmedText(std::string_view s) {
  auto visible = [](char c) { return c > ' ' && c < 0x7f; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return text::trim(s);
}

// Whether a text is already in the form trimmedText gives.
inline bool isTrimmed(std::string_view s) { return trimmedText(s).size() == s.size(); }

// A trimmed text firstNonEmptyString passes over: empty, or a spelling of
// null ("<nil>", "null").
inline bool passedOver(std::string_view trimmed) {
  return trimmed.empty() || sameText(trimmed, "<nil>") || sameText(trimmed, "null");
}

// Whether firstText gives a text member's own text unchanged: not empty,
// with nothing to trim, and not a spelling of null.
inline bool isOwnText(std::string_view s) { return isTrimmed(s) && !passedOver(s); }

// firstNonEmptyString's text, without a string of its own when it comes
// from a text member: a view of that member, or of `scratch` otherwise.
inline std::string_view firstTextView(std::initializer_list<const json::Value*> values, std::string& scratch) {
  for (const json::Value* v : values) {
    if (v == nullptr || v->is_null()) continue;
    if (auto s = v->as_string()) {
      const std::string_view trimmed = trimmedText(*s);
      if (passedOver(trimmed)) continue;
      return trimmed;
    }
    scratch = firstNonEmptyString({v});
    if (!scratch.empty()) return scratch;
  }
  return {};
}

// firstNonEmptyString as a JSON text.
inline json::Value firstText(std::initializer_list<const json::Value*> values) {
  for (const json::Value* v : values) {
    if (v == nullptr || v->is_null()) continue;
    if (auto s = v->as_string()) {
      const std::string_view trimmed = trimmedText(*s);
      if (passedOver(trimmed)) continue;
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
  if (auto s = v->as_string()) return json::Value(trimmedText(*s));
  if (auto lit = v->literal()) return json::Value(trimmedText(*lit));
  return json::Value(normalizeChannelIDStr(v));
}

// channelIDText's text, a view of the value's own text or of `scratch`.
inline std::string_view channelIDView(const json::Value* v, std::string& scratch) {
  if (v == nullptr || v->is_null()) return {};
  if (auto s = v->as_string()) return trimmedText(*s);
  if (auto lit = v->literal()) return trimmedText(*lit);
  scratch = normalizeChannelIDStr(v);
  return scratch;
}

// Writes over `slot` with the value `arg` makes, made in the slot itself:
// a value made aside and then moved in is read back right after its bytes
// were stored in pieces, a load those stores cannot be forwarded to. A
// construction that fails leaves a null.
template <class A>
void writeIn(json::Value& slot, const A& arg) {
  std::destroy_at(&slot);
  if constexpr (!std::is_nothrow_constructible_v<json::Value, const A&>) std::construct_at(&slot);
  std::construct_at(&slot, arg);
}

}  // namespace tv::app
