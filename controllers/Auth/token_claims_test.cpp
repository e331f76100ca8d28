#include "controllers/Auth/token_claims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/encoding/base64.h"

namespace tv::auth {
namespace {

std::string seg(std::string_view json) { return encoding::base64_raw_url_encode(json); }
std::string jwt(std::string_view claims, std::string_view header = R"({"alg":"HS256","typ":"JWT"})") {
  return seg(header) + "." + seg(claims) + ".c2lnbmF0dXJl";
}

TEST(InspectEmployeeToken, Table) {
  struct Case {
    std::string name;
    std::string token;
    EmployeeToken want;
  };
  const std::vector<Case> cases = {
      {"19-digit number, admin, no revision",
       jwt(R"({"user_id":9223372036854775807,"sid":"s-1","is_admin":true})"),
       {true, "9223372036854775807", "s-1", ""}},
      {"number beyond 64 bits kept as written", jwt(R"({"user_id":18446744073709551616000,"sid":"s"})"),
       {false, "18446744073709551616000", "s", ""}},
      {"empty user_id_str falls back to user_id text", jwt(R"({"user_id_str":"","user_id":"42","sid":"s"})"),
       {false, "42", "s", ""}},
      {"user_id_str wins", jwt(R"({"user_id_str":"7","user_id":8,"sid":"s","acl_revision":"r9"})"),
       {false, "7", "s", "r9"}},
      {"employee with revision", jwt(R"({"user_id":5,"sid":"s","is_employee":true,"acl_revision":"3"})"),
       {true, "5", "s", "3"}},
      {"numeric revision not read", jwt(R"({"user_id":5,"sid":"s","acl_revision":3})"), {false, "5", "s", ""}},
      {"text true is not privileged", jwt(R"({"user_id":5,"sid":"s","is_admin":"true"})"),
       {false, "5", "s", ""}},
      {"no sid", jwt(R"({"user_id":5,"is_employee":true})"), {}},
      {"numeric sid", jwt(R"({"user_id":5,"sid":12})"), {}},
      {"no user", jwt(R"({"sid":"s","is_admin":true})"), {}},
      {"opaque token", "not-a-jwt", {}},
      {"two parts", seg(R"({"alg":"HS256"})") + "." + seg(R"({"user_id":5,"sid":"s"})"), {}},
      {"four parts", jwt(R"({"user_id":5,"sid":"s"})") + ".x", {}},
      {"header without alg", jwt(R"({"user_id":5,"sid":"s"})", R"({"typ":"JWT"})"), {}},
      {"claims not an object", jwt(R"([1,2])"), {}},
      {"claims not JSON", jwt("{user_id:5"), {}},
      {"padded segments refused", seg(R"({"alg":"HS256"})") + "=." + seg(R"({"user_id":5,"sid":"s"})") + ".x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EmployeeToken got = InspectEmployeeToken(c.token);
    EXPECT_EQ(got.privileged, c.want.privileged);
    EXPECT_EQ(got.userID, c.want.userID);
    EXPECT_EQ(got.sessionID, c.want.sessionID);
    EXPECT_EQ(got.aclRevision, c.want.aclRevision);
  }
}

TEST(InspectEmployeeToken, LengthLimit) {
  // Pad the claims so the whole token is exactly at the limit, then one over.
  std::string token;
  for (std::size_t n = 0;; ++n) {
    token = jwt(R"({"user_id":5,"sid":"s","pad":")" + std::string(n, 'a') + R"("})");
    if (token.size() >= kMaxInspectedTokenBytes) break;
  }
  // Base64 grows in steps; trim the signature to land exactly on the limit.
  while (token.size() > kMaxInspectedTokenBytes) token.pop_back();
  ASSERT_EQ(token.size(), kMaxInspectedTokenBytes);
  ASSERT_GT(token.size() - token.rfind('.'), 1u);
  EXPECT_EQ(InspectEmployeeToken(token).userID, "5");
  EXPECT_EQ(InspectEmployeeToken(token + "x").userID, "");
}

}  // namespace
}  // namespace tv::auth
