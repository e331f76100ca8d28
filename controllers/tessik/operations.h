#pragma once
// Chat-service operations declared as table rows.
//
// Most chat-service calls do nothing but fill a path, send one request
// through doJSON and hand the envelope back. Such a call is one row, and the
// row is all there is of it: the generic executor below runs it for the
// program's own callers, and the program root registers every row as the
// bound App operation of the same name (app/app_chat_operations.cpp). Calls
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
//    BoolRule options.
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
//     what the program root registers, so the bound App operation exists
//     from then on. A new area's list is named once in kOperationLists of
//     app/app_chat_operations.cpp.
//  The program's own callers then call the row like a function:
//     auto r = tessik::GetGuild(ctx, client, base, token, {guildID});
//  which yields a Result of the row's payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controllers/tessik/request.h"

namespace tv::tessik {

enum class Arg : std::uint8_t { kPathID, kUserID, kRoleID, kQuery, kBody };

// How a boolean row turns the reply into its truth value.
enum class BoolRule : std::uint8_t {
  // The body must be empty or a JSON boolean (anything else is a decoding
  // error in `error`); `response` is true when the status was accepted and
  // the body decoded, also when the body said false.
  kBody,
  // The body is read as a JSON object (a blank body is fine, a 204 is not
  // read) and only the status and the error are kept: `response` is true
  // exactly when there is no error, and Retry-After is not carried.
  kObjectBody,
};

// A short fixed list that a row can hold in a constant.
template <class T, std::size_t N>
struct RowList {
  std::array<T, N> items{};
  std::size_t count = 0;
  constexpr RowList(std::initializer_list<T> list) {
    if (list.size() > N) throw "row list too long";
    for (const T& v : list) items[count++] = v;
  }
  constexpr const T* begin() const { return items.data(); }
  constexpr const T* end() const { return items.data() + count; }
  constexpr std::size_t size() const { return count; }
  constexpr const T& operator[](std::size_t i) const { return items[i]; }
};
using Statuses = RowList<int, 4>;
using ArgKinds = RowList<Arg, 6>;

// A row without its payload type: what the executor and the bound-operation
// table read.
struct OperationSpec {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  Statuses expected;
  ArgKinds args;
  Payload payload;
  BoolRule boolRule;
};

// A body object argument.
struct Body {
  json::Value value;
};
using QueryValues = std::map<std::string, std::string>;

// One argument value, in row order: a text (kPathID, kUserID), an integer
// (kRoleID, or kUserID from the program), query values (kQuery; an empty map
// is the same as none) or a Body (kBody). Trailing kQuery arguments may be
// left out.
using ArgValue = std::variant<std::string, std::int64_t, QueryValues, Body>;

// Runs one row. The argument values must fit the row's kinds; a value of the
// wrong kind is the caller's mistake and returns no envelope and an error.
// Local refusals (a refused path segment, an invalid account ID) return a
// 400 envelope together with the refusal as error. A failure before any
// answer (URL, query, body encoding, transport) returns no envelope.
template <Payload P>
Result<P> runOperation(const OperationSpec& row, const Context& ctx, net::Client& client, std::string_view base,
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
AnyResult runOperation(const OperationSpec& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args);

namespace detail {
// Checks a row at compile time: the template's placeholders against the
// path arguments, and the kinds after them.
constexpr bool rowIsWellFormed(std::string_view path, const ArgKinds& args) {
  std::size_t next = 0;
  bool base = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 == path.size()) return false;
    char verb = path[i + 1];
    if (verb != 's' && verb != 'd') return false;
    ++i;
    if (!base) {
      if (verb != 's') return false;
      base = true;
      continue;
    }
    if (next >= args.size()) return false;
    Arg a = args[next++];
    if (verb == 's' && a != Arg::kPathID) return false;
    if (verb == 'd' && a != Arg::kUserID && a != Arg::kRoleID) return false;
  }
  if (!base) return false;
  // After the path arguments: at most one of kQuery, kBody.
  std::size_t rest = args.size() - next;
  if (rest > 1) return false;
  if (rest == 1 && args[next] != Arg::kQuery && args[next] != Arg::kBody) return false;
  return true;
}
}  // namespace detail

// A row answering with payload P, callable by the program's own code.
template <Payload P>
struct Op : OperationSpec {
  constexpr Op(std::string_view name, std::string_view method, std::string_view path, Statuses expected,
               ArgKinds args, BoolRule rule = BoolRule::kBody)
      : OperationSpec{name, method, path, expected, args, P, rule} {
    if (!detail::rowIsWellFormed(path, args)) throw "path template does not match the row's arguments";
    if (P != Payload::kBool && rule != BoolRule::kBody) throw "only boolean rows take a BoolRule";
  }

  Result<P> operator()(const Context& ctx, net::Client& client, std::string_view base, std::string_view token,
                       std::initializer_list<ArgValue> args = {}) const {
    return runOperation<P>(*this, ctx, client, base, token, std::span<const ArgValue>(args.begin(), args.size()));
  }
};
using ListOp = Op<Payload::kObjectList>;
using ObjectOp = Op<Payload::kObject>;
using BoolOp = Op<Payload::kBool>;

// A list of rows registered together.
using OperationList = std::span<const OperationSpec* const>;

}  // namespace tv::tessik
