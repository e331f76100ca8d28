#pragma once
// The account-ID rewrite written in one pass (internal to the identity
// library; Marshal is the public way in).
//
// Marshal's meaning is a round trip: write the value, read it back with exact
// numbers, rewrite its account IDs (normalize) and write it again. The
// writer here produces the same text straight from the value, without the
// intermediate text and tree. Where the round trip would change something
// this writer does not reproduce (raw JSON inside, a record with a repeated
// key, a key that is not ASCII, an ID field holding a list or an object, a
// NaN, nesting near the depth limit), it says so and the caller takes the
// round trip instead.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/identity/account_ids.h"
#include "internal/json/value.h"

namespace tv::identity::detail {

enum class WriteOutcome {
  kWritten,     // `out` holds the text
  kRefused,     // an account ID could not be read: `err` says why
  kUseRoundTrip,  // the value needs the round trip; `out` is unspecified
};

WriteOutcome writeFrontendForm(const json::Value& v, std::string& out, Error& err);
// The same, written into `buffer`, a scratch string its owner keeps between
// payloads: its whole size is room to write in, and it keeps that size
// afterwards. `text` views the text written (empty unless kWritten).
WriteOutcome writeFrontendFormIn(const json::Value& v, std::string& buffer, std::string_view& text, Error& err);
// A scratch buffer grown past this by a very large payload is not kept.
inline constexpr std::size_t kKeptScratch = 64 * 1024;

// The round trip itself, the reference the one-pass writer is held to.
struct RoundTrip {
  std::string json;
  Error err;
};
RoundTrip marshalByRoundTrip(const json::Value& v);

// What the rewrite makes of a key: every table it is in, from one look-up.
// Small enough to travel in a register.
struct KeyKind {
  bool userID = false;     // IsUserIDKey
  bool opaque = false;     // IsOpaquePayloadKey
  bool idList = false;     // IsIDListKey
  std::uint8_t typed = 0;  // 1 + the key's row among the typed-reference keys; 0 when none
  // In none of the tables: the key's value is written like any other.
  bool none() const {
    std::uint32_t bits;
    std::memcpy(&bits, this, sizeof bits);
    return bits == 0;
  }
  // TypeKeyOf; empty when none.
  std::string_view typeKey() const;
};
// Bit n of row b of `first` (`last`): some key of the tables is n bytes
// long and starts (ends) with byte b. Most keys of a payload are told apart
// from the tables by it alone.
struct KeyFilter {
  std::array<std::uint32_t, 128> first;
  std::array<std::uint32_t, 128> last;
};
extern const KeyFilter kKeyLengths;
static_assert(sizeof(KeyKind) == sizeof(std::uint32_t));
KeyKind classifyKeyInTables(std::string_view key);
inline KeyKind classifyKey(std::string_view key) {
  if (key.empty() || key.size() >= 32) return {};
  const auto first = static_cast<unsigned char>(key.front());
  const auto last = static_cast<unsigned char>(key.back());
  if (first >= 128 || last >= 128 || ((kKeyLengths.first[first] & kKeyLengths.last[last]) >> key.size() & 1) == 0) {
    return {};
  }
  return classifyKeyInTables(key);
}
// IsUserReference for a key of that kind.
bool isUserReference(const json::Value& object, const KeyKind& kind);

// StringIDs of the list `plain` beside its twin `twin` (either may be absent).
IDListResult stringIDs(const json::Value* plain, const json::Value* twin);

// The member `key` + "_str" of `obj`, looked up without a string of its own
// for keys of ordinary length.
const json::Value* twinOf(const json::Value& obj, std::string_view key);

// Null, the number 0, the text "0" and the empty text stand for "nobody".
bool isEmptyReference(const json::Value& v);

}  // namespace tv::identity::detail
