/*
 * Reads the members of one decoded JSON object into a record's fields by key, one call per field.
 * Each reader leaves its output untouched when the key is absent and notes only the first
 * mismatch, so a caller can read every field and check err() once at the end. decode_one decodes
 * the object that the readers then work on.
 */
#include "controllers/Auth/json_fields.h"

#include "internal/json/parse.h"

namespace tv::auth::detail {

const json::Value* Fields::find(std::string_view key) const {
  // Null counts as absent here, so readers built on find keep their output on null. opt_text and
  // texts call get_fold themselves so they can see null and reset their output.
  const json::Value* v = obj_.get_fold(key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

void Fields::fail(std::string_view key) {
  // Later mismatches keep the first field's name in the error.
  if (!err_) err_ = Error("invalid JSON value for field \"" + std::string(key) + "\"");
}

void Fields::text(std::string_view key, std::string& out) {
  if (const json::Value* v = find(key)) {
    if (auto s = v->as_string()) {
      out = std::string(*s);
    } else {
      fail(key);
    }
  }
}

void Fields::opt_text(std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = obj_.get_fold(key);
  if (v == nullptr) return;
  if (v->is_null()) {
    out.reset();
  } else if (auto s = v->as_string()) {
    out = std::string(*s);
  } else {
    fail(key);
  }
}

void Fields::boolean(std::string_view key, bool& out) {
  if (const json::Value* v = find(key)) {
    if (auto b = v->as_bool()) {
      out = *b;
    } else {
      fail(key);
    }
  }
}

void Fields::int64(std::string_view key, std::int64_t& out) {
  if (const json::Value* v = find(key)) {
    // A number written as a string fails, and so does a number that as_int64 does not give.
    auto n = v->is_number() ? v->as_int64() : std::nullopt;
    if (n) {
      out = *n;
    } else {
      fail(key);
    }
  }
}

void Fields::uint64(std::string_view key, std::uint64_t& out) {
  if (const json::Value* v = find(key)) {
    auto n = v->is_number() ? v->as_uint64() : std::nullopt;
    if (n) {
      out = *n;
    } else {
      fail(key);
    }
  }
}

void Fields::texts(std::string_view key, std::optional<std::vector<std::string>>& out) {
  const json::Value* v = obj_.get_fold(key);
  if (v == nullptr) return;
  if (v->is_null()) {
    out.reset();
    return;
  }
  // A null item becomes "" and any other non-string item fails, e.g. ["a",null] gives {"a",""}.
  // Output is assigned only at the end, so a failure keeps the earlier value.
  if (!v->is_array()) return fail(key);
  std::vector<std::string> list;
  for (const json::Value& item : v->items()) {
    auto s = item.as_string();
    if (!s && !item.is_null()) return fail(key);
    list.emplace_back(s.value_or(""));
  }
  out = std::move(list);
}

void Fields::text_map(std::string_view key, std::map<std::string, std::string>& out) {
  const json::Value* v = find(key);
  if (v == nullptr) return;
  if (!v->is_object()) return fail(key);
  for (const json::Member& m : v->members()) {
    auto s = m.value.as_string();
    if (!s && !m.value.is_null()) return fail(key);
    // Members are written into out one by one, so a failure part-way leaves the earlier members
    // written. Keys that were already in out and are not in the object stay.
    out[std::string(m.key())] = std::string(s.value_or(""));
  }
}

Error decode_one(std::string_view body, json::Value& out) {
  return json::decode(body, out, json::Trailing::kRefuseData);
}

}  // namespace tv::auth::detail
