/*
 * Decides which JSON keys hold account IDs and rewrites decoded payloads so that each account
 * reference becomes a canonical decimal text. Four sorted constexpr tables answer the key
 * questions by binary search, and detail::classifyKey merges them into one hash map built on first
 * use. normalize walks arrays and objects with a depth counter; in each object it first fills
 * plain keys missing beside their "_str" twins, then rewrites user references through
 * userid::ResolveForms and ID lists through StringIDs, and walks every other member except opaque
 * payloads. Reference, StringIDs and QuotedFields read single fields under the same twin rules,
 * and Decode and QuotedFields parse with the same depth cap.
 */
#include "internal/identity/account_ids.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/identity/id_keys.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace tv::identity {

namespace {

// Keys are kept in byte order so a lookup is a bisection; the asserts below
// stop a key added out of place from compiling.
constexpr std::array<std::string_view, 33> kUserIDKeys = {
    "actor_id",        "approved_by",     "approver_id",      "author_id",        "callee_id",
    "caller_id",       "created_by_id",   "creator_user_id",  "decided_by",       "ended_by",
    "from_user_id",    "grantee_id",      "invited_by",       "invited_user_id",  "invitee_id",
    "inviter_id",      "owner_id",        "owner_user_id",    "peer_id",          "peer_user_id",
    "pinned_by",       "receiver_id",     "receiver_user_id", "recipient_id",     "requested_by",
    "requester_id",    "room_owner",      "sender_id",        "sender_user_id",   "target_user_id",
    "to_user_id",      "unpinned_by",     "user_id",
};

// Values under these keys are skipped by normalize_object without being walked, so an ID nested
// inside, as in {"metadata":{"user_id":5}}, keeps its number.
constexpr std::array<std::string_view, 11> kOpaquePayloadKeys = {
    "content", "custom_fields", "extra",       "fields",   "form_data", "metadata",
    "payload", "provider_metadata", "provider_payload", "raw_payload", "settings",
};

// A value under one of these keys is read as a whole list of IDs through StringIDs rather than
// walked element by element.
constexpr std::array<std::string_view, 5> kIDListKeys = {
    "member_user_ids", "mention_user_ids", "private_user_ids", "recipient_user_ids", "user_ids",
};

// Pairs a reference key with the key whose text says what that reference points to; the rule
// itself is applied by IsUserReference and detail::isUserReference.
struct TypedReference {
  std::string_view key;
  std::string_view type_key;
};

// Sorted by key for the lower_bound in TypeKeyOf; classifyKey stores each entry's index plus one,
// so that 0 can mean a key with no type key.
constexpr std::array<TypedReference, 7> kTypedReferenceKeys = {{
    {"owner_id", "owner_type"},
    {"receiver_id", "receiver_type"},
    {"receiver_subject_id", "receiver_subject_type"},
    {"recipient_id", "recipient_type"},
    {"sender_id", "sender_type"},
    {"sender_subject_id", "sender_subject_type"},
    {"subject_id", "subject_type"},
}};

// Sorting is what binary_search and lower_bound rely on; once a table is sorted, any duplicate
// sits beside its copy, so adjacent_find finding nothing proves that each key appears only once.
static_assert(std::ranges::is_sorted(kUserIDKeys) && std::ranges::adjacent_find(kUserIDKeys) == kUserIDKeys.end());
static_assert(std::ranges::is_sorted(kOpaquePayloadKeys) &&
              std::ranges::adjacent_find(kOpaquePayloadKeys) == kOpaquePayloadKeys.end());
static_assert(std::ranges::is_sorted(kIDListKeys) && std::ranges::adjacent_find(kIDListKeys) == kIDListKeys.end());
static_assert(std::ranges::is_sorted(kTypedReferenceKeys, {}, &TypedReference::key) &&
              std::ranges::adjacent_find(kTypedReferenceKeys, {}, &TypedReference::key) ==
                  kTypedReferenceKeys.end());

// A twin is the plain key plus this suffix, such as "user_id_str" beside "user_id", and holds the
// same ID as text.
constexpr std::string_view kTwinSuffix = "_str";

std::string twin_of(std::string_view key) {
  std::string twin;
  twin.reserve(key.size() + kTwinSuffix.size());
  twin.append(key).append(kTwinSuffix);
  return twin;
}

}  // namespace

