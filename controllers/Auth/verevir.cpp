#include "controllers/Auth/verevir.h"

#include <chrono>
#include <utility>

#include "controllers/Auth/anonymous_request.h"
#include "internal/json/write.h"

namespace tv::auth {
namespace {

using namespace std::chrono_literals;

constexpr auto kVereVirDeadline = 5s;
constexpr std::size_t kMaxVereVirReplyBytes = 8 << 10;

}  // namespace

json::Value payload_json(const VereVirResult& r) { return json::to_value(r); }

Error DecodeVereVirResult(const json::Value& v, VereVirResult& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("tag reply must be a JSON object");
  VereVirResult r;
  if (Error err = json::from_value(v, r)) return err;
  out = std::move(r);
  return Error();
}

Response<VereVirResult> VereVirRequest(const Context& ctx, const net::Client& shared, std::string_view baseURL,
                                       bool suggest, std::string_view tag, std::string_view firstName,
                                       std::string_view lastName) {
  Response<VereVirResult> env;
  env.StatusCode = 503;
  env.Error = std::string(kTextVereVirUnavailable);
  // Both modes hold every limit, whether or not the text would be sent.
  if (tag.size() > kMaxVereVirBytes || firstName.size() > kMaxVereVirNameBytes ||
      lastName.size() > kMaxVereVirNameBytes) {
    env.StatusCode = 400;
    env.Response.Code = std::string(kCodeVereVirInvalid);
    return env;
  }

  AnonymousCall call;
  json::Value body = json::Value::object();
  if (!suggest) {
    call.path = "/v1/auth/verevir/is_valid";
    body.set("trom_tag", tag);
  } else {
    call.path = "/v1/auth/verevir";
    if (!tag.empty()) {
      body.set("trom_tag", tag);
    } else {
      body.set("first_name", firstName);
      body.set("last_name", lastName);
    }
  }
  auto encoded = json::to_json(body);
  if (!encoded) return env;
  call.body = std::move(*encoded);
  call.deadline = kVereVirDeadline;
  call.accept = false;

  anonymousAccountRequest(ctx, shared, baseURL, call, [&](net::Response& reply) {
    env.StatusCode = reply.status;
    if (reply.status == 204) {
      env.Error.clear();
      return;
    }
    // Redirects included. The decoded verdict stays beside the error text
    // unless the reply is a 200.
    json::Value v;
    if (readCappedJSON(reply, kMaxVereVirReplyBytes, v)) return;
    if (DecodeVereVirResult(v, env.Response)) return;
    if (reply.status == 200) env.Error.clear();
  });
  return env;
}

}  // namespace tv::auth
