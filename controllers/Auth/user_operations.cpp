/*
 * Sends one account-service request per named operation. routeOf picks the method and path, then
 * either a JSON body or a query is filled in. The bearer token and fixed headers are set, and the
 * request goes out through a client that follows no redirect. The reply's status is recorded
 * first, the body is read up to the limit, and the reply is closed before the status is judged. A
 * 2xx body is relayed as the response; any other status becomes its "details" text or the fixed
 * failure text.
 */
#include "controllers/Auth/user_operations.h"

#include <utility>

#include "controllers/Auth/anonymous_request.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/url/url.h"

namespace tv::auth {
namespace {

struct Route {
  std::string_view method;
  std::string path;
};

Route routeOf(std::string_view name) {
  if (name == "activity") return {"POST", "/v1/activity"};
  if (name == "profile-country") return {"GET", "/v1/profile/country"};
  if (name == "profile-country-save") return {"PATCH", "/v1/profile/country"};
  // Any name not matched above falls through here. For example, "summary" gives GET
  // /v1/emp/user-operations/summary.
  return {"GET", "/v1/emp/user-operations/" + std::string(name)};
}

// The "details" text of a refused reply's JSON object; empty otherwise.
std::string detailsOf(std::string_view body) {
  json::Value v;
  // A body that is not JSON or not an object gives empty text, so the caller uses
  // kUserOperationsFailed instead.
  if (json::decode(body, v) || !v.is_object()) return {};
  const json::Value* details = v.get("details");
  // A "details" that is missing or not text also ends up empty.
  std::optional<std::string_view> text = details != nullptr ? details->as_string() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

}  // namespace

UserOperationsResult UserOperationsRequest(const Context& ctx, const net::Client& client, std::string_view baseURL,
                                           std::string_view token, std::string_view name,
                                           const std::map<std::string, std::string>* params) {
  UserOperationsResult out;
  const Route route = routeOf(name);
  const bool save = name == "profile-country-save";

  net::Request request;
  request.method = std::string(route.method);
  request.url = std::string(withoutTrailingSlashes(baseURL)) + route.path;
  if (save) {
    json::Value code;
    if (params != nullptr) {
      // Without country_code, `code` stays a default json::Value and is sent as the JSON null the
      // header describes.
      if (auto it = params->find("country_code"); it != params->end()) code = json::Value(it->second);
    }
    std::string body;
    (void)json::encode(json::Value::object({{"country_code", std::move(code)}}), body);
    request.body = net::RequestBody::from_string(std::move(body));
    request.headers.set("Content-Type", "application/json");
  } else if (params != nullptr) {
    url::Values query;
    for (const auto& [key, value] : *params) {
      // Empty values are dropped. For example, {"a":"1","b":""} gives "?a=1", and when every value
      // is empty no "?" is added.
      if (!value.empty()) query.set(key, value);
    }
    if (!query.empty()) request.url += "?" + query.encode();
  }
  request.headers.set("Authorization", "Bearer " + std::string(token));
  request.headers.set("Accept", "application/json");
  request.headers.set("X-Tromvale-Client-Type", "desktop");

  net::HttpResult sent = withoutRedirects(client).send(ctx, std::move(request));
  if (sent.err) {
    out.envelope.Error = sent.err.message();
    out.err = std::move(sent.err);
    return out;
  }
  net::Response& reply = sent.response;
  // Recorded before the body is read, so a read error still reports the status that came back.
  out.envelope.StatusCode = reply.status;
  std::string body;
  Error readErr = reply.read_at_most(kUserOperationsReplyLimit, body);
  // Closed whether or not the read succeeded, before any early return.
  reply.close();
  if (readErr) {
    out.envelope.Error = readErr.message();
    out.err = std::move(readErr);
    return out;
  }
  if (reply.status < 200 || reply.status > 299) {
    out.envelope.Error = detailsOf(body);
    if (out.envelope.Error.empty()) out.envelope.Error = std::string(kUserOperationsFailed);
    return out;
  }
  out.envelope.Response = relayedBody(std::move(body));
  return out;
}

}  // namespace tv::auth
