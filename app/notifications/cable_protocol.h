#pragma once
// The notification cable's words: the channel identifiers and action data it
// sends, the two commands that carry them, and the reading of the frames it
// receives. Everything here is a pure function of its arguments.
//
// Identifiers and data are JSON objects written by the JSON writer, so a
// text placed in them (a token, a notification id) stays a text and cannot
// add members of its own.
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::app::cable {

// The channel of the notification stream and of the two queries.
inline constexpr std::string_view kNotificationChannel = "NotificationSocketChannel";
inline constexpr std::string_view kTransactionChannel = "TransactionChannel";

std::string notificationIdentifier(std::string_view token);
std::string transactionIdentifier(std::string_view token);

std::string getNotificationsData();
std::string markAllData();
// A notification id that is one JSON number literal travels as that number
// (a decimal id as before); any other text travels as a JSON string.
std::string markOneData(std::string_view id);
std::string credentialsData(std::string_view token);
std::string subscriptionStatusData(std::string_view token);

// The two commands, each one JSON object followed by a line feed.
std::string subscribeCommand(std::string_view identifier);
std::string messageCommand(std::string_view identifier, std::string_view data);

// Whether an identifier names the notification channel.
bool namesNotificationChannel(std::string_view identifier);

// Decodes a received frame with exact numbers; a frame that is not one JSON
// object is refused with a fixed text (never the decoder's, which may quote
// the frame and so a token).
Error decodeFrame(std::string_view text, json::Value& frame);

// The "frame parsed" log line of a decoded frame.
std::string frameParsedLine(const json::Value& frame);
// The log line of a delivered notification frame (whose "message" is
// present and not null).
std::string deliveryLine(const json::Value& frame);

}  // namespace tv::app::cable
