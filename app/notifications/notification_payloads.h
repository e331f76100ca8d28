#pragma once
// What the notification routing reads out of realtime payloads: message
// bodies, senders and the display names of contact requests. Pure functions
// over decoded values (numbers exact); none fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/json/value.h"
#include "internal/notifications/records.h"

namespace tv::app {

// The trimmed text of a value: a text as it is, a number in decimal, other
// values in their default form; "" for an absent value or null.
std::string notificationText(const json::Value* v);

// A meeting invitation reads "Meeting invite" with its title; a longer text
// is cut at kBodyLimit bytes; an empty one names what was sent ("Sent a
// file", "Shared 2 Drive file(s)", "New message").
std::string buildNotificationBody(std::string_view contentType, std::string_view content,
                                  std::int64_t attachmentCount, std::int64_t driveRefCount);

// The user a payload object describes (the zero user for none): its account
// ID, display name and avatar URL.
notifications::User buildNotificationUserFromRaw(const json::Value* object);

struct ContactRequestMeta {
  std::string displayName;  // never empty ("Someone" at worst)
  std::string tag;          // the "verevir", may be empty
};
std::string buildContactRequestDisplayName(const json::Value& object);
ContactRequestMeta buildContactRequestMeta(const json::Value& object);

}  // namespace tv::app
