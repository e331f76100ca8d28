#pragma once
// Chat-service operations declared as table rows (controllers/rows): the
// chat service's descriptor and envelope codec, and the typed call of a row.
//
// Most chat-service calls do nothing but fill a path, send one request
// through doJSON and hand the envelope back. Such a call is one row, and the
// row is all there is of it: the generic executor below runs it for the
// program's own callers, and the area that owns a list registers every row as
// the bound App operation of the same name (app/guilds/, app/channels/). Calls
// with logic of their own (the guild list, guild creation, uploads) are
// written by hand beside the rows (guilds.h).
//
// A row:
//
//   inline constexpr BoolOp AddGuildRoleMember{
//       "AddGuildRoleMember",                          // name (also of App's bound operation)
//       "POST",                                        // method
//       "%s/api/v1/guilds/%s/roles/%d/members/%d",     // path template
//       {204, 201, 200},                               // accepted statuses
//       {Arg::kPathID, Arg::kRoleID, Arg::kUserID},    // arguments, in order
//       BoolRule::kObjectBody};                        // (boolean rows only)
//
//  - Result kind: the row's type. ListOp answers a list of JSON objects,
//    ObjectOp one JSON object, BoolOp a truth value under one of the two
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
//  The program's own callers then call the row like a function:
//     auto r = tessik::GetGuild(ctx, client, base, token, {guildID});
//  which yields a Result of the row's payload.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// The chat service's envelope (request.h: doJSON and Response) as a codec.
rows::RowOutcome chatExchange(const rows::Exchange& x);
rows::RowOutcome chatRefusal(const OperationRow& row, std::int64_t status, std::string message);

// The chat service: the shared API client, the bearer token sent when
// there is one, the chat envelope.
inline constexpr rows::ServiceDescriptor kChatService{
    "chat", rows::BaseURL::kChatService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent, "", {},
    rows::EnvelopeCodec{&chatExchange, &chatRefusal}};

constexpr rows::Shape shapeOf(Payload p) {
  switch (p) {
    case Payload::kObjectList: return rows::Shape::kObjectList;
    case Payload::kObject: return rows::Shape::kObject;
    case Payload::kBool: return rows::Shape::kBool;
  }
  return rows::Shape::kAny;
}

// The payload of a chat row.
constexpr Payload payloadOf(const OperationRow& row) {
  switch (row.shape) {
    case rows::Shape::kObjectList: return Payload::kObjectList;
    case rows::Shape::kBool: return Payload::kBool;
    default: return Payload::kObject;
  }
}

// Runs one row. The argument values must fit the row's kinds; a value of the
// wrong kind is the caller's mistake and returns no envelope and an error.
// Local refusals (a refused path segment, an invalid account ID) return a
// 400 envelope together with the refusal as error. A failure before any
// answer (URL, query, body encoding, transport) returns no envelope.
template <Payload P>
Result<P> runOperation(const OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args);

// The same for a row whose payload is only known at run time.
struct AnyResult {
  std::variant<std::monostate, ListResponse, ObjectResponse, BoolResponse> envelope;
  Error err;
  bool hasEnvelope() const { return envelope.index() != 0; }
  // The envelope's JSON form with the error's text copied into `error` when
  // both came back; "null" without an envelope.
  identity::MarshalResult marshalWithError() const;
};
AnyResult runOperation(const OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args);

// A chat-service row answering with payload P, callable by the program's own code.
template <Payload P>
struct Op : OperationRow {
  constexpr Op(std::string_view name, std::string_view method, std::string_view path, Statuses expected,
               ArgSpecs args, BoolRule rule = BoolRule::kBody)
      : OperationRow(name, method, path, expected, args, shapeOf(P), kChatService, rule) {}

  Result<P> operator()(const Context& ctx, net::Client& client, std::string_view base, std::string_view token,
                       std::initializer_list<ArgValue> args = {}) const {
    return runOperation<P>(*this, ctx, client, base, token, std::span<const ArgValue>(args.begin(), args.size()));
  }
};
using ListOp = Op<Payload::kObjectList>;
using ObjectOp = Op<Payload::kObject>;
using BoolOp = Op<Payload::kBool>;

using rows::OperationList;

}  // namespace tv::tessik
