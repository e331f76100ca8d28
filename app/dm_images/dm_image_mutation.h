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
bool nativeDMImageMutationType(std::string_view type);
// The events the hook reads: "dm_chat_event" and the mutation types.
bool isNativeDMImageMutationEvent(std::string_view name);

// Message ID -> deleted, from the texts "message_id" and "uuid" of objects
// whose own or inherited type is a mutation type, through "data", "message"
// and "messages" down to depth 5 and the first 1000 items of each list.
std::map<std::string, bool> findMutatedMessages(std::string_view eventName, std::span<const json::Value> payload);

}  // namespace tv::app
