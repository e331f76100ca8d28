#include "controllers/Auth/relay_rows.h"

#include <optional>
#include <utility>

#include "controllers/Auth/anonymous_request.h"
#include "controllers/Auth/response.h"
#include "internal/json/parse.h"

namespace tv::auth {
namespace {

rows::Outcome answer(std::int64_t status, std::string_view error, json::Value response = {}) {
  return accountOutcome(status, std::string(error), std::move(response));
}

// The "details" text of a refused reply's JSON object; empty otherwise.
std::string detailsOf(std::string_view body) {
  json::Value v;
  if (json::decode(body, v) || !v.is_object()) return {};
  const json::Value* details = v.get("details");
  std::optional<std::string_view> text = details != nullptr ? details->as_string() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

rows::Outcome userOperationsReply(const RelayRule& rule, net::Response& reply) {
  std::string body;
  if (reply.read_at_most(rule.cap, body)) return answer(reply.status, rule.unavailable);
  if (!net::is_success(reply.status)) {
    std::string details = detailsOf(body);
    return answer(reply.status, details.empty() ? kTextUserOperationsFailed : details);
  }
  return answer(reply.status, "", relayedBody(std::move(body)));
}

// The body is read one byte past the bound, whatever the status, so that a
// longer one shows.
rows::Outcome analyticsReply(const RelayRule& rule, net::Response& reply) {
  std::string body;
  if (reply.read_at_most(rule.cap + 1, body) || body.size() > rule.cap) {
    return answer(reply.status, rule.unavailable);
  }
  if (!net::is_success(reply.status)) return answer(reply.status, kTextAnalyticsRestricted);
  return answer(reply.status, "", relayedBody(std::move(body)));
}

rows::Outcome systemHealthReply(const RelayRule& rule, net::Response& reply) {
  if (!net::is_success(reply.status)) return answer(reply.status, kTextSystemCheckRestricted);
  std::string body;
  if (reply.read_at_most(rule.cap + 1, body) || body.size() > rule.cap || !json::is_single_value(body)) {
    return answer(502, kTextSystemCheckInvalid);
  }
  return answer(reply.status, "", json::Value::raw(body));
}

}  // namespace

const OperationRow* findAnalyticsRow(std::string_view resource, bool withBody) {
  for (const OperationRow& row : kAnalyticsRows) {
    if (row.name != resource) continue;
    if (row.service == &kAnalyticsAccountService && (row.method == "PATCH") != withBody) continue;
    return &row;
  }
  return nullptr;
}

rows::Outcome runAnalytics(const OperationRow& row, const rows::RowCall& call, std::string body) {
  if (!call.client) return rows::run(row, call);
  rows::Prepared prepared = rows::prepare(row, call);
  if (prepared.failed || prepared.refused) {
    rows::Outcome out = answer(0, kRelayRules[row.codecRule].unavailable);
    out.row = &row;
    return out;
  }
  if (!body.empty()) {
    prepared.request.encodedBody = std::move(body);
    prepared.request.contentType = "application/json";
  }
  rows::Outcome out = rows::exchange(rows::Exchange{call.ctx, *call.client, row, prepared.request});
  out.row = &row;
  return out;
}

rows::Outcome relayExchange(const rows::Exchange& x) {
  const RelayRule& rule = kRelayRules[x.row.codecRule];
  net::Request request;
  if (rows::buildRequest(x.row, x.request, request)) return answer(0, rule.unavailable);
  switch (x.row.codecRule) {
    case kUserOperationsRule:
      request.headers.set("X-Tromvale-Client-Type", "desktop");
      break;
    case kAnalyticsRule:
      request.headers.set("Content-Type", "application/json");
      request.headers.remove("Accept");
      break;
    case kSystemHealthRule:
      request.headers.set("Cache-Control", "no-store");
      break;
  }
  auto [deadline, release] = with_timeout(x.ctx, rule.deadline);
  net::HttpResult sent = withoutRedirects(x.client).send(deadline, std::move(request));
  if (sent.err) {
    release();
    return answer(0, rule.unavailable);
  }
  net::Response& reply = sent.response;
  rows::Outcome out;
  switch (x.row.codecRule) {
    case kUserOperationsRule:
      out = userOperationsReply(rule, reply);
      break;
    case kAnalyticsRule:
      out = analyticsReply(rule, reply);
      break;
    default:
      out = systemHealthReply(rule, reply);
      break;
  }
  reply.close();
  release();
  return out;
}

rows::Outcome relayRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  rows::Outcome out = answer(status, message);
  out.row = &row;
  return out;
}

}  // namespace tv::auth
