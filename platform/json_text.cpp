/*
 * Writes JSON string and string-array texts by passing each string through json::append_quoted.
 */
#include "platform/json_text.h"

#include "internal/json/write.h"

namespace tv::platform {

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  // Commas go only between items; an empty vector gives "[]".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace tv::platform
