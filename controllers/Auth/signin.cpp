/*
 * Thin call wrappers over the sign-in rows. Each public call packs its inputs into a list of
 * argument values in the order its row in signin_rows.h declares them, then runs that row through
 * the shared rows engine with the client borrowed for the one call. The reply decoding for
 * LoginResponse also lives here. Its text overload refuses trailing data and then hands the parsed
 * value to the value overload. MFARequest is the one call that chooses its row and bearer at run
 * time.
 */
#include "controllers/Auth/signin.h"

#include <vector>

#include "controllers/Auth/signin_rows.h"
#include "controllers/rows/engine.h"
#include "internal/json/parse.h"

namespace tv::auth {
namespace {

// Builds the row call from the caller's context, the borrowed client, the base URL and the token,
// so every wrapper below reaches the engine the same way.
rows::Outcome run(const rows::OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                  std::string_view token, std::vector<rows::ArgValue> args) {
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args});
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

Error DecodeLoginResponse(const json::Value& v, LoginResponse& out) {
  // A JSON null counts as success and leaves `out` untouched, so a reply of "null" answers no
  // error and the record as it was.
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
  // A body with anything after its first JSON value fails here, before any field is read.
  if (Error err = json::decode(body, v, json::Trailing::kRefuseData)) return err;
  return DecodeLoginResponse(v, out);
}

json::Value payload_json(const LoginResponse& r) { return json::to_value(r); }

// ---------------------------------------------------------------------------
// Calls

rows::Outcome Login(const Context& ctx, net::Client& client, std::string_view base, std::string_view email,
                    std::string_view password) {
  // No token is sent. The email and the password fill the row's two body fields, in that order.
  return run(signin::Login, ctx, client, base, "", {std::string(email), std::string(password)});
}

rows::Outcome GetAccessTokenFromRefreshToken(const Context& ctx, net::Client& client, std::string_view base,
                                             std::string_view refresh_token) {
  // The refresh token is the row's only body field, and the call sends no bearer of its own.
  return run(signin::Refresh, ctx, client, base, "", {std::string(refresh_token)});
}

rows::Outcome GetAccessTokenFromOauthToken(const Context& ctx, net::Client& client, std::string_view base,
                                           std::string_view provider, std::string_view code) {
  // The provider fills the path's second "%s", and the code fills the body field.
  return run(signin::OauthExchange, ctx, client, base, "", {std::string(provider), std::string(code)});
}

rows::Outcome Logout(const Context& ctx, net::Client& client, std::string_view base, std::string_view access_token) {
  return run(signin::Logout, ctx, client, base, access_token, {});
}

rows::Outcome TFAComplete(const Context& ctx, net::Client& client, std::string_view base, std::string_view bearer,
                          std::string_view tfa_session, std::string_view code, bool save) {
  // The arguments follow the row's order: the session goes to the X-TFA-Session header, the code
  // becomes a trimmed text field, and `save` is sent as a boolean.
  return run(signin::TFAComplete, ctx, client, base, bearer, {std::string(tfa_session), std::string(code), save});
}

rows::Outcome MFARequest(const Context& ctx, net::Client& client, std::string_view base,
                         std::string_view access_token, std::string_view operation, const json::Value& payload) {
  // An unlisted name returns before anything is sent, with an error and no envelope.
  const MFAOperation* op = findMFAOperation(operation);
  if (op == nullptr) {
    rows::Outcome none;
    none.err = Error("unknown MFA operation");
    return none;
  }
  auto member_text = [&](std::string_view key) -> std::string {
    // When the payload is not an object, or the member is missing or not a string, the text is
    // empty.
    const json::Value* v = payload.is_object() ? payload.get(key) : nullptr;
    return (v != nullptr && v->is_string()) ? std::string(*v->as_string()) : std::string();
  };
  // For the login.send and login.verify operations, the bearer comes from the payload's
  // "tfa_token". If that member is absent, the bearer is empty and the access token is ignored.
  const std::string bearer = op->usesTFAToken ? member_text("tfa_token") : std::string(access_token);
  // The session fills the X-TFA-Session header and the whole payload becomes the body, matching
  // the two arguments of multiFactorRow.
  return run(op->row, ctx, client, base, bearer, {member_text("tfa_session"), rows::Body{payload}});
}

rows::Outcome GetLoggedInUserData(const Context& ctx, net::Client& client, std::string_view base,
                                  std::string_view token) {
  return run(signin::Profile, ctx, client, base, token, {});
}

}  // namespace tv::auth
