#pragma once
// The one set of rules for reading loosely typed members of decoded realtime
// frames and service replies.
//
// The chat service is not consistent about the form a member takes: an ID may
// be a number or a text, a flag a boolean, a number or the text "yes". Every
// reader of such values (direct messages, channel chat, presence, voice state,
// notifications) goes through these helpers so they all agree. None of them
// fails: each gives an empty text, 0, false or an empty list instead. They
// keep no state and may run on any thread.
//
// Values: a missing member is passed as nullptr and reads like JSON null.
// Decoded numbers carry their literal text; numbers built inside the program
// are typed (signed, unsigned, double), and the rules below treat the two
// families differently where it matters.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

// The default text form of a value, as log lines print it: a text is itself;
// a decoded number its literal; a built integer its decimal form; a built
// double its shortest form; true/false as "true"/"false"; absent or null as
// "<nil>"; an object or a list as its compact JSON text (never empty).
std::string defaultText(const json::Value* v);

// The first value whose default text, trimmed, is not empty, "<nil>" or
// "null" (exactly these lower-case forms); that trimmed text, or "".
std::string firstNonEmptyString(std::initializer_list<const json::Value*> values);
std::string firstNonEmptyString(std::span<const json::Value* const> values);

// A channel ID as text: a text or a decoded number trimmed; absent or null
// gives "" (so callers can fall back from the "_str" key to the plain key);
// anything else its default text, trimmed.
std::string normalizeChannelIDStr(const json::Value* v);

// The elements of a list, viewed in place (not copied); no elements for
// anything that is not a list.
std::span<const json::Value> toAnySlice(const json::Value* v);

// An independent copy of an object, written out and read back with exact
// numbers: nested objects and lists are new and every number becomes a
// decoded number. No object (absent or another kind) gives a new empty
// object; an object that cannot be written out is copied as it is.
json::Value deepCopyMap(const json::Value* object);

// Loose truth: a boolean is itself; a text, trimmed and lower-cased, is true
// for "true", "1" and "yes"; anything else is true when safeInteger of it is
// not 0 (so an absent value, 0.5 and "2" are false).
bool boolValue(const json::Value* v);

// Loose truth of one decoded JSON value: true, a non-zero number whose text
// reads as a non-zero integer (or a non-zero built double), or the texts
// "true", "1", "yes" (trimmed, any case). Everything else, absent values
// included, is false.
bool boolFromAny(const json::Value* v);

// The account that `object` refers to under the first of `keys` that it
// holds (itself or its "_str" twin). That key decides even when its value is
// empty or zero. 0 when none is held, when the reference is empty, or when
// its forms are not an account ID or disagree.
std::int64_t accountReference(const json::Value& object, std::initializer_list<std::string_view> keys);
std::int64_t accountReference(const json::Value& object, std::span<const std::string_view> keys);

// A lossless signed 64-bit integer, or 0:
//  - absent or null: 0;
//  - a built signed integer: itself; a built unsigned one when at most
//    2^63 - 1;
//  - a built double that is integral and within +-(2^53 - 1);
//  - a text that is exactly the canonical decimal form of a signed 64-bit
//    integer (optional "-", no "+", no leading zeros, no blanks);
//  - a decoded number whose literal is an integer in range (no fraction or
//    exponent);
//  - anything else (booleans, lists, objects, raw JSON): 0.
std::int64_t safeInteger(const json::Value* v);

// The four values that the channel operation sender checks and logs of the
// "poll" member of an outgoing message (a non-object reads as {}).
struct PollSummary {
  std::string question;       // trimmed; "" when absent or null
  std::int64_t optionCount = 0;  // elements of "options" when it is a list
  bool allowMulti = false;    // "allow_multi" reads as "true" ignoring case
  std::string expiresAt;      // trimmed; "<nil>" and "null" read as ""
};
PollSummary summarizePollPayload(const json::Value* poll);

}  // namespace tv::app
