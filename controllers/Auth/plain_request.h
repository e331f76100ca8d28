#pragma once
// The plain account request: a signed-in call to the account service that
// accepts one success status and reports any other by its status alone. Its
// rows (plainRow) name their payload record, their body record and the
// error text of any other status; the program root binds them like any row.
//
//  - Headers: "Content-Type" and "Accept" both "application/json" (also
//    without a body) and "Authorization" "Bearer " with the token, sent even
//    when the token is empty: the service's 401 then comes back like any
//    other status. The device headers (device.h) only on rows that ask.
//  - The success status: `status_code` is set to it. A data row decodes the
//    body strictly (one JSON value with exact numbers, anything after it
//    "invalid trailing JSON data", a member of the wrong kind fails the whole
//    reply); a decoding failure leaves the empty payload and puts the
//    decoder's message into `error`. A truth-value row answers true without
//    reading the body.
//  - Any other status, redirects included: that status, an empty `error`,
//    the empty payload (false, null or an all-zero record), the body unread;
//    the row's failure text with the status is the call's error.
//  - No reply, or a request that cannot be built: no envelope (null).
//  - A path text "", "." or "..": refused before anything is sent, 400 with
//    the segment rule's text and the empty payload.
// Every failure writes one line to the log holding the error's text alone;
// success writes nothing. The envelope's error metadata is never filled.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/account_rows.h"
#include "controllers/rows/service.h"
#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

using rows::OperationRow;

// What a plain row answers with: its shape and how its payload is read
// (a truth value is true without reading the body).
struct PlainPayload {
  rows::Shape shape;
  rows::PayloadRecord record;
};

// The JSON reader's text when a list reply is some other kind of value.
inline constexpr std::string_view kNotAList = "JSON value is not a list";

namespace plain_detail {
template <class T>
Error decodeRecord(const json::Value& reply, json::Value& out) {
  T record{};
  if (Error err = json::from_value(reply, record)) return err;
  out = json::to_value(record);
  return {};
}
// null stays null and [] stays []; a null element is the all-zero record.
template <class T>
Error decodeList(const json::Value& reply, json::Value& out) {
  if (reply.is_null()) {
    out = json::Value();
    return {};
  }
  if (!reply.is_array()) return Error(std::string(kNotAList));
  json::Value list = json::Value::array();
  list.reserve(reply.size());
  for (const json::Value& item : reply.items()) {
    T record{};
    if (Error err = json::from_value(item, record)) return err;
    list.push_back(json::to_value(record));
  }
  out = std::move(list);
  return {};
}
template <class T>
json::Value emptyRecord() {
  return json::to_value(T{});
}
inline json::Value emptyNull() { return json::Value(); }
inline json::Value emptyFalse() { return json::Value(false); }
template <class T>
Error asBody(json::Value& body) {
  T record{};
  if (Error err = json::from_value(body, record)) return err;
  body = json::to_value(record);
  return {};
}
}  // namespace plain_detail

// One record of type T.
template <class T>
inline constexpr PlainPayload kRecord{rows::Shape::kObject,
                                      {&plain_detail::decodeRecord<T>, &plain_detail::emptyRecord<T>}};
// A list of T.
template <class T>
inline constexpr PlainPayload kListOf{rows::Shape::kObjectList,
                                      {&plain_detail::decodeList<T>, &plain_detail::emptyNull}};
// true on the success status, false otherwise.
inline constexpr PlainPayload kTrue{rows::Shape::kBool, {nullptr, &plain_detail::emptyFalse}};

// How the body is sent: read into the record T (a body the record cannot
// read rejects the call, as an argument of the wrong type would) and written
// back with every key, in the record's order.
using rows::BodyRecord;
template <class T>
inline constexpr BodyRecord kBodyOf = &plain_detail::asBody<T>;

// Reads the whole reply (closing it; one over `limit` fails) as one JSON
// value with exact numbers, nothing but white space after it, and makes the
// row's payload of it.
Error readPayload(const rows::OperationRow& row, net::Response& reply, json::Value& payload,
                  std::size_t limit = net::kMaxBodyBytes);

// The codec's steps: the request (a body its record cannot read rejects the
// call), no reply, and the reply.
std::optional<rows::Outcome> plainRequest(const rows::Exchange& x, net::Request& request);
rows::Outcome plainUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome plainRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome plainRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// The calls' descriptor: the account service's base URL and lane, the
// shared API client, "Bearer " always, the account envelope.
inline constexpr rows::ServiceDescriptor kPlainAccountService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {},
    rows::EnvelopeCodec{.request = &plainRequest,
                        .unsent = &plainUnsent,
                        .read = &plainRead,
                        .refusal = &plainRefusal,
                        .write = &writeAccountEnvelope}};

// A plain row:
//
//   plainRow("VerifyProfileEmail", "POST", "%s/v1/profile/email/%d", 204,
//            {Arg::kRoleID, Arg::field("code")}, kTrue, "verify profile email failed: status %d",
//            kBodyOf<CodeOnlyRequest>)
constexpr rows::OperationRow plainRow(std::string_view name, std::string_view method, std::string_view path,
                                      int success, rows::ArgSpecs args, PlainPayload payload,
                                      std::string_view failure, BodyRecord body = nullptr,
                                      bool deviceHeaders = false) {
  rows::OperationRow row(name, method, path, {success}, args, payload.shape, kPlainAccountService);
  row.payload = payload.record;
  row.failure = failure;
  row.body = body;
  row.deviceHeaders = deviceHeaders;
  return row;
}

}  // namespace tv::auth