// Null, the empty text, the text "0", a literal written exactly as "0" and a stored integer 0
// count as no reference. Anything else, such as the literals "-0" or "0.0", a boolean or a nonzero
// number, returns false and is left for ID resolution to accept or refuse.
bool detail::isEmptyReference(const json::Value& v) {
  if (v.is_null()) return true;
  if (auto s = v.as_string()) return s->empty() || *s == "0";
  switch (v.number_kind()) {
    case json::NumberKind::kLiteral:
      return *v.literal() == "0";
    case json::NumberKind::kInt:
    case json::NumberKind::kUint:
      return v.as_uint64() == std::uint64_t{0};
    default:
      return false;
  }
}

namespace {

bool is_empty_reference(const json::Value& v) { return detail::isEmptyReference(v); }

// Reuses the parser's own too-deep error, so a value refused here and a body refused by Decode
// report the same error.
const Error& too_deep_error() { return json::parse_error(json::ParseCode::kTooDeep); }

const Error& not_object_error() {
  static const Error e("account record is not a JSON object");
  return e;
}

json::Value text_list(const std::vector<std::string>& ids) {
  json::Value list = json::Value::array();
  list.reserve(ids.size());
  for (const auto& id : ids) list.push_back(json::Value(id));
  return list;
}

Error normalize_at(json::Value& v, int depth);

Error normalize_object(json::Value& obj, int depth) {
  // A plain key missing beside its twin is filled from the twin first, so
  // the front end finds every ID under its plain key. Inserting changes the
  // member list, so the fills are collected before any is made.
  std::vector<std::pair<std::string, json::Value>> fills;
  // The type key is read from the object as it was before any fill, and the twin's value is copied
  // as it stands; a twin that is not a text is caught later, when the filled key is rewritten
  // against it.
  for (const json::Member& m : obj.members()) {
    std::string_view key = m.key();
    if (!key.ends_with(kTwinSuffix)) continue;
    std::string_view base = key.substr(0, key.size() - kTwinSuffix.size());
    // With the plain key present, both forms are checked together in the rewrite below, so nothing
    // is filled.
    if (obj.contains(base)) continue;
    // A twin fills only an ID-list key or a user reference: "subject_id_str" with no subject_type
    // of "user" or "account" stays alone.
    if (IsIDListKey(base) || IsUserReference(obj, base)) fills.emplace_back(std::string(base), m.value);
  }
  for (auto& [key, value] : fills) obj.set(key, std::move(value));

  // Each member is rewritten from the object's other members as they were:
  // the only members read besides the one being rewritten are its twin and
  // its type key, which are texts whenever the read can succeed, and texts
  // are never rewritten.
  for (json::Member& m : obj.members()) {
    std::string_view key = m.key();
    // Skipped whole, not walked, so nothing inside an opaque payload is rewritten or refused.
    if (IsOpaquePayloadKey(key)) continue;
    if (IsUserReference(obj, key)) {
      const json::Value* twin = obj.get(twin_of(key));
      // An empty value becomes null only when there is no twin; with a twin,
      // {"user_id":0,"user_id_str":"12"} goes on to ResolveForms and fails as invalid.
      if (twin == nullptr && is_empty_reference(m.value)) {
        m.value = json::Value();
        continue;
      }
      userid::IDResult id = userid::ResolveForms(&m.value, twin);
      if (id.err) return id.err;
      m.value = json::Value(userid::Text(id.id));
      continue;
    }
    if (IsIDListKey(key)) {
      // A null list stays null unless a twin exists, in which case StringIDs must reconcile the
      // two.
      if (m.value.is_null() && !obj.contains(twin_of(key))) continue;
      IDListResult ids = StringIDs(obj, key);
      if (ids.err) return ids.err;
      m.value = text_list(ids.ids);
      continue;
    }
    // Any other member is walked one level deeper, whatever its key.
    if (Error err = normalize_at(m.value, depth + 1)) return err;
  }
  return {};
}

// Scalars return before the depth check, so only containers count. The top value has depth 0 and
// each nested container adds one: an object inside kMaxDepth-1 arrays sits at depth kMaxDepth-1
// and is rewritten, while one inside kMaxDepth arrays reaches kMaxDepth, and the whole rewrite
// fails with the too-deep error.
Error normalize_at(json::Value& v, int depth) {
  if (!v.is_array() && !v.is_object()) return {};
  // The values normalized here come from the reader, which has the same cap;
  // the check keeps values built in the program from recursing without bound.
  if (depth >= userid::kMaxDepth) return too_deep_error();
  if (v.is_object()) return normalize_object(v, depth);
  for (json::Value& item : v.items()) {
    if (Error err = normalize_at(item, depth + 1)) return err;
  }
  return {};
}

json::ParseOptions capped() {
  json::ParseOptions options;
  options.max_depth = userid::kMaxDepth;
  return options;
}

}  // namespace

