/*
 * The codec for the contact and conversation-request rows. contactRequest builds and heads a row's
 * request, contactUnsent turns a send failure into an answered 500, contactRead turns a reply into
 * an Outcome by the row's ContactRule, and contactRefusal chooses what a refusal carries. The
 * contact_detail functions are payload decoders that check a decoded reply and produce the row's
 * result value. Refusals log the row's failure text and status, never the reply body.
 */
#include "controllers/Auth/contact_rows.h"

#include <charconv>
#include <optional>
#include <utility>

#include "controllers/Auth/contact_http.h"
#include "internal/identity/account_ids.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/userid/userid.h"

namespace tv::auth {
namespace {

// Rows with a logName write conversation_request lines; the rest log the bare text.
bool logsOperation(const rows::OperationRow& row) { return !row.logName.empty(); }

// One failure line: fixed words and the status, never the reply's text.
void logFailure(const rows::OperationRow& row, std::string_view logText) {
  // Tag lookups and follow-ups never log, and add-contact has its own line.
  switch (contactRuleOf(row)) {
    case ContactRule::kTagLookup:
    case ContactRule::kFollowUp:
      return;
    case ContactRule::kAddContact:
      text::log_printf("add_contact_by_trom_uuid status=error err=%s", logText);
      return;
    default:
      break;
  }
  if (logsOperation(row)) {
    text::log_printf("conversation_request operation=%s status=error err=%s", row.logName, logText);
  } else {
    text::log_print(logText);
  }
}

// The log form of a refusal: the failure text, with the status where the
// text does not carry it.
std::string refusalLogText(const rows::OperationRow& row, int status) {
  std::string text = rows::failureText(row, status);
  // Only logged rows get the status appended; e.g. a 409 ends the line with " status=409".
  if (logsOperation(row)) text += text::sprintf(" status=%d", status);
  return text;
}

// An answered call with the row's empty result.
rows::Outcome answered(const rows::OperationRow& row, std::int64_t status) {
  rows::Outcome out;
  // The outcome counts as answered even when the call failed; unsent and unbuilt requests use
  // status 500.
  out.answered = true;
  out.status = status;
  out.response = row.payload.empty();
  return out;
}

rows::Outcome failed(const rows::OperationRow& row, rows::Outcome out, Error err, std::string_view log) {
  out.error = err.message();
  out.err = std::move(err);
  logFailure(row, log);
  return out;
}

// A request that got no reply: the follow-up request names which way it failed.
Error unsent(const rows::OperationRow& row, const Error& err, bool built) {
  // Only the follow-up row's error gets a prefix; every other row keeps the error as given.
  if (contactRuleOf(row) != ContactRule::kFollowUp) return err;
  // built is false when contactRequest could not build the request, so that case always reads
  // "failed to create follow-up request: ".
  const bool notSent = !built || err.is(net::invalid_request_error());
  const std::string prefix = notSent ? "failed to create follow-up request: " : "network error on follow-up: ";
  return Error::wrap(prefix + err.message(), err);
}

// A refused reply's text: the body's, else the row's.
std::string refusalText(const rows::OperationRow& row, std::string_view body, int status) {
  // The body's own text comes first, then the tag lookup's 401 text, then the row's failure text.
  std::string detail = contactErrorDetail(body);
  if (!detail.empty()) return detail;
  if (contactRuleOf(row) == ContactRule::kTagLookup && status == 401) return "unauthorized: session expired";
  return rows::failureText(row, status);
}

// An accepted reply's body as the row's result.
Error readResult(const rows::OperationRow& row, std::string_view body, json::Value& out) {
  json::Value v;
  switch (contactRuleOf(row)) {
    case ContactRule::kContactList: {
      // The contact list decodes with identity::Decode and logs its failure with the same line as
      // GetContacts.
      Error err = identity::Decode(body, v);
      if (!err) err = row.payload.decode(v, out);
      if (err) text::log_print("Error decoding login response: " + err.message());
      return err;
    }
    case ContactRule::kTagLookup: {
      // A blank tag-lookup body is an error, unlike the default case below.
      if (isBlank(body)) return Error("empty user response");
      Error err = userid::Decode(body, v);
      if (!err) err = row.payload.decode(v, out);
      if (err) return Error::wrap("failed to decode user: " + err.message(), err);
      return {};
    }
    case ContactRule::kAddContact: {
      Error err = userid::Decode(body, v);
      if (!err) err = row.payload.decode(v, out);
      return err;
    }
    default:
      // A blank body leaves the empty result.
      if (isBlank(body)) return {};
      // Other rows decode with userid::Decode and then the row's payload decoder.
      if (Error err = userid::Decode(body, v)) return err;
      return row.payload.decode(v, out);
  }
}

}  // namespace

namespace contact_detail {

Error requestRows(const json::Value& reply, json::Value& out) {
  // Never fails: whatever the reply, the result is an array, possibly empty.
  out = extractContactRequestRows(reply);
  return {};
}

Error conversationList(const json::Value& reply, json::Value& out) {
  // A null reply gives a null result, and an array may hold only nulls and objects; e.g. [1]
  // fails.
  if (reply.is_null()) {
    out = json::Value();
    return {};
  }
  if (!reply.is_array()) return Error("conversation request list must be a JSON array");
  for (const json::Value& item : reply.items()) {
    if (!item.is_null() && !item.is_object()) return Error("conversation request must be a JSON object");
  }
  out = reply;
  return {};
}

Error conversationChange(const json::Value& reply, json::Value& out) {
  if (!reply.is_null() && !reply.is_object()) return Error("conversation request reply must be a JSON object");
  out = reply;
  return {};
}

Error contactList(const json::Value& reply, json::Value& out) {
  // The list is read only to check its shape; the reply itself becomes the result.
  std::optional<std::vector<Contact>> list;
  if (Error err = ReadContactList(reply, list)) return err;
  out = reply;
  return {};
}

Error foundUser(const json::Value& reply, json::Value& out) {
  Contact c;
  if (Error err = ReadContact(reply, c)) return err;
  // Same fill as in LookupUserByVerevir: a missing UserID takes a positive ID.
  if (c.UserID == 0 && c.ID > 0) c.UserID = c.ID;
  out = payload_json(c);
  return {};
}

// Unlike foundUser, UserID is left as it came.
Error addedContact(const json::Value& reply, json::Value& out) {
  Contact c;
  if (Error err = ReadContact(reply, c)) return err;
  out = payload_json(c);
  return {};
}

}  // namespace contact_detail

json::Value extractContactRequestRows(const json::Value& v) {
  // An array keeps only its object items; e.g. [{"id":1},3] gives [{"id":1}].
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : v.items()) {
      if (item.is_object()) out.push_back(item);
    }
    return out;
  }
  if (v.is_object()) {
    // The first present key is followed; e.g. {"data":{"requests":[{}]}} gives [{}], and a present
    // null member gives [].
    for (std::string_view key : {"response", "message", "data", "requests", "contact_requests"}) {
      if (const json::Value* inner = v.get(key)) return extractContactRequestRows(*inner);
    }
  }
  return json::Value::array();
}

