#include "controllers/Auth/qr.h"

#include <utility>

#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/device.h"
#include "internal/identity/account_ids.h"
#include "internal/text/format.h"

namespace tv::auth {

json::Value payload_json(const IdentificationQR& qr) { return json::to_value(qr); }

CallResult<IdentificationQR> GetIdentificationQR(const Context& ctx, net::Client& client, std::string_view url,
                                                 std::string_view bearerToken) {
  net::Request request;
  request.method = "GET";
  request.url = std::string(url);
  request.headers.set("Accept", "application/json");
  request.headers.set("Authorization", "Bearer " + std::string(bearerToken));
  setClientMetadataHeaders(&request);

  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) return {std::nullopt, sent.err};
  net::Response& reply = sent.response;
  Response<IdentificationQR> env;
  env.StatusCode = reply.status;

  if (reply.status != 200) {
    // Only the start of a refusal is read: its detail text is short.
    std::string body;
    (void)reply.read_at_most(kMaxQRErrorBodyBytes, body);
    reply.close();
    env.Error = contactErrorDetail(body);
    if (env.Error.empty()) env.Error = text::sprintf("identification qr failed: status %d", reply.status);
    Error err(env.Error);
    return {std::move(env), std::move(err)};
  }

  std::string body;
  Error err = reply.read_all(body);
  reply.close();
  json::Value decoded;
  if (!err) err = identity::Decode(body, decoded);
  IdentificationQR qr;
  if (!err) err = json::from_value(decoded, qr);
  if (!err && qr.QRDark.empty() && qr.QRLight.empty()) err = Error("identification qr response was empty");
  if (err) {
    env.Error = err.message();
    return {std::move(env), std::move(err)};
  }
  env.Response = std::move(qr);
  return {std::move(env), {}};
}

}  // namespace tv::auth
