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

const ContactRow& contactRow(const rows::OperationRow& row) { return static_cast<const ContactRow&>(row); }

json::Value emptyResult(ContactRule rule) {
  switch (rule) {
    case ContactRule::kRequestList:
    case ContactRule::kConversationList:
      return json::Value::array();
    case ContactRule::kRequestAction:
      return json::Value(false);
    case ContactRule::kConversationChange:
      return json::Value::object();
  }
  return json::Value();
}

// One failure line: fixed words and the status, never the reply's text.
void logFailure(const ContactRow& row, std::string_view logText) {
  if (row.rule == ContactRule::kConversationList || row.rule == ContactRule::kConversationChange) {
    text::log_printf("conversation_request operation=%s status=error err=%s", row.label, logText);
  } else {
    text::log_print(logText);
  }
}

// The text of a refused status when the body says nothing.
std::string fallbackText(const ContactRow& row, int status) {
  switch (row.rule) {
    case ContactRule::kRequestList:
      return text::sprintf("get %s: status %d", row.label, status);
    case ContactRule::kRequestAction:
      return text::sprintf(row.method == "POST" ? "send contact request failed: status %d"
                                                : "contact request update failed: status %d",
                           status);
    case ContactRule::kConversationList:
      return "list conversation requests failed";
    case ContactRule::kConversationChange:
      return "update conversation request failed";
  }
  return {};
}

// The log form of a refusal: the fallback, with the status where the
// fallback does not carry it.
std::string refusalLogText(const ContactRow& row, int status) {
  std::string text = fallbackText(row, status);
  if (row.rule == ContactRule::kConversationList || row.rule == ContactRule::kConversationChange) {
    text += text::sprintf(" status=%d", status);
  }
  return text;
}

rows::RowOutcome failed(const ContactRow& row, Response<json::Value>& env, const Error& err, std::string_view log) {
  env.Error = err.message();
  logFailure(row, log);
  return writtenEnvelope(env);
}

// A 200 or 2xx body as the row's result.
Error readResult(const ContactRow& row, std::string_view body, json::Value& out) {
  if (isBlank(body)) return {};
  json::Value v;
  if (Error err = userid::Decode(body, v)) return err;
  switch (row.rule) {
    case ContactRule::kRequestList:
      out = extractContactRequestRows(v);
      return {};
    case ContactRule::kConversationList:
      if (v.is_null()) {
        out = json::Value();
        return {};
      }
      if (!v.is_array()) return Error("conversation request list must be a JSON array");
      for (const json::Value& item : v.items()) {
        if (!item.is_null() && !item.is_object()) return Error("conversation request must be a JSON object");
      }
      out = std::move(v);
      return {};
    case ContactRule::kConversationChange:
      if (!v.is_null() && !v.is_object()) return Error("conversation request reply must be a JSON object");
      out = std::move(v);
      return {};
    case ContactRule::kRequestAction:
      break;
  }
  return {};
}

}  // namespace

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

rows::RowOutcome contactExchange(const rows::Exchange& x) {
  const ContactRow& row = contactRow(x.row);
  Response<json::Value> env;
  env.Response = emptyResult(row.rule);

  net::Request request;
  if (Error err = rows::buildRequest(row, x.request, request)) {
    env.StatusCode = 500;
    return failed(row, env, err, err.message());
  }
  setChatAuthHeaders(request, x.request.token);
  if (row.rule == ContactRule::kRequestAction && row.method == "POST") request.headers.remove("Content-Type");

  net::HttpResult sent = x.client.send(x.ctx, std::move(request));
  if (sent.err) {
    env.StatusCode = 500;
    return failed(row, env, sent.err, sent.err.message());
  }
  net::Response& reply = sent.response;
  const int status = reply.status;
  env.StatusCode = status;
  const bool ok = acceptedStatus(row, status);

  if (ok && row.rule == ContactRule::kRequestAction) {
    reply.close();
    env.Response = json::Value(true);
    return writtenEnvelope(env);
  }
  std::string body;
  if (Error err = ok ? readReplyBody(reply, body) : readRefusedBody(reply, body)) {
    return failed(row, env, err, err.message());
  }
  if (!ok) {
    std::string detail = contactErrorDetail(body);
    if (detail.empty()) detail = fallbackText(row, status);
    return failed(row, env, Error(std::move(detail)), refusalLogText(row, status));
  }
  if (Error err = readResult(row, body, env.Response)) return failed(row, env, err, err.message());
  return writtenEnvelope(env);
}

}  // namespace tv::auth
