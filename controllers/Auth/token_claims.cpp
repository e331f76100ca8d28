#include "controllers/Auth/token_claims.h"

#include <string>

#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"

namespace tv::auth {
namespace {

// Splits a JSON Web Token and decodes its header and claims, without looking
// at the signature. The header must be a JSON object naming a signing
// algorithm; the claims must be a JSON object.
bool readUnverifiedClaims(std::string_view token, json::Value& claims) {
  const auto dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return false;
  const auto dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return false;

  std::string headerBytes, claimBytes;
  if (encoding::base64_raw_url_decode(token.substr(0, dot1), &headerBytes)) return false;
  if (encoding::base64_raw_url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1), &claimBytes)) return false;

  json::Value header;
  if (json::decode(headerBytes, header, json::Trailing::kRefuseData) || !header.is_object()) return false;
  const json::Value* alg = header.get("alg");
  if (alg == nullptr || !alg->as_string() || alg->as_string()->empty()) return false;

  if (json::decode(claimBytes, claims, json::Trailing::kIgnore) || !claims.is_object()) return false;
  return true;
}

std::string textClaim(const json::Value& claims, std::string_view key) {
  const json::Value* v = claims.get(key);
  if (v == nullptr) return {};
  if (auto s = v->as_string()) return std::string(*s);
  return {};
}

bool isTrue(const json::Value& claims, std::string_view key) {
  const json::Value* v = claims.get(key);
  return v != nullptr && v->as_bool().value_or(false);
}

}  // namespace

EmployeeToken InspectEmployeeToken(std::string_view token) {
  if (token.size() > kMaxInspectedTokenBytes) return {};
  json::Value claims;
  if (!readUnverifiedClaims(token, claims)) return {};

  EmployeeToken t;
  t.userID = textClaim(claims, "user_id_str");
  if (t.userID.empty()) {
    if (const json::Value* v = claims.get("user_id")) {
      if (auto lit = v->literal()) t.userID = std::string(*lit);
      else if (auto s = v->as_string()) t.userID = std::string(*s);
    }
  }
  t.sessionID = textClaim(claims, "sid");
  t.aclRevision = textClaim(claims, "acl_revision");
  t.privileged = isTrue(claims, "is_employee") || isTrue(claims, "is_admin");
  if (t.userID.empty() || t.sessionID.empty()) return {};
  return t;
}

}  // namespace tv::auth
