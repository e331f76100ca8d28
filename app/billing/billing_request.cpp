#include "app/billing/billing_request.h"

#include "app/shared/area.h"
#include "controllers/rows/engine.h"
#include "internal/text/text.h"

namespace tv::app {

billing::Response billingRefusal(std::int64_t status, std::string error) {
  billing::Response r;
  r.StatusCode = status;
  r.Error = std::move(error);
  return r;
}

billing::Response billingRequest(const AreaServices& services, std::string_view method, std::string_view path,
                                 const std::optional<json::Value>& body, std::string_view idempotencyKey,
                                 bool requireAuth) {
  const rows::ServiceDescriptor& svc = billing::kSubscriptionService;
  std::string token;
  if (requireAuth) {
    token = std::string(text::trim(services.accessToken()));
    if (token.empty()) return billingRefusal(401, std::string(svc.signedOutError));
  }
  if (Error bad = rows::checkIdempotencyKey(idempotencyKey)) return billingRefusal(400, bad.message());
  std::string url = services.serviceBaseURL(svc.baseURL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  std::shared_ptr<net::Client> client = rows::clientFor(svc, method, services.client(svc.client));
  if (!client) return billingRefusal(0, "no client for the subscription service");
  return billing::Send(services.context(), *client, method, url, token, body, idempotencyKey).envelope;
}

}  // namespace tv::app
