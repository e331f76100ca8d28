#pragma once
// The chat service's one request routine and its result envelope.
//
// Every REST call of the chat service goes through doJSON and yields a
// Response envelope that the application service hands to the front end as
// it is. The package keeps no state: each call gets its context, the HTTP
// client, the absolute URL and the bearer token from its caller, so it is
// safe from any number of threads at once.
//
// Replies are decoded with exact numbers: the first JSON value of the body is
// read and whatever follows it is not looked at.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <initializer_list>

#include "controllers/rows/engine.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/identity/account_ids.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::tessik {

using rows::Shape;

// The result envelope. `response` always holds a value of the envelope's
// shape (null when nothing was decoded, false for a truth value), numbers
// kept as their exact decimal text.
template <Shape P>
struct Response {
  std::int64_t retry_after_seconds = 0;  // "retry_after_seconds", left out when 0
  std::int64_t status_code = 0;          // "status_code"
  std::string error;                     // "error"
  json::Value response = P == Shape::kBool ? json::Value(false) : json::Value();  // "response"

  // The JSON form the front end receives: members in name order, every
  // account ID rewritten to its decimal-text wire form.
  identity::MarshalResult marshal() const;
};

using ListResponse = Response<Shape::kObjectList>;
using ObjectResponse = Response<Shape::kObject>;
using BoolResponse = Response<Shape::kBool>;

// The one writer of the chat envelope, for envelopes and row outcomes alike:
// members in name order, every account ID rewritten to its decimal-text
// wire form, "retry_after_seconds" left out when 0.
identity::MarshalResult marshalEnvelope(std::int64_t status, const std::string& error, const json::Value& response,
                                        std::int64_t retryAfterSeconds);

// The JSON form of an envelope that may be absent ("null" then).
template <Shape P>
identity::MarshalResult marshal(const Response<P>* envelope);

template <Shape P>
struct Result {
  std::optional<Response<P>> envelope;  // absent when no reply was decoded into one
  Error err;
};

// Sends one chat-service request and decodes the reply.
//  - `payload`: absent sends no body; a given value is always encoded (a
//    given null sends the body "null").
//  - `expected`: empty accepts every status (its body is decoded like any
//    other); otherwise a status outside it returns the envelope with the
//    error "request failed: status N" and the body is never read.
//  - An empty token sends no Authorization header.
template <Shape P>
Result<P> doJSON(const Context& ctx, net::Client& client, std::string_view method, std::string_view url,
                 std::string_view token, const std::optional<json::Value>& payload,
                 const std::vector<int>& expected);

// Reads the whole reply body (one over the client's bound fails) and decodes
// its first JSON value into envelope.response. A read or decode failure puts its message into
// envelope.error and is returned. A blank body leaves `response` as it was.
template <Shape P>
Error decodeResponse(net::Response& reply, Response<P>& envelope);

// The steps shared by every reply once its status is stored: the expected
// statuses, 204, decoding, and their log lines. Log lines read
// "<prefix> <event><method> endpoint=<endpoint> ...".
struct ReplyLog {
  bool enabled = false;
  std::string prefix;    // "[drive-share] tessik.doJSON"
  std::string method;    // " method=GET", or "" where the line names none
  std::string endpoint;  // the redacted URL
};
template <Shape P>
Result<P> finishReply(net::Response& reply, Response<P> envelope, const std::vector<int>& expected,
                      const ReplyLog& log);

// A locally made envelope for a request refused before anything was sent;
// `response` is the shape's empty value unless a caller names another.
template <Shape P>
Response<P> refusedEnvelope(std::int64_t status, std::string message,
                            json::Value response = P == Shape::kBool ? json::Value(false) : json::Value()) {
  Response<P> r;
  r.status_code = status;
  r.error = std::move(message);
  r.response = std::move(response);
  return r;
}

// doJSON on a URL built from `format`: its first "%s" takes `base` with its
// trailing slashes removed, each further "%s" the next ID escaped as exactly
// one path segment. An ID that is empty, "." or ".." is refused here with a
// 400 envelope (and the refusal as error) and nothing is sent.
template <Shape P>
Result<P> doJSONPath(const Context& ctx, net::Client& client, std::string_view method, std::string_view base,
                     std::string_view format, std::initializer_list<std::string_view> ids, std::string_view token,
                     const std::optional<json::Value>& payload, const std::vector<int>& expected);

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

// "[201 200]".
std::string formatExpected(const std::vector<int>& expected);

}  // namespace tv::tessik
