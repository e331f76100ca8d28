#pragma once
// Direct-message frames of the realtime socket, as the inbound routing reads
// them: the lenient envelope reader, the payload of "dm_chat_event" for a
// "chat_message" frame, and the payload of the contact-snapshot
// "realtime:connected" event.
//
// The chat service sends the same information in several shapes (at the top
// level or inside "data", IDs as numbers or texts, one message or a list);
// the reader accepts them all and gives one envelope. Nothing here keeps
// state; everything may run on any thread.
#include <string>
#include <string_view>

#include "controllers/chat/identity.h"
#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::app {

// The member's text, trimmed; "" when absent or null; for a member that is
// not a text, its default text (app/shared/app_identity.h), trimmed.
std::string envelopeString(const json::Value& object, std::string_view key);

// Reads one frame (only its first JSON value) into the envelope. Fails on a
// frame that is not a JSON object (null reads as an empty one), on an account
// ID that is invalid or disagrees with its "_str" twin (at the top level or
// in "data"), and on an invalid "users" list; the caller then drops the
// record. Unreadable "message" or "messages" members are not errors: what
// could be read is kept. The error texts never quote the frame.
struct ParsedWSMessage {
  chat::ReceivedWSMessage msg;
  Error err;
};
ParsedWSMessage parseReceivedWSMessage(std::string_view frame);
// The same reading of a frame already decoded (with exact numbers); the
// value is consumed.
ParsedWSMessage readReceivedWSMessage(json::Value frame);

// The "dm_chat_event" payload of a "chat_message" envelope: {"type":
// "chat_message", "from", "to", "target_id", "message"} plus the other members
// of the envelope's data, with the message's "uuid", "message_id",
// "content_type" and "content" filled in from the parsed message where the
// frame left them out.
json::Value receivedWSMessageEventMap(const chat::ReceivedWSMessage& msg);
// The same payload, made of the envelope's data instead of a copy of it: the
// envelope's Data is left an empty object.
json::Value takeChatMessageEvent(chat::ReceivedWSMessage& msg);

// {"status": "connected", "connection_id": <trimmed>, "reason": <trimmed>}.
json::Value realtimeConnectedPayload(std::string_view connectionID, std::string_view reason);

}  // namespace tv::app
