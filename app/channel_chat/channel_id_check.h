#pragma once
// The one check the channel chat router makes of every frame's channel keys:
// a raw "channel_id" that names another channel than the channel text is
// logged, and the text stays in force.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/json/value.h"
#include "internal/text/integer.h"
#include "internal/text/log_line.h"

namespace tv::app {

inline void logChannelIDMismatch(std::string_view type, std::string_view guildID, std::string_view channelID,
                                 const json::Value* channelValue) {
  // A raw value whose own text is the channel text cannot disagree with it.
  const auto rawText = channelValue != nullptr ? (channelValue->is_literal() ? channelValue->literal()
                                                                             : channelValue->as_string())
                                               : std::nullopt;
  const bool same = rawText && sameText(*rawText, channelID);
  if (const std::int64_t raw = same ? 0 : safeInteger(channelValue); raw > 0) {
    const auto parsed = text::parse_int<std::int64_t>(channelID);
    if (parsed && raw != *parsed) {
      // The text stays in force; the raw value still goes out unchanged.
      text::log_line(
          "[channel-chat] channel_id mismatch type=%s guild_id=%s channel_id=%d channel_id_str=%s (using "
          "channel_id_str)",
          type, guildID, raw, channelID);
    }
  }
}

}  // namespace tv::app
