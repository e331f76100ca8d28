#pragma once
// The rules by which the program writes the channel bodies it builds itself:
// IDs, colours, types, the ID of a channel the service created, and reorder
// items. The channel calls themselves are rows of channel_operations.h.
#include <optional>
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::tessik {

// --- body rules --------------------------------------------------------------

// A category or channel ID for a body: the trimmed text as a JSON integer
// when it reads as a signed 64-bit decimal (sign and leading zeros allowed)
// above 0, else the trimmed text ("" for a blank one).
json::Value normalizeSnowflakeIDValue(std::string_view id);

// "#" and six hexadecimal digits, lower-cased; nothing for anything else.
std::optional<std::string> normalizeChannelColorValue(std::string_view color);

// The channel type as sent: trimmed, lower-cased, "text" when blank.
std::string normalizeChannelType(std::string_view type);

// The ID of a channel record the service returned: the first of
// "channel_id_str", "channel_id", "id" whose value, as trimmed text, is not
// empty. A text counts as itself, a number as its decimal text, a truth
// value as "true" or "false"; null, lists and objects count as empty.
std::string extractChannelIDString(const json::Value& channel);

// The reorder items kept from what the front end sent: objects with a
// non-blank "channel_id" and a "position" above 0 (an integer as it is, a
// fraction cut towards zero, a text read as a decimal integer), each written
// as {"channel_id": ID value rule, "position": integer}. An empty array when
// none is kept.
json::Value normalizeReorderItems(const json::Value& items);

}  // namespace tv::tessik
