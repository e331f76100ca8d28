#include "app/dm_images/dm_image_mutation.h"

#include <algorithm>

#include "app/shared/first_member.h"

namespace tv::app {
namespace {

constexpr int kMaxDepth = 5;
constexpr std::size_t kMaxItems = 1000;

// The members the walk reads of every object, found in one pass; where a
// built record holds a key twice the first one counts, as a lookup by key
// would find it.
struct ObjectReads {
  const json::Value* type = nullptr;
  const json::Value* inner[3] = {nullptr, nullptr, nullptr};  // "data", "message", "messages"
};

ObjectReads readObject(const json::Value& v) {
  ObjectReads r;
  for (const json::Member& m : v.members()) {
    const std::string_view k = m.key();
    switch (k.size()) {
      case 4:
        if (k == "type") {
          keepFirst(r.type, m.value);
        } else if (k == "data") {
          keepFirst(r.inner[0], m.value);
        }
        break;
      case 7:
        if (k == "message") keepFirst(r.inner[1], m.value);
        break;
      case 8:
        if (k == "messages") keepFirst(r.inner[2], m.value);
        break;
      default:
        break;
    }
  }
  return r;
}

// The identifiers of an object of a mutation type, "message_id" and "uuid"
// (the first under each key). Only such objects are read for them, in a
// pass of their own, kept out of the walk.
[[gnu::noinline]] void addMutated(const json::Value& v, std::string_view type, std::map<std::string, bool>& found) {
  const json::Value* ids[2] = {nullptr, nullptr};
  for (const json::Member& m : v.members()) {
    const std::string_view k = m.key();
    if (k == "message_id") {
      keepFirst(ids[0], m.value);
    } else if (k == "uuid") {
      keepFirst(ids[1], m.value);
    }
  }
  const bool deletes = type.find("delete") != std::string_view::npos;
  for (const json::Value* id : ids) {
    auto s = id ? id->as_string() : std::nullopt;
    if (!s || s->empty()) continue;
    bool& flag = found[std::string(*s)];
    flag = flag || deletes;
  }
}

void visit(const json::Value& v, std::string_view inherited, int depth, std::map<std::string, bool>& found) {
  if (depth > kMaxDepth) return;
  if (v.is_array()) {
    auto items = v.items();
    const std::size_t n = std::min(items.size(), kMaxItems);
    for (std::size_t i = 0; i < n; ++i) visit(items[i], inherited, depth + 1, found);
    return;
  }
  if (!v.is_object()) return;
  const ObjectReads r = readObject(v);
  std::string_view type = inherited;
  if (r.type != nullptr && r.type->is_string()) {
    if (const std::string_view s = *r.type->as_string(); !s.empty()) type = s;
  }
  if (nativeDMImageMutationType(type)) addMutated(v, type, found);
  for (const json::Value* child : r.inner) {
    // Only lists and objects hold anything to read.
    if (child != nullptr && (child->is_object() || child->is_array())) visit(*child, type, depth + 1, found);
  }
}

}  // namespace

std::map<std::string, bool> findMutatedMessages(std::string_view eventName, std::span<const json::Value> payload) {
  std::map<std::string, bool> found;
  for (const json::Value& v : payload) visit(v, eventName, 0, found);
  return found;
}

}  // namespace tv::app