bool IsUserIDKey(std::string_view key) { return std::ranges::binary_search(kUserIDKeys, key); }

bool IsOpaquePayloadKey(std::string_view key) { return std::ranges::binary_search(kOpaquePayloadKeys, key); }

bool IsIDListKey(std::string_view key) { return std::ranges::binary_search(kIDListKeys, key); }

// lower_bound finds where the key would sit, and only an exact match yields a type key, so "owner"
// or "owner_id_str" yields nothing.
std::optional<std::string_view> TypeKeyOf(std::string_view key) {
  auto it = std::ranges::lower_bound(kTypedReferenceKeys, key, {}, &TypedReference::key);
  if (it == kTypedReferenceKeys.end() || it->key != key) return std::nullopt;
  return it->type_key;
}

// A key found in several tables gets several flags; "owner_id", for example, is both a user-ID key
// and typed. The map's keys view the constexpr arrays, which last for the whole program, and the
// function-local static is built once, an initialization the language makes thread-safe.
detail::KeyKind detail::classifyKey(std::string_view key) {
  // The four tables merged into one, made once.
  static const std::unordered_map<std::string_view, KeyKind> kinds = [] {
    std::unordered_map<std::string_view, KeyKind> table;
    for (std::string_view k : kUserIDKeys) table[k].userID = true;
    for (std::string_view k : kOpaquePayloadKeys) table[k].opaque = true;
    for (std::string_view k : kIDListKeys) table[k].idList = true;
    for (std::size_t i = 0; i < kTypedReferenceKeys.size(); ++i) {
      table[kTypedReferenceKeys[i].key].typed = static_cast<std::uint8_t>(i + 1);
    }
    return table;
  }();
  const auto it = kinds.find(key);
  return it != kinds.end() ? it->second : KeyKind{};
}

// Undoes the index-plus-one encoding: 0 means no type key and gives an empty view.
std::string_view detail::KeyKind::typeKey() const {
  return typed == 0 ? std::string_view() : kTypedReferenceKeys[typed - 1].type_key;
}

// Applies the same rule as IsUserReference, with the key's tables already looked up. A type key
// that is present decides alone, so a type of null or "guild" makes even a user-ID key false; only
// when the type key is absent does the userID flag decide.
bool detail::isUserReference(const json::Value& object, const KeyKind& kind) {
  if (kind.typed != 0) {
    if (const json::Value* type = object.get(kind.typeKey())) {
      auto text = type->as_string();
      return text && (*text == "user" || *text == "account");
    }
  }
  return kind.userID;
}

bool IsUserReference(const json::Value& object, std::string_view key) {
  if (auto type_key = TypeKeyOf(key)) {
    if (const json::Value* type = object.get(*type_key)) {
      auto text = type->as_string();
      return text && (*text == "user" || *text == "account");
    }
  }
  return IsUserIDKey(key);
}

const Error& requires_64bit_error() {
  static const Error e("account ID requires a 64-bit client");
  return e;
}

// Errors from userid::Parse pass through unchanged; the second check refuses only IDs above
// INTPTR_MAX, which on a 64-bit build equals the int64 maximum.
IntResult Int(std::string_view text) {
  userid::IDResult id = userid::Parse(text);
  if (id.err) return {0, id.err};
  if (id.id > static_cast<std::uint64_t>(INTPTR_MAX)) return {0, requires_64bit_error()};
  return {static_cast<std::int64_t>(id.id), {}};
}

Error Decode(std::string_view body, json::Value& target) {
  return json::decode(body, target, json::Trailing::kRefuseData, capped());
}

