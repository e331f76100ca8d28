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

// The round trip itself, the reference the one-pass writer is held to.
struct RoundTrip {
  std::string json;
  Error err;
};
RoundTrip marshalByRoundTrip(const json::Value& v);

// What the rewrite makes of a key: every table it is in, from one look-up.
struct KeyKind {
  bool userID = false;     // IsUserIDKey
  bool opaque = false;     // IsOpaquePayloadKey
  bool idList = false;     // IsIDListKey
  std::uint8_t typed = 0;  // 1 + the key's row among the typed-reference keys; 0 when none
  // In none of the tables: the key's value is written like any other.
  bool none() const { return !userID && !opaque && !idList && typed == 0; }
  // TypeKeyOf; empty when none.
  std::string_view typeKey() const;
};
KeyKind classifyKey(std::string_view key);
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
