#pragma once
// Account IDs in whole payloads: which keys hold them, and the rewriting of a
// payload into the front end's form, where every account ID is a decimal
// text. Reading one ID lives in internal/userid.
//
// Key tables (fixed, sorted, searched by bisection):
//  - user-ID keys: a key that holds an account ID wherever it stands, unless
//    the typed-reference rule says otherwise;
//  - opaque payload keys: their values are passed through untouched;
//  - ID-list keys: their values are lists of account IDs;
//  - typed-reference keys: a key with the key that names the kind of thing
//    it refers to (owner_id / owner_type, ...).
//
// Typed-reference rule: when K has a type key and the object holds that type
// key, K refers to an account exactly when the type is the text "user" or
// "account"; otherwise exactly when K is a user-ID key.
//
// Every function is free of shared state and may run on any thread.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::identity {

bool IsUserIDKey(std::string_view key);
bool IsOpaquePayloadKey(std::string_view key);
bool IsIDListKey(std::string_view key);
// The type key of a typed-reference key, or nothing.
std::optional<std::string_view> TypeKeyOf(std::string_view key);
// Whether `key` of `object` refers to an account (the typed-reference rule).
bool IsUserReference(const json::Value& object, std::string_view key);

const Error& requires_64bit_error();  // "account ID requires a 64-bit client"

struct IntResult {
  std::int64_t value = 0;
  Error err;
};

// Parse of package userid, as the platform's signed word. A value that does
// not fit fails with "account ID requires a 64-bit client" (never on 64-bit).
IntResult Int(std::string_view text);

// Decodes one JSON value (a response body) with exact numbers into `target`.
// Anything but white space after it fails with "invalid trailing JSON data".
// Nesting deeper than userid::kMaxDepth is refused. On failure `target` is null.
Error Decode(std::string_view body, json::Value& target);

// The account that `object` refers to under `key`, or 0 for no reference:
// with the "_str" twin absent and the key absent, null, the number 0, the
// text "0" or the empty text, the result is 0; otherwise userid::Resolve.
IntResult Reference(const json::Value& object, std::string_view key);

struct IDListResult {
  std::vector<std::string> ids;  // canonical decimal texts
  Error err;
};

// The list of account IDs under `key` (or its "_str" twin), as canonical
// texts. Neither present, or the key null without a twin: an empty list.
// With both present, the key (unless null) must be a list of the same length
// whose elements agree with the twin's texts.
IDListResult StringIDs(const json::Value& object, std::string_view key);

// Rewrites `v` in place into the front end's form: in every object (outside
// opaque payload keys) each account reference becomes its decimal text (or
// null when it is empty or zero and has no twin), each ID list a list of
// texts, and a plain key that is missing beside its "_str" twin is filled
// from the twin. The twins themselves stay. The first error ends the rewrite
// (and leaves `v` partly rewritten). Nesting deeper than userid::kMaxDepth
// is refused.
Error normalize(json::Value& v);

struct MarshalResult {
  std::string json;
  Error err;
};

// Writes `v` as JSON, reads it back with exact numbers, normalizes it and
// writes it again: objects come out with keys in byte order, numbers as
// their decimal text, account IDs as texts.
MarshalResult Marshal(const json::Value& v);

// Marshal's text written into `buffer`, a string the caller keeps for many
// payloads, so that once it has grown writing one allocates nothing. `json`
// views the buffer (whose size may exceed the text) until the buffer is
// next written or changed.
struct MarshalView {
  std::string_view json;
  Error err;
};
MarshalView MarshalInto(const json::Value& v, std::string& buffer);

struct EventResult {
  json::Value payload;
  Error err;
};

// Marshal read back into a value: the payload form of an emitted event.
EventResult Event(const json::Value& v);

// Reads a record whose `fields` hold account IDs that may arrive as numbers,
// as texts or as "_str" twins. `data` must be one JSON object (null reads as
// an empty one); it is decoded with exact numbers into `target`, where each
// listed field that is present (itself or by its twin) becomes a built
// signed integer: 0 when it holds null, the number 0 or the text "0" without
// a twin, otherwise the ID its forms agree on. A field whose forms disagree
// or are not IDs fails the whole read; `target` is then null.
Error QuotedFields(std::string_view data, json::Value& target, std::span<const std::string_view> fields);
inline Error QuotedFields(std::string_view data, json::Value& target,
                          std::initializer_list<std::string_view> fields) {
  return QuotedFields(data, target, std::span<const std::string_view>(fields.begin(), fields.size()));
}

}  // namespace tv::identity
