#include "controllers/billing/builders.h"

#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::billing {

std::string adminBillingListPath(std::string_view base, const Filters& filters,
                                 const std::vector<std::string_view>& allowed) {
  url::Values query;
  for (std::string_view key : allowed) {
    auto it = filters.find(std::string(key));
    if (it == filters.end()) continue;
    std::string_view value = text::trim(it->second);
    if (!value.empty()) query.set(std::string(key), std::string(value));
  }
  if (query.empty()) return std::string(base);
  return std::string(base) + "?" + query.encode();
}

std::string rawListPath(std::string_view base, const Filters& filters, const std::vector<std::string_view>& allowed) {
  url::Values query;
  for (std::string_view key : allowed) {
    auto it = filters.find(std::string(key));
    if (it != filters.end() && !it->second.empty()) query.set(std::string(key), it->second);
  }
  return std::string(base) + "?" + query.encode();
}

std::string statusLimitPath(std::string_view base, std::string_view status, std::int64_t limit,
                            std::int64_t defaultLimit) {
  return std::string(base) + "?status=" + url::escape_query(text::trim(status)) +
         "&limit=" + std::to_string(limit > 0 ? limit : defaultLimit);
}

std::string statementPath(std::string_view base, std::int64_t limit, std::string_view cursor, const Filters& filters,
                          std::initializer_list<std::string_view> allowed) {
  Filters page = filters;
  if (limit > 0) page["limit"] = std::to_string(limit);
  page["cursor"] = std::string(text::trim(cursor));
  std::vector<std::string_view> keys{"limit", "cursor"};
  keys.insert(keys.end(), allowed.begin(), allowed.end());
  return adminBillingListPath(base, page, keys);
}

json::Value billingPayloadWithReason(const json::Value* payload, std::string_view reason) {
  json::Value out = payload != nullptr && payload->is_object() ? *payload : json::Value::object();
  out.set("reason", std::string(text::trim(reason)));
  return out;
}

void setAdministrationResponseSource(Response& envelope, std::string_view source, std::string_view baseURL) {
  envelope.Source = std::string(source);
  if (auto parsed = url::parse(baseURL); !parsed.err) {
    envelope.ServiceOrigin = parsed.url.scheme + "://" + parsed.url.host;
  }
  if (!envelope.Error.empty() || envelope.StatusCode >= 400) {
    text::log_printf("[administration] source=%q origin=%q status=%d code=%q request_id=%q", envelope.Source,
                     envelope.ServiceOrigin, envelope.StatusCode, envelope.Code, envelope.RequestID);
  }
}

}  // namespace tv::billing
