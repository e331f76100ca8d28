#include "controllers/Auth/token_claims.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/text/log.h"

namespace tv::auth {
namespace {

// The JWS algorithm names a token header may carry. The signature is never
// verified, so this only tells a token from other dotted text.
constexpr std::array<std::string_view, 13> kAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA"};

bool decode_object(std::string_view segment, json::Value& out) {
  std::string bytes;
  if (encoding::base64_raw_url_decode(segment, &bytes)) return false;
  if (json::decode(bytes, out, json::Trailing::kRefuseData)) return false;
  return out.is_object();
}

// Splits a compact JSON Web Token and reads its header and claims without
// looking at the signature. False when the text is not such a token.
bool read_unverified_claims(std::string_view token, json::Value& claims) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return false;
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  if (token.find('.', second + 1) != std::string_view::npos) return false;

  json::Value header;
  if (!decode_object(token.substr(0, first), header)) return false;
  const json::Value* alg = header.get("alg");
  if (alg == nullptr || !alg->is_string()) return false;
  bool known = false;
  for (std::string_view name : kAlgorithms) known = known || *alg->as_string() == name;
  if (!known) return false;

  return decode_object(token.substr(first + 1, second - first - 1), claims);
}

}  // namespace

bool CheckExpJWT(std::string_view token, WallTime now) {
  json::Value claims;
  const bool readable = read_unverified_claims(token, claims);
  // Claims are numbers in the float64 sense here; a literal beyond that range
  // makes the claims unreadable, as a float64 decoder would refuse them.
  const json::Value* exp = readable ? claims.get("exp") : nullptr;
  std::optional<double> seconds;
  if (exp != nullptr && exp->is_number()) seconds = exp->as_double();
  if (!readable || (exp != nullptr && exp->is_number() && !seconds)) {
    text::log_print("could not inspect local token expiration");
    return false;
  }
  if (!seconds || !std::isfinite(*seconds)) return false;

  // Cut towards zero, without converting a value the integer cannot hold.
  constexpr double kTwo63 = 9223372036854775808.0;
  const double cut = std::trunc(*seconds);
  if (cut >= kTwo63) return true;
  if (cut < -kTwo63) return false;
  const std::int64_t exp_seconds = static_cast<std::int64_t>(cut);

  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t now_s = now_ns / 1'000'000'000;
  std::int64_t now_frac = now_ns % 1'000'000'000;
  if (now_frac < 0) {
    now_s -= 1;
    now_frac += 1'000'000'000;
  }
  return now_s < exp_seconds || (now_s == exp_seconds && now_frac == 0);
}

bool CheckExpJWT(std::string_view token) { return CheckExpJWT(token, std::chrono::system_clock::now()); }

EmployeeToken InspectEmployeeToken(std::string_view token) {
  if (token.size() > kMaxInspectedTokenBytes) return {};
  json::Value claims;
  if (!read_unverified_claims(token, claims)) return {};

  EmployeeToken out;
  if (const json::Value* v = claims.get("user_id_str"); v && v->is_string() && !v->as_string()->empty()) {
    out.userID = std::string(*v->as_string());
  } else if (const json::Value* u = claims.get("user_id"); u != nullptr) {
    if (u->is_string()) {
      out.userID = std::string(*u->as_string());
    } else if (auto text = u->literal()) {
      out.userID = std::string(*text);
    }
  }
  if (const json::Value* v = claims.get("sid"); v && v->is_string()) out.sessionID = std::string(*v->as_string());
  if (const json::Value* v = claims.get("acl_revision"); v && v->is_string()) {
    out.aclRevision = std::string(*v->as_string());
  }
  auto is_true = [&](std::string_view key) {
    const json::Value* v = claims.get(key);
    return v != nullptr && v->as_bool() == std::optional<bool>(true);
  };
  out.privileged = is_true("is_employee") || is_true("is_admin");
  if (out.userID.empty() || out.sessionID.empty()) return {};
  return out;
}

}  // namespace tv::auth