// An empty plain value without a twin gives 0 with no error. When a twin exists, even an empty
// plain value goes to ResolveForms, so {"user_id":null,"user_id_str":"5"} fails instead of reading
// as nobody.
IntResult Reference(const json::Value& object, std::string_view key) {
  const json::Value* plain = object.get(key);
  const json::Value* twin = detail::twinOf(object, key);
  if (twin == nullptr && (plain == nullptr || is_empty_reference(*plain))) return {};
  userid::IDResult id = userid::ResolveForms(plain, twin);
  if (id.err) return {0, id.err};
  // Int of the ID's own decimal text: the same ID, checked against the
  // platform's signed word.
  if (id.id > static_cast<std::uint64_t>(INTPTR_MAX)) return {0, requires_64bit_error()};
  return {static_cast<std::int64_t>(id.id), {}};
}

IDListResult StringIDs(const json::Value& object, std::string_view key) {
  return detail::stringIDs(object.get(key), detail::twinOf(object, key));
}

// When a twin is present it is the list that gets read: each element must be a text and is
// resolved against the plain element at the same index, so plain [1,3] with twin ["1","2"] fails
// on the second pair. A twin holding null is not an array and fails. A null plain value means an
// empty list when there is no twin and is ignored beside one. Without a twin, each plain element
// goes through userid::From.
IDListResult detail::stringIDs(const json::Value* plain, const json::Value* twin) {
  if (twin == nullptr && (plain == nullptr || plain->is_null())) return {};
  const json::Value* source = twin != nullptr ? twin : plain;
  if (!source->is_array()) return {{}, userid::invalid_error()};
  const json::Value* paired = nullptr;  // the plain list beside a twin
  if (twin != nullptr && plain != nullptr && !plain->is_null()) {
    // A plain list beside a twin must be an array of the same length, or the pairs could not line
    // up by index.
    if (!plain->is_array() || plain->size() != twin->size()) return {{}, userid::invalid_error()};
    paired = plain;
  }
  IDListResult out;
  out.ids.reserve(source->size());
  for (std::size_t i = 0; i < source->size(); ++i) {
    const json::Value& element = *source->at(i);
    userid::IDResult id;
    if (twin != nullptr) {
      if (!element.is_string()) return {{}, userid::invalid_error()};
      id = userid::ResolveForms(paired != nullptr ? paired->at(i) : nullptr, &element);
    } else {
      id = userid::From(element);
    }
    if (id.err) return {{}, id.err};
    out.ids.push_back(userid::Text(id.id));
  }
  return out;
}

Error normalize(json::Value& v) { return normalize_at(v, 0); }

// target receives the object only after every field has succeeded; each failure path sets it to
// null first.
Error QuotedFields(std::string_view data, json::Value& target, std::span<const std::string_view> fields) {
  json::Value obj;
  if (Error err = json::decode(data, obj, json::Trailing::kRefuseData, capped())) {
    target = json::Value();
    return err;
  }
  // A body of null reads as an empty object, so no field is present and target becomes {}.
  if (obj.is_null()) obj = json::Value::object();
  if (!obj.is_object()) {
    target = json::Value();
    return not_object_error();
  }
  for (std::string_view field : fields) {
    const json::Value* plain = obj.get(field);
    const json::Value* twin = obj.get(twin_of(field));
    if (plain == nullptr && twin == nullptr) continue;
    std::int64_t value = 0;
    // Unlike isEmptyReference, zero here does not include the empty text, so {"user_id":""} goes
    // on to ResolveForms and fails. The optional that as_string returns compares unequal to "0"
    // when the value is not a text.
    bool zero = twin == nullptr && (plain->is_null() || (plain->as_string() == std::string_view("0")) ||
                                    (plain->literal() == std::string_view("0")));
    if (!zero) {
      userid::IDResult id = userid::ResolveForms(plain, twin);
      // Int runs on the canonical text so that the resolved ID also passes the word-size check.
      IntResult n = id.err ? IntResult{0, id.err} : Int(userid::Text(id.id));
      if (n.err) {
        target = json::Value();
        return n.err;
      }
      value = n.value;
    }
    // This also adds the plain field when only its twin was present; the twin itself stays.
    obj.set(field, json::Value(value));
  }
  target = std::move(obj);
  return {};
}

}  // namespace tv::identity
