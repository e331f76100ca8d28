#pragma once
// The engine's pure rules: scopes, the body cut, previews, subtitles, IDs,
// the data map, the active-chat match, the duplicate key and the readers of
// response values. No state, safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/notifications/records.h"

namespace tv::notifications {

// Bodies longer than this many bytes are cut to it and get "..." appended.
inline constexpr std::size_t kBodyLimit = 180;

// "channel" stays "channel"; anything else, blank included, is "dm".
std::string normalizeScope(std::string_view scope);

// The first kBodyLimit bytes and "..." when longer, else the text itself.
// The cut counts bytes and may split a character: the JSON writer and the
// desktop notifier turn a split character into U+FFFD on the way out, and a
// cut that moved back to a character start would cut again when applied to
// its own result.
std::string cutBody(std::string_view text);
// Line feeds become blanks, the text is trimmed, then cut. Applying it to its
// own result changes nothing.
std::string truncateNotificationBody(std::string_view text);
// The trimmed content through the body cut; "New message" when blank.
std::string buildToastMessage(std::string_view content);

// Up to two parts joined by " • ": the guild name, else the guild ID; "#"
// and the channel name, else "Channel " and the channel ID. Each part is left
// out when both of its texts are blank.
std::string channelSubtitle(std::string_view guildName, std::string_view channelName, std::string_view guildID,
                            std::string_view channelID);

NotificationEnvelope buildNotificationEnvelope(const User& user, const ChatMessage& msg);

// The trimmed ID, else "chat:" and the wall clock's Unix time in nanoseconds.
std::string fallbackNotificationID(std::string_view id, const Clock& clock);

// The 11 routing keys of the envelope, then every extra over them. `extras`
// is an object or null; it is never changed.
json::Value buildNotificationData(const json::Value& extras, const NotificationEnvelope& env);

bool matchesActiveChat(const ActiveChatContext& active, const ChatMessage& msg);

// "scope:message_id", or without a message ID
// "scope:chat_id:preview:sender_id".
std::string notificationDedupeKey(const NotificationEnvelope& env);

// Response values. An absent value is nullptr.
std::string stringFromAny(const json::Value* v);
// Integers as they are; fractions and exponents truncated toward zero;
// texts through parseInt; 0 outside the signed 64-bit range and for
// anything else.
std::int64_t intFromAny(const json::Value* v);
// Trimmed; "empty" when blank; a leading "-" makes it negative; every other
// character an ASCII digit, else "non-digit"; beyond 64 bits "out of range".
Error parseInt(std::string_view text, std::int64_t* out);

}  // namespace tv::notifications
