#include "controllers/Auth/signin.h"

#include "configs/build_settings.h"
#include "controllers/Auth/device.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::auth {
namespace {

// Sending failed: the cause is kept for Error::is, but the text is fixed so
// that nothing of the request (address, body, token) can reach a log line.
Error send_failed(std::string_view text, const Error& cause) { return Error::wrap(std::string(text), cause); }

std::string encode(const json::Value& v) { return json::to_json(v).value_or(""); }

// Reads the whole reply body within the client's bound.
Error read_body(net::Response& reply, std::string& out) { return reply.read_all(out, kMaxReplyBodyBytes); }

Error decode_tokens(std::string_view body, RefreshTokenResponse& out) {
  json::Value v;
  if (Error err = json::decode(body, v, json::Trailing::kRefuseData)) return err;
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("token reply must be a JSON object");
  return json::from_value(v, out);
}

// A POST with a JSON body that decodes into T on an accepted status (the
// plain style otherwise): the shape the refresh and the provider exchange share.
template <class T, class Decode>
CallResult<T> plainTokenCall(const Context& ctx, net::Client& client, const CallHeaders& call, std::string url,
                             std::string body, std::initializer_list<int> accepted, Decode decode) {
  net::HttpResult r = client.send(ctx, buildAccountRequest(call, call.method, std::move(url), "", "", std::move(body)));
  if (r.err) return {std::nullopt, send_failed("authentication request failed", r.err)};
  net::Response& reply = r.response;
  Response<T> env;
  env.StatusCode = reply.status;
  bool ok = false;
  for (int s : accepted) ok = ok || reply.status == s;
  if (!ok) {
    reply.close();
    return {std::move(env), text::errorf("authentication failed: status %d", reply.status)};
  }
  std::string bytes;
  Error err = read_body(reply, bytes);
  if (!err) err = decode(bytes, env.Response);
  reply.close();
  if (err) {
    env.Error = err.message();
    text::log_print("Error decoding login response: " + err.message());
    return {std::move(env), err};
  }
  return {std::move(env), Error()};
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

Error DecodeLoginResponse(const json::Value& v, LoginResponse& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("sign-in reply must be a JSON object");
  // Read into a new record: a reply that fails leaves `out` as it was.
  LoginResponse r;
  if (Error err = json::from_value(v, r)) return err;
  out = std::move(r);
  return Error();
}

Error DecodeLoginResponse(std::string_view body, LoginResponse& out) {
  json::Value v;
  if (Error err = json::decode(body, v, json::Trailing::kRefuseData)) return err;
  return DecodeLoginResponse(v, out);
}

json::Value payload_json(const LoginResponse& r) { return json::to_value(r); }

json::Value payload_json(const RefreshTokenResponse& r) { return json::to_value(r); }

// ---------------------------------------------------------------------------
// Requests

const MFAOperation* findMFAOperation(std::string_view name) {
  for (const MFAOperation& op : kMFAOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

net::Request buildAccountRequest(const CallHeaders& call, std::string_view method, std::string url,
                                 std::string_view bearer, std::string_view tfa_session, std::string body) {
  net::Request req;
  req.method = std::string(method);
  req.url = std::move(url);
  if (call.body && !body.empty()) req.body = net::RequestBody::from_string(std::move(body));
  if (call.content_type) req.headers.set("Content-Type", "application/json");
  if (call.accept) req.headers.set("Accept", "application/json");
  if (call.bearer == BearerHeader::kAlways) req.headers.set("Authorization", "Bearer " + std::string(bearer));
  if (call.device) setClientMetadataHeaders(&req);
  if (call.tfa_session == TFASessionHeader::kAlways ||
      (call.tfa_session == TFASessionHeader::kWhenNotEmpty && !tfa_session.empty())) {
    req.headers.set("X-TFA-Session", std::string(tfa_session));
  }
  return req;
}

// ---------------------------------------------------------------------------
// Calls

CallResult<LoginResponse> Login(const Context& ctx, net::Client& client, std::string url, std::string_view email,
                                std::string_view password) {
  auto invalid = [] {
    Response<LoginResponse> env;
    env.StatusCode = 502;
    env.Code = std::string(kCodeInvalidResponse);
    env.Error = std::string(kTextInvalidResponse);
    return CallResult<LoginResponse>{std::move(env), Error("invalid authentication response")};
  };
  const auto body = json::to_json(json::Value::record({{"email", email}, {"password", password}}));
  if (!body) return invalid();

  net::HttpResult r = client.send(ctx, buildAccountRequest(kLoginCall, kLoginCall.method, std::move(url), "", "", *body));
  if (r.err) {
    Response<LoginResponse> env;
    env.StatusCode = 0;
    env.Code = std::string(kCodeNetwork);
    env.Error = std::string(kTextNetwork);
    return {std::move(env), send_failed("authentication connection failed", r.err)};
  }
  net::Response& reply = r.response;
  Response<LoginResponse> env;
  if (reply.status == 200 || reply.status == 201 || reply.status == 202) {
    env.StatusCode = reply.status;
    env.RequestID = reply.headers.get("X-Request-ID");
    std::string bytes;
    Error err = read_body(reply, bytes);
    if (!err) err = DecodeLoginResponse(std::string_view(bytes), env.Response);
    reply.close();
    if (err) return invalid();
    return {std::move(env), Error()};
  }
  Error err = credentialHTTPError(env, reply);
  reply.close();
  return {std::move(env), err};
}

CallResult<RefreshTokenResponse> GetAccessTokenFromRefreshToken(const Context& ctx, net::Client& client,
                                                                std::string url, std::string_view refresh_token) {
  return plainTokenCall<RefreshTokenResponse>(ctx, client, kRefreshCall, std::move(url),
                                              encode(json::Value::record({{"refresh_token", refresh_token}})), {200},
                                              [](std::string_view b, RefreshTokenResponse& o) { return decode_tokens(b, o); });
}

CallResult<LoginResponse> GetAccessTokenFromOauthToken(const Context& ctx, net::Client& client, std::string url,
                                                       std::string_view code) {
  return plainTokenCall<LoginResponse>(ctx, client, kOauthCall, std::move(url),
                                       encode(json::Value::record({{"code", code}})), {200, 201},
                                       [](std::string_view b, LoginResponse& o) { return DecodeLoginResponse(b, o); });
}

CallResult<bool> Logout(const Context& ctx, net::Client& client, std::string url, std::string_view access_token) {
  net::HttpResult r =
      client.send(ctx, buildAccountRequest(kLogoutCall, kLogoutCall.method, std::move(url), access_token, "", ""));
  if (r.err) return {std::nullopt, send_failed("sign-out request failed", r.err)};
  r.response.close();
  Response<bool> env;
  env.StatusCode = r.response.status;
  env.Response = r.response.status == 204;
  if (!env.Response) return {std::move(env), text::errorf("authentication failed: status %d", r.response.status)};
  return {std::move(env), Error()};
}

CallResult<TFACompleteResponse> TFAComplete(const Context& ctx, net::Client& client, std::string url,
                                            std::string_view bearer, std::string_view tfa_session,
                                            std::string_view code, bool save) {
  const std::string body = encode(json::Value::record({{"code", text::trim(code)}, {"save", save}}));
  net::HttpResult r = client.send(
      ctx, buildAccountRequest(kTFACompleteCall, kTFACompleteCall.method, std::move(url), bearer, tfa_session, body));
  if (r.err) return {std::nullopt, send_failed("two-factor request failed", r.err)};
  net::Response& reply = r.response;
  Response<TFACompleteResponse> env;
  env.StatusCode = reply.status;
  if (reply.status != 200) {
    env.Error = decodeErrorDetails(&reply, text::sprintf("tfa check failed: status %d", reply.status));
    reply.close();
    Error err(env.Error);
    return {std::move(env), std::move(err)};
  }
  std::string bytes;
  Error err = read_body(reply, bytes);
  if (!err) err = decode_tokens(bytes, env.Response);
  reply.close();
  if (err) {
    env.Error = err.message();
    return {std::move(env), err};
  }
  return {std::move(env), Error()};
}

CallResult<json::Value> MFARequest(const Context& ctx, net::Client& client, std::string_view base_url,
                                   std::string_view access_token, std::string_view operation,
                                   const json::Value& payload) {
  const MFAOperation* op = findMFAOperation(operation);
  if (op == nullptr) return {std::nullopt, Error("unknown MFA operation")};
  auto member_text = [&](std::string_view key) -> std::string {
    const json::Value* v = payload.is_object() ? payload.get(key) : nullptr;
    return (v != nullptr && v->is_string()) ? std::string(*v->as_string()) : std::string();
  };
  const std::string bearer = op->uses_tfa_token ? member_text("tfa_token") : std::string(access_token);
  const std::string tfa_session = member_text("tfa_session");
  auto body = json::to_json(payload);
  if (!body) return {std::nullopt, Error("encode verification request")};

  net::HttpResult r = client.send(ctx, buildAccountRequest(kMFACall, op->method, std::string(base_url) + std::string(op->path),
                                                          bearer, tfa_session, std::move(*body)));
  if (r.err) return {std::nullopt, send_failed("verification service unavailable", r.err)};
  net::Response& reply = r.response;
  Response<json::Value> env;
  env.StatusCode = reply.status;
  if (reply.status >= 400) {
    env.Error = decodeErrorDetails(&reply, "Verification failed");
    reply.close();
    return {std::move(env), Error()};
  }
  if (reply.status != 204) {
    std::string bytes;
    Error err = read_body(reply, bytes);
    json::Value v;
    if (!err) err = json::decode(bytes, v, json::Trailing::kRefuseData);
    reply.close();
    if (err || !(v.is_object() || v.is_null())) return {std::nullopt, Error("invalid verification response")};
    env.Response = std::move(v);
  }
  reply.close();
  return {std::move(env), Error()};
}

std::string oauthTokenURL(std::string_view base_url, std::string_view provider) {
  for (std::string_view p : kOauthProviders) {
    if (p == provider) return text::sprintf("%s/oauth/%s/auth_token", base_url, provider);
  }
  return "";
}

CallResult<User> GetLoggedInUserDataAt(const Context& ctx, net::Client& client, std::string_view base_url,
                                       std::string_view token) {
  net::HttpResult r = client.send(
      ctx, buildAccountRequest(kProfileCall, kProfileCall.method, std::string(base_url) + "/v1/profile/me", token, "", ""));
  if (r.err) return {std::nullopt, send_failed("profile request failed", r.err)};
  net::Response& reply = r.response;
  Response<User> env;
  env.StatusCode = reply.status;
  if (reply.status != 200) {
    reply.close();
    return {std::move(env), text::errorf("get loggedin user: authentication failed: status %d", reply.status)};
  }
  std::string bytes;
  Error err = read_body(reply, bytes);
  json::Value v;
  if (!err) err = json::decode(bytes, v, json::Trailing::kRefuseData);
  if (!err) err = DecodeUser(v, env.Response);
  reply.close();
  if (err) {
    env.Error = err.message();
    text::log_print("Error decoding login response: " + err.message());
    return {std::move(env), err};
  }
  return {std::move(env), Error()};
}

CallResult<User> GetLoggedInUserData(const Context& ctx, net::Client& client, std::string_view token) {
  return GetLoggedInUserDataAt(ctx, client, configs::kAuthServiceURL, token);
}

}  // namespace tv::auth
