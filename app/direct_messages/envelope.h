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
#include <cstdint>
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
  // Which steps read it, and so what clearParsed clears: everything, or
  // just what a presence frame (the type, the user, the status, the
  // statuses and the data) or a usual direct message (the type, the three
  // references, the message, the statuses and the data) set.
  enum class Shape : std::uint8_t { kGeneral, kPresence, kChatMessage };
  Shape shape = Shape::kGeneral;
};
ParsedWSMessage parseReceivedWSMessage(std::string_view frame);
// The same reading of a frame already decoded (with exact numbers); the
// value is consumed.
ParsedWSMessage readReceivedWSMessage(json::Value frame);
// The same into `out`, as made or cleared (clearParsed, or chat::Clear and
// an empty error): its texts and lists keep the room an earlier frame left
// them.
void readReceivedWSMessage(json::Value frame, ParsedWSMessage& out);
// Sets a read envelope back as made, as chat::Clear does (after a presence
// frame, by clearing just what its read set), and empties its error.
void clearParsed(ParsedWSMessage& parsed);

// The "dm_chat_event" payload of a "chat_message" envelope: {"type":
// "chat_message", "from", "to", "target_id", "message"} plus the other members
// of the envelope's data, with the message's "uuid", "message_id",
// "content_type" and "content" filled in from the parsed message where the
// frame left them out.
json::Value receivedWSMessageEventMap(const chat::ReceivedWSMessage& msg);
// The same payload, made of the envelope's data instead of a copy of it: the
// envelope's Data is left an empty object.
json::Value takeChatMessageEvent(chat::ReceivedWSMessage& msg);
// A payload kept from one frame to the next: one in the common layout (the
// data holding nothing but the message, which has an ID) keeps its keys laid
// out for the next, once its values are dropped.
struct KeptChatMessageEvent {
  json::Value value;
  bool laidOut = false;  // `value` holds the common layout's keys in order
  // Laid out, and its message plainly no gift message (gift_message_logging.h):
  // no message type, and no snapshot, content or system card that reads as
  // a record. Told while the message is built, whose members are walked
  // then anyway.
  bool plainMessage = false;
  // Laid out, and its message holds none of the members the image hook
  // walks into ("type", "data", "message", "messages"): the event's own
  // type is a new message's, so the hook would find nothing to invalidate.
  bool noMutation = false;
  // The block of the text a laid-out message's filled-in "message_id" took,
  // kept when the event is released (with those of the event's own two ID
  // texts): the next message's ID, of the same length as a rule, is written
  // over it instead of a new one being made and the old one freed.
  json::Value spareMessageID;
  // Where that "message_id" lies in the message; kNoMessageID when none was
  // put in its place.
  static constexpr std::uint32_t kNoMessageID = UINT32_MAX;
  std::uint32_t messageIDAt = kNoMessageID;
};
// The same payload into `event`, new or released.
void takeChatMessageEvent(chat::ReceivedWSMessage& msg, KeptChatMessageEvent& event);
// Drops the payload's values, keeping a laid-out one's keys and the room of
// its message.
void releaseChatMessageEvent(KeptChatMessageEvent& event);

// {"status": "connected", "connection_id": <trimmed>, "reason": <trimmed>}.
json::Value realtimeConnectedPayload(std::string_view connectionID, std::string_view reason);

}  // namespace tv::app
