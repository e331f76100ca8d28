#include "internal/json/record.h"

#include <cstdint>
#include <cstring>

namespace tv::json {

Error field_error(std::string_view name) {
  return Error("invalid JSON value for field \"" + std::string(name) + "\"");
}

namespace {

// True when one of the eight bytes of `w` is at or above 0x80 or an ASCII
// capital: with every byte below 0x80, adding 0x3F sets a byte's top bit
// from 'A' up and adding 0x25 from '[' up, and no sum carries into the next
// byte.
bool upper_or_wide(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if (w & kHigh) return true;
  return ((w + 0x3F3F3F3F3F3F3F3Full) & ~(w + 0x2525252525252525ull) & kHigh) != 0;
}

}  // namespace

bool lower_ascii_keys(const Value& object) {
  for (const Member& m : object.members()) {
    const std::string_view key = m.key();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      if (upper_or_wide(w)) return false;
    }
    if (i < key.size()) {
      std::uint64_t w = 0;  // zero bytes are neither
      std::memcpy(&w, key.data() + i, key.size() - i);
      if (upper_or_wide(w)) return false;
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
