/*
 * Implements the relay codec's hooks, all of which look up the relay's deadline, unavailable text
 * and body cap in kRelayRules by the row's codecRule. relayRequest builds the request and adds
 * that relay's headers. relaySending turns off redirects and sets the deadline. relayUnsent
 * answers a reply that never came. relayRead hands the reply to the reader of its relay.
 * runAnalytics prepares and exchanges a row itself so a caller's body can be attached.
 * findAnalyticsRow picks the row for a resource and whether a body is sent.
 */
#include "controllers/Auth/relay_rows.h"

#include <optional>
#include <utility>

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
  // A body that fails to decode or is not an object yields "", which callers treat as having no
  // details.
  if (json::decode(body, v) || !v.is_object()) return {};
  const json::Value* details = v.get("details");
  // A "details" member of another kind than a string counts as absent.
  std::optional<std::string_view> text = details != nullptr ? details->as_string() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

rows::Outcome userOperationsReply(const RelayRule& rule, net::Response& reply) {
  std::string body;
  // A failed read answers with the reply's own status, not 0.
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
  // With a cap of 4 MiB, a body of 4 MiB plus one byte reads cap+1 bytes, so size > cap and the
  // call answers unavailable.
  if (reply.read_at_most(rule.cap + 1, body) || body.size() > rule.cap) {
    return answer(reply.status, rule.unavailable);
  }
  if (!net::is_success(reply.status)) return answer(reply.status, kTextAnalyticsRestricted);
  return answer(reply.status, "", relayedBody(std::move(body)));
}

rows::Outcome systemHealthReply(const RelayRule& rule, net::Response& reply) {
  // The status is checked first, so a refused body is never read.
  if (!net::is_success(reply.status)) return answer(reply.status, kTextSystemCheckRestricted);
  std::string body;
  // Too long, unreadable or not exactly one JSON value all answer 502, whatever status came.
  if (reply.read_at_most(rule.cap + 1, body) || body.size() > rule.cap || !json::is_single_value(body)) {
    return answer(502, kTextSystemCheckInvalid);
  }
  // The body is already known to be one value, so it goes out raw.
  return answer(reply.status, "", json::Value::raw(body));
}

}  // namespace

const OperationRow* findAnalyticsRow(std::string_view resource, bool withBody) {
  for (const OperationRow& row : kAnalyticsRows) {
    if (row.name != resource) continue;
    // Only account-service rows are split by method. For "preferences" without a body, the GET row
    // matches. With a body, the GET row is skipped and the PATCH row returned.
    if (row.service == &kAnalyticsAccountService && (row.method == "PATCH") != withBody) continue;
    return &row;
  }
  return nullptr;
}

rows::Outcome runAnalytics(const OperationRow& row, const rows::RowCall& call, std::string body) {
  // Without a client, the row runs plainly and `body` is not sent.
  if (!call.client) return rows::run(row, call);
  rows::Prepared prepared = rows::prepare(row, call);
  // The row is attached so the envelope writer still has it.
  if (prepared.failed || prepared.refused) {
    rows::Outcome out = answer(0, kRelayRules[row.codecRule].unavailable);
    out.row = &row;
    return out;
  }
  // An empty body leaves whatever body the preparation set.
  if (!body.empty()) {
    prepared.request.encodedBody = std::move(body);
    prepared.request.contentType = "application/json";
  }
  rows::Outcome out = rows::exchange(rows::Exchange{call.ctx, *call.client, row, prepared.request});
  out.row = &row;
  return out;
}

std::optional<rows::Outcome> relayRequest(const rows::Exchange& x, net::Request& out) {
  // A request that cannot be built answers status 0.
  if (rows::buildRequest(x.row, x.request, out)) return answer(0, kRelayRules[x.row.codecRule].unavailable);
  switch (x.row.codecRule) {
    case kUserOperationsRule:
      out.headers.set("X-Tromvale-Client-Type", "desktop");
      break;
    case kAnalyticsRule:
      out.headers.set("Content-Type", "application/json");
      out.headers.remove("Accept");
      break;
    case kSystemHealthRule:
      out.headers.set("Cache-Control", "no-store");
      break;
  }
  return std::nullopt;
}

rows::Outcome relayUnsent(const rows::Exchange& x, const Error&) {
  return answer(0, kRelayRules[x.row.codecRule].unavailable);
}

rows::Outcome relayRead(const rows::Exchange& x, net::Response& reply) {
  const RelayRule& rule = kRelayRules[x.row.codecRule];
  switch (x.row.codecRule) {
    case kUserOperationsRule:
      return userOperationsReply(rule, reply);
    case kAnalyticsRule:
      return analyticsReply(rule, reply);
    // kSystemHealthRule, and any other rule value, lands here.
    default:
      return systemHealthReply(rule, reply);
  }
}

rows::Sending relaySending(const rows::OperationRow& row) {
  // With redirects off, a 3xx reaches relayRead as the reply.
  return {.noRedirects = true, .deadline = kRelayRules[row.codecRule].deadline};
}

rows::Outcome relayRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  rows::Outcome out = answer(status, message);
  out.row = &row;
  return out;
}

}  // namespace tv::auth
