// System health: two resources of the system-health service, relayed only
// when the reply is valid JSON.
#include <memory>
#include <string>

#include "app/reporting/reporting.h"
#include "configs/configs.h"
#include "controllers/Auth/anonymous_request.h"
#include "controllers/rows/service.h"
#include "internal/json/parse.h"

namespace tv::app {

RelayEnvelope Reporting::SystemHealthRequest(std::string_view resource) const {
  if (resource != "capabilities" && resource != "summary") {
    return relayRefusal(400, "Unsupported system health resource");
  }
  const std::string token = services().accessToken();
  if (token.empty()) return relayRefusal(401, "Authentication required");
  // Empty unless an https URL with a host and without credentials, query
  // or fragment.
  const std::string base = configs::ReportingServiceURL(configs::kSystemHealthURLEnv, configs::kSystemHealthURL);
  if (base.empty()) return relayRefusal(503, "System Check is not configured");

  net::Request request;
  request.method = "GET";
  request.url = base + "/v1/system-health/" + std::string(resource);
  request.headers.set("Authorization", "Bearer " + token);
  request.headers.set("Accept", "application/json");
  request.headers.set("Cache-Control", "no-store");

  std::shared_ptr<net::Client> shared = services().client(rows::ClientKind::kAPI);
  if (!shared) return relayRefusal(0, "System Check unavailable");
  auto [deadline, release] = with_timeout(services().context(), kSystemHealthDeadline);
  net::HttpResult sent = auth::withoutRedirects(*shared).send(deadline, std::move(request));
  if (sent.err) {
    release();
    return relayRefusal(0, "System Check unavailable");
  }
  net::Response& reply = sent.response;
  if (reply.status < 200 || reply.status > 299) {
    reply.close();
    release();
    return relayRefusal(reply.status, "System Check unavailable or restricted");
  }
  std::string body;
  const Error readErr = reply.read_at_most(kSystemHealthReplyLimit + 1, body);
  reply.close();
  release();
  if (readErr || body.size() > kSystemHealthReplyLimit || !json::is_single_value(body)) {
    return relayRefusal(502, "Invalid System Check response");
  }
  RelayEnvelope out;
  out.StatusCode = reply.status;
  out.Response = json::Value::raw(body);
  return out;
}

}  // namespace tv::app
