#pragma once
// The text readings the voice frames make of each member, in line: a
// voice frame reads a handful of texts for its line, its event and its
// channel's entry, and the call and the walk of a list of one or two that
// firstTextView makes cost more than reading a plain text itself.
#include <string>
#include <string_view>

#include "app/channel_chat/text_values.h"
#include "internal/json/value.h"

namespace tv::app {

// firstTextView({v}, scratch): a text member is its own text trimmed, or
// none when that is empty or a spelling of null; anything else is read by
// firstTextView.
inline std::string_view voiceTextView(const json::Value* v, std::string& scratch) {
  if (v != nullptr && v->is_string()) {
    const std::string_view s = trimmedText(*v->as_string());
    if (passedOver(s)) return {};
    return s;
  }
  return firstTextView({v}, scratch);
}

// firstTextView({first, second}, scratch): the second is read when the
// first gives no text.
inline std::string_view voiceTextView(const json::Value* first, const json::Value* second, std::string& scratch) {
  const std::string_view text = voiceTextView(first, scratch);
  return text.empty() ? voiceTextView(second, scratch) : text;
}

}  // namespace tv::app
