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
  std::string_view type = inherited;
  if (const json::Value* t = v.get("type")) {
    if (auto s = t->as_string(); s && !s->empty()) type = *s;
  }
  if (nativeDMImageMutationType(type)) {
    const bool deletes = type.find("delete") != std::string_view::npos;
    for (std::string_view member : {"message_id", "uuid"}) {
      const json::Value* id = v.get(member);
      auto s = id ? id->as_string() : std::nullopt;
      if (!s || s->empty()) continue;
      bool& flag = found[std::string(*s)];
      flag = flag || deletes;
    }
  }
  for (std::string_view member : {"data", "message", "messages"}) {
    if (const json::Value* inner = v.get(member)) visit(*inner, type, depth + 1, found);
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
