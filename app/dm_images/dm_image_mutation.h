#pragma once
// Finding edited, updated and deleted direct messages in an event's
// payloads, as their producers built them.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

// "chat_edit", "chat_delete", "chat_update", "chat_message_edit",
// "dm_message_deleted", "dm_message_updated", "chat_message_delete",
// "chat_message_update".
inline bool nativeDMImageMutationType(std::string_view type) {
  // Told apart by length first: a text of none of their lengths (the
  // common "chat_message" among them) is ruled out without reading a byte.
  switch (type.size()) {
    case 9:
      return type == "chat_edit";
    case 11:
      return type == "chat_delete" || type == "chat_update";
    case 17:
      return type == "chat_message_edit";
    case 18:
      return type == "dm_message_deleted" || type == "dm_message_updated";
    case 19:
      return type == "chat_message_delete" || type == "chat_message_update";
    default:
      return false;
  }
}

// The events the hook reads: "dm_chat_event" and the mutation types. The
// emitter asks this of every event, so it is written out here.
inline bool isNativeDMImageMutationEvent(std::string_view name) {
  return (name.size() == 13 && name == "dm_chat_event") || nativeDMImageMutationType(name);
}

// Message ID -> deleted, from the texts "message_id" and "uuid" of objects
// whose own or inherited type is a mutation type, through "data", "message"
// and "messages" down to depth 5 and the first 1000 items of each list.
std::map<std::string, bool> findMutatedMessages(std::string_view eventName, std::span<const json::Value> payload);

}  // namespace tv::app
