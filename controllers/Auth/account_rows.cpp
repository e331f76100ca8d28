#include "controllers/Auth/account_rows.h"

#include <algorithm>

#include "controllers/Auth/response.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::auth {

rows::RowOutcome writtenEnvelope(const Response<json::Value>& env) {
  rows::RowOutcome out;
  out.json.clear();
  if (Error err = json::encode(env.to_json(), out.json)) {
    out.json = "null";
    out.unwritable = err;
  }
  return out;
}

bool acceptedStatus(const rows::OperationRow& row, int status) {
  if (row.expected.size() == 0) return status >= 200 && status <= 299;
  return std::find(row.expected.begin(), row.expected.end(), status) != row.expected.end();
}

namespace {

}  // namespace

rows::RowOutcome accountExchange(const rows::Exchange& x) {
  Response<json::Value> env;
  net::Request request;
  if (Error err = rows::buildRequest(x.row, x.request, request)) {
    env.Error = err.message();
    return writtenEnvelope(env);
  }
  net::HttpResult sent = x.client.send(x.ctx, std::move(request));
  if (sent.err) {
    env.Code = std::string(kCodeNetwork);
    env.Error = std::string(kTextNetwork);
    return writtenEnvelope(env);
  }
  net::Response& reply = sent.response;
  if (!acceptedStatus(x.row, reply.status)) {
    fillCredentialError(env, env.StatusCode, env.Error, reply);
    reply.close();
    return writtenEnvelope(env);
  }
  env.StatusCode = reply.status;
  if (reply.status == 204) {
    reply.close();
    return writtenEnvelope(env);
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
    return writtenEnvelope(env);
  }
  env.Response = std::move(v);
  return writtenEnvelope(env);
}

rows::RowOutcome accountRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  Response<json::Value> env;
  env.StatusCode = status;
  env.Error = std::move(message);
  env.Response = rows::refusalPayload(row);
  return writtenEnvelope(env);
}

}  // namespace tv::auth
