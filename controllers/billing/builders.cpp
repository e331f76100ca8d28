/*
 * Assembles arguments for subscription-service rows and tags administration results with the
 * service that answered. The filter and payload helpers build new values and leave their inputs
 * unchanged. tagSubscriptionSource is the after-step form of setAdministrationResponseSource and
 * takes the base URL from the step.
 */
#include "controllers/billing/builders.h"

#include "controllers/billing/subscription_codec.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::billing {

Filters allowedFilters(const Filters& filters, std::initializer_list<std::string_view> allowed) {
  Filters out;
  // Iterates the allowed keys, so a key absent from the list is never copied.
  for (std::string_view key : allowed) {
    auto it = filters.find(std::string(key));
    if (it != filters.end()) out.insert(*it);
  }
  return out;
}

Filters statementFilters(std::int64_t limit, std::string_view cursor, const Filters& filters) {
  Filters page = filters;
  // A limit of 0 or less keeps any given "limit"; 10 over {"limit":"25"} sends limit=10.
  if (limit > 0) page["limit"] = std::to_string(limit);
  // Set even when blank, so " c2 " sends cursor=c2 and "" drops an older cursor.
  page["cursor"] = std::string(text::trim(cursor));
  return page;
}

json::Value billingPayloadWithReason(const json::Value* payload, std::string_view reason) {
  // A payload that is not an object is replaced, not merged.
  json::Value out = payload != nullptr && payload->is_object() ? *payload : json::Value::object();
  out.set("reason", std::string(text::trim(reason)));
  return out;
}

json::Value textListValue(const std::optional<std::vector<std::string>>& list) {
  if (!list) return json::Value();
  json::Value out = json::Value::array();
  for (const std::string& item : *list) out.push_back(json::Value(item));
  return out;
}

void setAdministrationResponseSource(rows::Outcome& out, std::string_view source, std::string_view baseURL) {
  setEnvelopeText(out, "source", std::string(source));
  if (auto parsed = url::parse(baseURL); !parsed.err) {
    setEnvelopeText(out, "service_origin", parsed.url.scheme + "://" + parsed.url.host);
  }
  // Logs on a transport error or on any status of 400 or more.
  if (!out.error.empty() || out.status >= 400) {
    text::log_printf("[administration] source=%q origin=%q status=%d code=%q request_id=%q",
                     envelopeText(out, "source"), envelopeText(out, "service_origin"), out.status,
                     envelopeText(out, "code"), envelopeText(out, "request_id"));
  }
}

void tagSubscriptionSource(const rows::AfterStepContext& step, rows::Outcome& out) {
  setAdministrationResponseSource(out, "subscription", step.base);
}

}  // namespace tv::billing
