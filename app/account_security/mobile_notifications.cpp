#include "app/account_security/mobile_notifications.h"

#include <string>

#include "app/shared/area.h"
#include "controllers/rows/service.h"
#include "internal/identity/account_ids.h"
#include "internal/text/format.h"

namespace tv::app {

json::Value payload_json(const SmsNotificationsStatus& s) { return json::to_value(s); }

SmsNotificationsResponse mobileNotificationsRequest(const AreaServices& services, int index) {
  SmsNotificationsResponse env;
  std::shared_ptr<net::Client> client = services.client(rows::ClientKind::kAPI);
  if (!client) {
    env.Error = "no HTTP client";
    return env;
  }
  net::Request request;
  request.method = "GET";
  request.url = text::sprintf("%s/v1/me/notifications/%d", services.serviceBaseURL(rows::BaseURL::kBaseAPI), index);
  request.headers.set("Accept", "application/json");
  request.headers.set("Accept-Language", "en");
  request.headers.set("Authorization", "Bearer " + services.accessToken());

  net::HttpResult sent = client->send(services.context(), std::move(request));
  if (sent.err) {
    env.Error = sent.err.message();
    return env;
  }
  net::Response& reply = sent.response;
  env.StatusCode = reply.status;
  if (reply.status != 200) {
    reply.close();
    env.Error = text::sprintf("mobile notifications request failed: status %d", reply.status);
    return env;
  }
  std::string body;
  Error err = reply.read_all(body);
  reply.close();
  json::Value decoded;
  if (!err) err = identity::Decode(body, decoded);
  SmsNotificationsStatus status;
  if (!err) err = json::from_value(decoded, status);
  if (err) {
    env.Error = err.message();
    return env;
  }
  env.Response = status;
  return env;
}

}  // namespace tv::app
