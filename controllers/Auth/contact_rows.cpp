#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/contact_rows.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/response.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/userid/userid.h"

namespace tv::auth {
namespace {

bool logsOperation(const rows::OperationRow& row) { return !row.logName.empty(); }

// One failure line: fixed words and the status, never the reply's text.
void logFailure(const rows::OperationRow& row, std::string_view logText) {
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
  if (logsOperation(row)) text += text::sprintf(" status=%d", status);
  return text;
}

rows::Outcome failed(const rows::OperationRow& row, Response<json::Value>& env, const Error& err,
                     std::string_view log) {
  env.Error = err.message();
  logFailure(row, log);
  return accountOutcome(env);
}

// A 200 or 2xx body as the row's result; a blank one leaves the empty result.
Error readResult(const rows::OperationRow& row, std::string_view body, json::Value& out) {
  if (isBlank(body)) return {};
  json::Value v;
  if (Error err = userid::Decode(body, v)) return err;
  return row.payload.decode(v, out);
}

}  // namespace

namespace contact_detail {

Error requestRows(const json::Value& reply, json::Value& out) {
  out = extractContactRequestRows(reply);
  return {};
}

Error conversationList(const json::Value& reply, json::Value& out) {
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

}  // namespace contact_detail

json::Value extractContactRequestRows(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : v.items()) {
      if (item.is_object()) out.push_back(item);
    }
    return out;
  }
  if (v.is_object()) {
    for (std::string_view key : {"response", "message", "data", "requests", "contact_requests"}) {
      if (const json::Value* inner = v.get(key)) return extractContactRequestRows(*inner);
    }
  }
  return json::Value::array();
}

bool validConversationID(std::string_view trimmed) {
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value > 0;
}

rows::Outcome contactExchange(const rows::Exchange& x) {
  const rows::OperationRow& row = x.row;
  Response<json::Value> env;
  env.Response = row.payload.empty();

  net::Request request;
  if (Error err = rows::buildRequest(row, x.request, request)) {
    env.StatusCode = 500;
    return failed(row, env, err, err.message());
  }
  setChatAuthHeaders(request, x.request.token);
  // A request that answers only whether it was taken (sending or changing
  // a contact request) is posted without Content-Type.
  const bool answersTaken = row.payload.decode == nullptr;
  if (answersTaken && row.method == "POST") request.headers.remove("Content-Type");

  net::HttpResult sent = x.client.send(x.ctx, std::move(request));
  if (sent.err) {
    env.StatusCode = 500;
    return failed(row, env, sent.err, sent.err.message());
  }
  net::Response& reply = sent.response;
  const int status = reply.status;
  env.StatusCode = status;
  const bool ok = acceptedStatus(row, status);

  if (ok && answersTaken) {
    reply.close();
    env.Response = json::Value(true);
    return accountOutcome(env);
  }
  std::string body;
  if (Error err = ok ? readReplyBody(reply, body) : readRefusedBody(reply, body)) {
    return failed(row, env, err, err.message());
  }
  if (!ok) {
    std::string detail = contactErrorDetail(body);
    if (detail.empty()) detail = rows::failureText(row, status);
    return failed(row, env, Error(std::move(detail)), refusalLogText(row, status));
  }
  if (Error err = readResult(row, body, env.Response)) return failed(row, env, err, err.message());
  return accountOutcome(env);
}

}  // namespace tv::auth
