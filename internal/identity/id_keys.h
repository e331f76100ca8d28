#pragma once
// The key rules of the account-ID rewrite as its two sides use them
// (internal to the identity library): account_ids.cpp holds the tables and
// the readers, frontend_writer.cpp the one-pass writer.
#include <cstdint>
#include <string_view>

#include "internal/identity/account_ids.h"
#include "internal/json/value.h"

namespace tv::identity::detail {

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
