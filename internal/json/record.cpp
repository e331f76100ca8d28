#include "internal/json/record.h"

namespace tv::json {

Error field_error(std::string_view name) {
  return Error("invalid JSON value for field \"" + std::string(name) + "\"");
}

bool lower_ascii_keys(const Value& object) {
  for (const Member& m : object.members()) {
    for (unsigned char c : m.key()) {
      if ((c >= 'A' && c <= 'Z') || c >= 0x80) return false;
    }
  }
  return true;
}

const Value* find_field(const Value& object, std::string_view name, bool exact_only) {
  if (exact_only) {
    bool lower = true;
    for (unsigned char c : name) lower = lower && !(c >= 'A' && c <= 'Z') && c < 0x80;
    if (lower) return object.get(name);
  }
  return object.get_fold(name);
}

}  // namespace tv::json
