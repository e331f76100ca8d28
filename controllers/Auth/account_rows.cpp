#include "controllers/Auth/account_rows.h"

#include <algorithm>
#include <optional>

#include "controllers/Auth/response.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::auth {

namespace {
constexpr std::string_view kMetaMembers[] = {"code", "request_id", "field_errors", "retry_after_seconds",
                                              "verified_account", "signup_account_deleted"};
}  // namespace

rows::Outcome accountOutcome(std::int64_t status, std::string error, json::Value response,
                             const AuthErrorMetadata& meta) {
  rows::Outcome out;
  out.answered = true;
  out.status = status;
  if (!error.empty()) out.err = Error(error);
  out.error = std::move(error);
  out.response = std::move(response);
  json::Value members = json::Value::record();
  meta.append_json(members);
  if (!members.empty()) out.meta = std::move(members);
  return out;
}

rows::WrittenOutcome writeAccountEnvelope(const rows::Outcome& out) {
  json::Value record = json::Value::record();
  if (out.meta.is_object()) {
    for (std::string_view key : kMetaMembers) {
      if (const json::Value* v = out.meta.get(key)) record.set(key, *v);
    }
  }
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
  if (row.expected.size() == 0) return net::is_success(status);
  return std::find(row.expected.begin(), row.expected.end(), status) != row.expected.end();
}

std::optional<rows::Outcome> accountRequest(const rows::Exchange& x, net::Request& request) {
  if (Error err = rows::buildRequest(x.row, x.request, request)) return accountOutcome(0, err.message(), {});
  return std::nullopt;
}

rows::Outcome accountUnsent(const rows::Exchange&, const Error&) {
  AuthErrorMetadata meta;
  meta.Code = std::string(kCodeNetwork);
  return accountOutcome(0, std::string(kTextNetwork), {}, meta);
}

rows::Outcome accountRead(const rows::Exchange& x, net::Response& reply) {
  AuthErrorMetadata meta;
  if (!acceptedStatus(x.row, reply.status)) {
    std::int64_t status = 0;
    std::string error;
    fillCredentialError(meta, status, error, reply);
    return accountOutcome(status, std::move(error), {}, meta);
  }
  if (reply.status == 204) return accountOutcome(reply.status, "", {});
  std::string body;
  Error err = reply.read_all(body, kMaxReplyBodyBytes);
  json::Value v;
  const bool blank = std::all_of(body.begin(), body.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (!err && !blank) err = json::decode(body, v);
  if (err) {
    meta.Code = std::string(kCodeInvalidResponse);
    return accountOutcome(502, std::string(kTextInvalidResponse), {}, meta);
  }
  return accountOutcome(reply.status, "", std::move(v));
}

rows::Outcome accountRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  return accountOutcome(status, std::move(message), rows::refusalPayload(row));
}

void setEnvelopeCode(rows::Outcome& out, std::string_view code) {
  if (!out.meta.is_object()) out.meta = json::Value::record();
  out.meta.set("code", json::Value(code));
}

}  // namespace tv::auth
