#include "internal/json/value_text.h"

#include <algorithm>
#include <vector>

#include "internal/json/number.h"
#include "internal/json/write.h"
#include "internal/text/format.h"

namespace tv::json {
namespace {

// The reader refuses anything nested deeper, so no decoded value gets here.
constexpr int kMaxTextDepth = 512;

// The scalar forms; false for a list or an object.
bool append_scalar(std::string& out, const Value& v) {
  if (auto s = v.as_string()) {
    out += *s;
  } else if (auto b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (v.is_number()) {
    switch (v.number_kind()) {
      case NumberKind::kLiteral: out += *v.literal(); break;
      case NumberKind::kInt: append_int(out, *v.as_int64()); break;
      case NumberKind::kUint: append_uint(out, *v.as_uint64()); break;
      case NumberKind::kDouble: out += text::format_float(*v.as_double()); break;
      case NumberKind::kNone: break;
    }
  } else if (auto raw = v.raw_text()) {
    out += *raw;
  } else {
    return false;
  }
  return true;
}

void append_go(std::string& out, const Value& v, int depth) {
  if (v.is_null()) {
    out += "<nil>";
    return;
  }
  if (append_scalar(out, v)) return;
  // Deeper than any decoded value can be: cut off rather than recurse on.
  if (depth > kMaxTextDepth) {
    out += "...";
    return;
  }
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Value& item : v.items()) {
      if (!first) out += ' ';
      first = false;
      append_go(out, item, depth + 1);
    }
    out += ']';
    return;
  }
  // A record keeps its members in field order; Go prints a map's keys sorted.
  std::vector<const Member*> members;
  members.reserve(v.size());
  for (const Member& m : v.members()) members.push_back(&m);
  if (!v.is_map()) {
    std::stable_sort(members.begin(), members.end(),
                     [](const Member* a, const Member* b) { return a->key() < b->key(); });
  }
  out += "map[";
  bool first = true;
  for (const Member* m : members) {
    if (!first) out += ' ';
    first = false;
    out += m->key();
    out += ':';
    append_go(out, m->value, depth + 1);
  }
  out += ']';
}

}  // namespace

std::string text_form(const Value* v, std::string_view null_text, Nested nested) {
  if (v == nullptr || v->is_null()) return std::string(null_text);
  std::string out;
  if (append_scalar(out, *v)) return out;
  switch (nested) {
    case Nested::kHidden:
      return "<value>";
    case Nested::kJSON:
      if (encode(*v, out)) break;  // a NaN inside: Go's form still says something
      return out;
    case Nested::kGo:
      break;
  }
  out.clear();
  append_go(out, *v, 1);
  return out;
}

std::string go_text(const Value* v) {
  std::string out;
  if (v == nullptr) return "<nil>";
  append_go(out, *v, 1);
  return out;
}

}  // namespace tv::json
