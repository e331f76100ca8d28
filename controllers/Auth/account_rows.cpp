#include "controllers/Auth/account_rows.h"

#include <algorithm>

#include "controllers/Auth/response.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::auth {

rows::Outcome accountOutcome(const Response<json::Value>& env) {
  rows::Outcome out;
  out.answered = true;
  out.status = env.StatusCode;
  out.error = env.Error;
  out.response = env.Response;
  json::Value meta = json::Value::record();
  env.append_json(meta);
  if (!meta.empty()) out.meta = std::move(meta);
  if (!env.Error.empty()) out.err = Error(env.Error);
  return out;
}

rows::WrittenOutcome writeAccountEnvelope(const rows::Outcome& out) {
  json::Value record = out.meta.is_record() ? out.meta : json::Value::record();
  record.set("status_code", out.status);
  record.set("error", out.error);
  record.set("response", out.response);
  rows::WrittenOutcome written;
  written.json.clear();
  if (Error err = json::encode(record, written.json)) {
    written.json = "null";
    written.unwritable = err;
  }
  return written;
}

bool acceptedStatus(const rows::OperationRow& row, int status) {
  if (row.expected.size() == 0) return status >= 200 && status <= 299;
  return std::find(row.expected.begin(), row.expected.end(), status) != row.expected.end();
}

rows::Outcome accountExchange(const rows::Exchange& x) {
  Response<json::Value> env;
  net::Request request;
  if (Error err = rows::buildRequest(x.row, x.request, request)) {
    env.Error = err.message();
    return accountOutcome(env);
  }
  net::HttpResult sent = x.client.send(x.ctx, std::move(request));
  if (sent.err) {
    env.Code = std::string(kCodeNetwork);
    env.Error = std::string(kTextNetwork);
    return accountOutcome(env);
  }
  net::Response& reply = sent.response;
  if (!acceptedStatus(x.row, reply.status)) {
    fillCredentialError(env, env.StatusCode, env.Error, reply);
    reply.close();
    return accountOutcome(env);
  }
  env.StatusCode = reply.status;
  if (reply.status == 204) {
    reply.close();
    return accountOutcome(env);
  }
  std::string body;
  Error err = reply.read_all(body, kMaxReplyBodyBytes);
  reply.close();
  json::Value v;
  const bool blank = std::all_of(body.begin(), body.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (!err && !blank) err = json::decode(body, v);
  if (err) {
    env.StatusCode = 502;
    env.Code = std::string(kCodeInvalidResponse);
    env.Error = std::string(kTextInvalidResponse);
    return accountOutcome(env);
  }
  env.Response = std::move(v);
  return accountOutcome(env);
}

rows::Outcome accountRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  Response<json::Value> env;
  env.StatusCode = status;
  env.Error = std::move(message);
  env.Response = rows::refusalPayload(row);
  return accountOutcome(env);
}

}  // namespace tv::auth
