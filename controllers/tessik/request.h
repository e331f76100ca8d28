#pragma once
// The chat service's wire: how its replies become a row outcome, how an
// outcome is written as the chat envelope, and the helpers its calls share
// (Retry-After, the drive log lines and their redaction, URL checks).
//
// Every chat-service call is a row (operations.h) whose codec sends the
// request and reads the reply here; the streaming uploads
// (multipart_upload.h) read their reply the same way. Nothing here keeps
// state: it is safe from any number of threads at once.
//
// Replies are decoded with exact numbers: the first JSON value of the body is
// read and whatever follows it is not looked at.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "controllers/rows/engine.h"
#include "internal/core/error.h"
#include "internal/identity/account_ids.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::tessik {

using rows::Shape;

// The one writer of the chat envelope: members in name order, every account
// ID rewritten to its decimal-text wire form, "retry_after_seconds" left out
// when 0.
identity::MarshalResult marshalEnvelope(std::int64_t status, const std::string& error, const json::Value& response,
                                        std::int64_t retryAfterSeconds);

// Where a reply's log lines go. They read
// "<prefix> <event><method> endpoint=<endpoint> ...".
struct ReplyLog {
  bool enabled = false;
  std::string prefix;    // "[drive-share] tessik.doJSON"
  std::string method;    // " method=GET", or "" where the line names none
  std::string endpoint;  // the redacted URL
};
void logReply(const ReplyLog& log, std::string_view event, const std::string& rest);

// Reads the reply of a call of `row` into its outcome: the status, then
//  - a status outside the row's accepted ones (none named: every status is
//    accepted) fails with "request failed: status N", the body unread;
//  - 204 is taken without reading the body;
//  - otherwise the whole body (one past the client's bound fails) is read
//    and its first JSON value decoded as the row's shape; a blank body or a
//    null leaves `response` null. A read or decode failure is the error.
// A truth-value row answers true exactly when the call got no error; under
// BoolRule::kObjectBody its body is read as an object. The error's text is
// also the envelope's `error`.
rows::Outcome readReply(const rows::OperationRow& row, net::Response& reply, const ReplyLog& log);

// The base URL with its trailing slashes removed.
std::string trimBase(std::string_view base);

// Seconds to wait from a Retry-After value: a decimal integer with optional
// sign, else an HTTP date (whole seconds from `now` cut towards zero, plus
// one); 0 when neither reads or the result is below 1; digits beyond the
// signed 64-bit range give its largest value.
std::int64_t retryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now);

// Sets each entry with a non-empty value as the key's only value and writes
// the whole query back form-encoded with keys in order (the rows engine's).
using rows::addQueryParams;
using rows::UrlResult;

// Whether a call to `url` writes diagnostic log lines (drive and attachment
// calls only).
bool shouldLogDriveShareEndpoint(std::string_view url);

// `url` without user information and fragment, for log lines;
// "<invalid-url>" when it does not parse.
std::string safeEndpointForLog(std::string_view url);

// Refuses a URL no request can be sent to: unparseable, not http or https,
// or without a host.
Error checkRequestUrl(std::string_view url);

// The accepted statuses as the log lines write them: "[201 200]".
std::string formatExpected(const rows::Statuses& expected);

}  // namespace tv::tessik
