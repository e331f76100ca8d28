#pragma once
// Chat-service operations declared as table rows (controllers/rows): the
// chat service's descriptor and envelope codec, the makers of its rows and
// the reading of an outcome as a chat envelope.
//
// Every chat-service call is a row. Most do nothing but fill a path, send
// one request and hand the envelope back: the row is all there is of them,
// rows::run runs it for the program's own callers, and the area that owns a
// list binds every row as the App operation of its name (app/guilds/,
// app/channels/). Calls with logic of their own (guild creation, uploads,
// the attachment download) run their rows and work on the outcome
// (guilds.h, drive_attachments/attachments.h).
//
// A row:
//
//   inline constexpr OperationRow AddGuildRoleMember = boolRow(
//       "AddGuildRoleMember",                          // name (also of App's bound operation)
//       "POST",                                        // method
//       "%s/api/v1/guilds/%s/roles/%d/members/%d",     // path template
//       {204, 201, 200},                               // accepted statuses
//       {Arg::kPathID, Arg::kRoleID, Arg::kUserID},    // arguments, in order
//       BoolRule::kObjectBody);                        // (boolean rows only)
//
//  - Result kind: the maker. listRow answers a list of JSON objects,
//    objectRow one JSON object, boolRow a truth value under one of the two
//    BoolRule options. Every row goes to kChatService.
//  - Path template: the first "%s" takes the base URL (trailing slashes
//    removed). Each further placeholder takes the next path argument in row
//    order: "%s" a text ID (kPathID), escaped as exactly one path segment so
//    that "/", "?", "#", "%" and blanks cannot leave it, with "", "." and ".."
//    refused by a local 400 envelope and nothing sent; "%d" an integer
//    (kRoleID, kUserID) in decimal, a negative role ID with its sign.
//  - Accepted statuses: a status outside them gives the envelope with the
//    error "request failed: status N", the body unread.
//  - Arguments, in the order the front end passes them:
//      kPathID  text placed in a "%s" segment, untrimmed
//      kUserID  account ID as text, checked with identity::Int before
//               anything is sent (a local 400 envelope with the parser's
//               text otherwise); an integer from the program is used as is
//      kRoleID  signed 64-bit integer, never refused
//      kQuery   text-to-text object; entries with a non-empty value are set
//               on the URL's query (addQueryParams); absent adds nothing
//      kBody    JSON object sent as the body unchanged (null sends "null")
//    Path arguments come first, then at most one kQuery or one kBody.
//  - A row is checked when it is compiled: the placeholders must match the
//    path arguments in number and kind, or the row does not build.
//
// Adding an operation:
//  1. Declare its row in the rows header of its area (guild_operations.h for
//     guilds, invites, join requests, members and roles; a new area makes its
//     own header, e.g. channel_operations.h).
//  2. Name the row in that area's list (kGuildOperations, ...). That list is
//     what the area of the program root registers (app/guilds/, ...), so the
//     bound App operation exists from then on. A new area's list is
//     registered by its own area's addOperations.
//  The program's own callers run the row through the area services
//  (app::runRow) and read the outcome's parts; the codec writes it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/request.h"

namespace tv::tessik {

using rows::Arg;
using rows::ArgSpecs;
using rows::ArgValue;
using rows::Body;
using rows::BoolRule;
using rows::OperationRow;
using rows::QueryValues;
using rows::Statuses;

namespace detail {
using rows::detail::rowIsWellFormed;
}  // namespace detail

// The chat service's codec: the request built (its drive-share log line
// before the send), a transport failure, the reply read (request.h:
// readReply), the local refusal, and the envelope written by marshalEnvelope.
std::optional<rows::Outcome> chatRequest(const rows::Exchange& x, net::Request& request);
rows::Outcome chatUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome chatRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome chatRefusal(const OperationRow& row, std::int64_t status, std::string message);
rows::WrittenOutcome chatWrite(const rows::Outcome& out);

// The chat service: the shared API client, the bearer token sent when
// there is one, the chat envelope.
inline constexpr rows::ServiceDescriptor kChatService{
    "chat", rows::BaseURL::kChatService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent, "", {},
    rows::EnvelopeCodec{.request = &chatRequest,
                        .unsent = &chatUnsent,
                        .read = &chatRead,
                        .refusal = &chatRefusal,
                        .write = &chatWrite}};

// How the chat codec reads a row's reply where rows differ (the row's
// codecRule).
enum ChatRule : std::uint8_t {
  kReadsRetryAfter = 0,    // "retry_after_seconds" from a Retry-After header
                           // (never for BoolRule::kObjectBody)
  kIgnoresRetryAfter = 1,  // the reply's Retry-After is not read
};

// The outcome's Retry-After wait in seconds; 0 when it names none.
std::int64_t retryAfterOf(const rows::Outcome& out);

// The outcome failed with `err` after its reply came: the error's text is
// also its envelope's `error`.
rows::Outcome failedWith(rows::Outcome out, Error err);

// A chat envelope the program answers itself, nothing sent (a local file's
// details, a preview, a refusal before any row applies), written like every
// chat outcome. A non-empty `error` is also the outcome's error.
rows::Outcome localAnswer(std::int64_t status, std::string error, json::Value response);

// A chat-service row answering with shape P: a list of objects, one
// object, or a truth value read by `rule`.
constexpr OperationRow chatRow(Shape p, std::string_view name, std::string_view method, std::string_view path,
                               Statuses expected, ArgSpecs args, BoolRule rule = BoolRule::kBody) {
  return OperationRow(name, method, path, expected, args, p, kChatService, rule);
}
constexpr OperationRow listRow(std::string_view name, std::string_view method, std::string_view path,
                               Statuses expected, ArgSpecs args) {
  return chatRow(Shape::kObjectList, name, method, path, expected, args);
}
constexpr OperationRow objectRow(std::string_view name, std::string_view method, std::string_view path,
                                 Statuses expected, ArgSpecs args) {
  return chatRow(Shape::kObject, name, method, path, expected, args);
}
constexpr OperationRow boolRow(std::string_view name, std::string_view method, std::string_view path,
                               Statuses expected, ArgSpecs args, BoolRule rule = BoolRule::kBody) {
  return chatRow(Shape::kBool, name, method, path, expected, args, rule);
}

using rows::OperationList;

}  // namespace tv::tessik