bool validConversationID(std::string_view trimmed) {
  std::string_view digits = trimmed;
  // One leading '+' is allowed; "+12" is valid, while "0", "-3", "12a" and values beyond int64 all
  // fail.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value > 0;
}

std::int64_t contactRequestTarget(const Contact& c) { return c.ID > 0 ? c.ID : c.UserID; }

bool isEmptyContact(const Contact& c) { return c.ID == 0 && c.UserID == 0 && isBlank(c.VereVir); }

std::optional<rows::Outcome> contactRequest(const rows::Exchange& x, net::Request& request) {
  const rows::OperationRow& row = x.row;
  // A request that cannot be built returns a finished outcome, so nothing is sent.
  if (Error err = rows::buildRequest(row, x.request, request)) {
    Error why = unsent(row, err, false);
    return failed(row, answered(row, 500), why, why.message());
  }
  setChatAuthHeaders(request, x.request.token);
  // A request that answers only whether it was taken (sending or changing
  // a contact request) is posted without Content-Type.
  if (contactRuleOf(row) == ContactRule::kRequestAction && row.method == "POST") {
    request.headers.remove("Content-Type");
  }
  // No outcome means the request is ready to send.
  return std::nullopt;
}

rows::Outcome contactUnsent(const rows::Exchange& x, const Error& err) {
  // built is true here, so a follow-up gets the create prefix only for an invalid_request_error.
  Error why = unsent(x.row, err, true);
  return failed(x.row, answered(x.row, 500), why, why.message());
}

rows::Outcome contactRead(const rows::Exchange& x, net::Response& reply) {
  const rows::OperationRow& row = x.row;
  const ContactRule rule = contactRuleOf(row);
  const int status = reply.status;
  rows::Outcome out = answered(row, status);
  const bool ok = acceptedStatus(row, status);
  // Rows without a payload decoder answer only whether the status was accepted.
  const bool answersTaken = row.payload.decode == nullptr;

  if (ok && answersTaken) {
    out.response = json::Value(true);
    return out;
  }
  // The list's refusal is its status alone.
  if (!ok && rule == ContactRule::kContactList) {
    const std::string text = rows::failureText(row, status);
    return failed(row, std::move(out), Error(text), text);
  }
  std::string body;
  // The cap follows the verdict: the reply cap for accepted statuses, the error cap for refusals.
  if (Error err = ok ? readReplyBody(reply, body) : readRefusedBody(reply, body)) {
    if (rule == ContactRule::kContactList) text::log_print("Error decoding login response: " + err.message());
    return failed(row, std::move(out), err, err.message());
  }
  // The error text may come from the body, while the log line carries only the row's text and
  // status.
  if (!ok) return failed(row, std::move(out), Error(refusalText(row, body, status)), refusalLogText(row, status));
  json::Value result;
  if (Error err = readResult(row, body, result)) return failed(row, std::move(out), err, err.message());
  // A blank accepted body keeps the row's empty payload set by answered.
  if (!isBlank(body)) out.response = std::move(result);
  return out;
}

rows::Outcome contactRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  // The row's empty value is carried only when the row asks for its shape on refusal and has an
  // empty-value maker; otherwise refusalPayload decides.
  return rows::answeredFailure(status, std::move(message),
                               row.refusal == rows::RefusalPayload::kShape && row.payload.empty
                                   ? row.payload.empty()
                                   : rows::refusalPayload(row));
}

}  // namespace tv::auth
