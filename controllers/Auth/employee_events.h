#pragma once
// The account service's employee event stream, as the stream task reads it.
//
// The format is the service's own, close to server-sent events but not the
// same: only "\n" ends a line (one "\r" before it is dropped; a lone "\r"
// ends nothing), exactly one blank after the ":" of a field is removed, and
// an event is bounded by the sum of its non-empty lines. Only the two event
// types that change an employee's access are checked and handed on; every
// other event is dropped unread.
//
// Memory is bounded by the line limit, the event limit and the ID limit.
// Error texts are fixed and never quote the stream (its data may name the
// session).
#include <cstddef>
#include <functional>
#include <string_view>

#include "internal/core/error.h"

namespace tv::auth {

// The line reader starts with this buffer and grows it up to the limit,
// line end included; a longer line ends the reading.
inline constexpr std::size_t kEmployeeEventLineStart = 4096;
inline constexpr std::size_t kEmployeeEventLineLimit = 65536;
// The sum of one event's non-empty lines, comments included.
inline constexpr std::size_t kEmployeeEventSizeLimit = 65536;
inline constexpr std::size_t kEmployeeEventIDLimit = 128;

inline constexpr std::string_view kEmployeeEventTooLarge = "employee event exceeds size limit";
inline constexpr std::string_view kInvalidEmployeeEventID = "invalid employee event ID";
inline constexpr std::string_view kInvalidEmployeeEvent = "invalid employee event";
inline constexpr std::string_view kEmployeeEventLineTooLong = "employee event line exceeds the line limit";

// Fills up to `size` bytes of `buf` and sets `got`; got == 0 without an
// error is the end of the stream.
using ByteRead = std::function<Error(char* buf, std::size_t size, std::size_t& got)>;

// Called for each "permissions_changed" or "session_revoked" event with its
// type, its revision (1 to 40 decimal digits) and the last event ID the
// stream named (at most 128 bytes, possibly empty). An error ends the
// reading and is returned.
using EmployeeEventHandler =
    std::function<Error(std::string_view type, std::string_view revision, std::string_view lastEventID)>;

// Reads events until the stream ends (no error; an event no empty line
// closed is dropped), a read fails (that error), the stream breaks a limit
// or carries a bad event (the fixed texts above), or the handler refuses.
Error ReadEmployeeEvents(const ByteRead& read, const EmployeeEventHandler& handle);

}  // namespace tv::auth
