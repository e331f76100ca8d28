/*
 * Runs hand-written subscription service calls through one core that checks token and idempotency
 * key, joins base URL and path, picks a client and returns the reply envelope.
 */
#include "app/billing/billing_request.h"

#include "app/shared/area.h"
#include "controllers/rows/engine.h"
#include "internal/text/text.h"

namespace tv::app {

// Only status and error are set; every other member keeps its default.
billing::Response billingRefusal(std::int64_t status, std::string error) {
  billing::Response r;
  r.StatusCode = status;
  r.Error = std::move(error);
  return r;
}

namespace {

billing::Response send(const AreaServices& services, rows::BaseURL service, std::string_view method,
                       std::string_view path, const std::optional<json::Value>& body, std::string_view idempotencyKey,
                       bool requireAuth) {
  const rows::ServiceDescriptor& svc = billing::kSubscriptionService;
  std::string token;
  // Without requireAuth the token stays empty.
  if (requireAuth) {
    token = std::string(text::trim(services.accessToken()));
    if (token.empty()) return billingRefusal(401, std::string(svc.signedOutError));
  }
  // The key is checked after the token, so a signed-out call with a bad key answers 401.
  if (Error bad = rows::checkIdempotencyKey(idempotencyKey)) return billingRefusal(400, bad.message());
  std::string url = services.serviceBaseURL(service);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  std::shared_ptr<net::Client> client = rows::clientFor(svc, method, services.client(svc.client));
  // Status 0 marks a refusal made before any reply.
  if (!client) return billingRefusal(0, "no client for the subscription service");
  return billing::Send(services.context(), *client, method, url, token, body, idempotencyKey).envelope;
}

}  // namespace

billing::Response billingRequest(const AreaServices& services, std::string_view method, std::string_view path,
                                 const std::optional<json::Value>& body, std::string_view idempotencyKey,
                                 bool requireAuth) {
  return send(services, billing::kSubscriptionService.baseURL, method, path, body, idempotencyKey, requireAuth);
}

billing::Response billingRequestAt(const AreaServices& services, rows::BaseURL service, std::string_view method,
                                   std::string_view path, const std::optional<json::Value>& body) {
  // Only the base URL changes: the token error text and the client still come from the
  // subscription service's descriptor, auth is always required and no key is sent.
  return send(services, service, method, path, body, {}, true);
}

billing::Response billingGet(const AreaServices& services, std::string_view path) {
  return billingRequest(services, "GET", path, std::nullopt, {}, true);
}

json::Value textListValue(const std::optional<std::vector<std::string>>& list) {
  // An absent list gives a default value, while an empty list gives an empty array.
  if (!list) return json::Value();
  json::Value out = json::Value::array();
  for (const std::string& item : *list) out.push_back(json::Value(item));
  return out;
}

}  // namespace tv::app
