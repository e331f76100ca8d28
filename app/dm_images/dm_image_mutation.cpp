#include "app/dm_images/dm_image_mutation.h"

#include <algorithm>

namespace tv::app {
namespace {

constexpr int kMaxDepth = 5;
constexpr std::size_t kMaxItems = 1000;

void visit(const json::Value& v, std::string_view inherited, int depth, std::map<std::string, bool>& found) {
  if (depth > kMaxDepth) return;
  if (v.is_array()) {
    auto items = v.items();
    const std::size_t n = std::min(items.size(), kMaxItems);
    for (std::size_t i = 0; i < n; ++i) visit(items[i], inherited, depth + 1, found);
    return;
  }
  if (!v.is_object()) return;
  // The members this reads, found in one pass; where a built record holds
  // a key twice the first one counts, as a lookup by key would find it.
  const json::Value* typeValue = nullptr;
  const json::Value* ids[2] = {nullptr, nullptr};  // "message_id", "uuid"
  const json::Value* inner[3] = {nullptr, nullptr, nullptr};  // "data", "message", "messages"
  const auto first = [](const json::Value*& slot, const json::Value& value) {
    if (slot == nullptr) slot = &value;
  };
  for (const json::Member& m : v.members()) {
    const std::string_view k = m.key();
    switch (k.size()) {
      case 4:
        if (k == "type") {
          first(typeValue, m.value);
        } else if (k == "uuid") {
          first(ids[1], m.value);
        } else if (k == "data") {
          first(inner[0], m.value);
        }
        break;
      case 7:
        if (k == "message") first(inner[1], m.value);
        break;
      case 8:
        if (k == "messages") first(inner[2], m.value);
        break;
      case 10:
        if (k == "message_id") first(ids[0], m.value);
        break;
      default:
        break;
    }
  }
  std::string_view type = inherited;
  if (typeValue != nullptr) {
    if (auto s = typeValue->as_string(); s && !s->empty()) type = *s;
  }
  if (nativeDMImageMutationType(type)) {
    const bool deletes = type.find("delete") != std::string_view::npos;
    for (const json::Value* id : ids) {
      auto s = id ? id->as_string() : std::nullopt;
      if (!s || s->empty()) continue;
      bool& flag = found[std::string(*s)];
      flag = flag || deletes;
    }
  }
  for (const json::Value* child : inner) {
    if (child != nullptr) visit(*child, type, depth + 1, found);
  }
}

}  // namespace

bool nativeDMImageMutationType(std::string_view type) {
  // Every name starts "chat_" or "dm_": most texts are ruled out by their
  // first bytes.
  if (!type.starts_with("chat_") && !type.starts_with("dm_")) return false;
  for (std::string_view t : {"chat_edit", "chat_delete", "chat_update", "chat_message_edit", "dm_message_deleted",
                             "dm_message_updated", "chat_message_delete", "chat_message_update"}) {
    if (type == t) return true;
  }
  return false;
}

bool isNativeDMImageMutationEvent(std::string_view name) {
  // The emitter asks this of every event: one starting neither "chat_" nor
  // "dm_" (most of them) is ruled out by its first bytes.
  if (!name.starts_with("chat_") && !name.starts_with("dm_")) return false;
  return name == "dm_chat_event" || nativeDMImageMutationType(name);
}

std::map<std::string, bool> findMutatedMessages(std::string_view eventName, std::span<const json::Value> payload) {
  std::map<std::string, bool> found;
  for (const json::Value& v : payload) visit(v, eventName, 0, found);
  return found;
}

}  // namespace tv::app
