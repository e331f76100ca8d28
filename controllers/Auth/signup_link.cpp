#include "controllers/Auth/signup_link.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "controllers/rows/engine.h"
#include "internal/url/url.h"

namespace tv::auth {
namespace {

// Digits only (no sign, no blanks), fits 64 bits unsigned, not zero. Leading
// zeros are allowed: the text is sent as typed.
bool validUID(std::string_view uid) {
  if (uid.empty()) return false;
  for (char c : uid) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), v);
  return ec == std::errc() && ptr == uid.data() + uid.size() && v != 0;
}

}  // namespace

rows::Outcome VerifySignupEmailLink(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                    std::string_view uid, std::string_view token) {
  const rows::OperationRow& row = kVerifySignupEmailLink;
  if (!validUID(uid) || token.empty() || token.size() > kMaxVerificationLinkTokenBytes) {
    return anonymousAnswer(row, 400, kTextInvalidVerificationLink, json::Value(false));
  }
  // "." and ".." would re-target the request ("/12/.." is the code check);
  // both segments are refused like any other bad link.
  if (url::path_segment(uid).err || url::path_segment(token).err) {
    return anonymousAnswer(row, 400, kTextInvalidVerificationLink, json::Value(false));
  }
  const std::vector<rows::ArgValue> args{std::string(uid), std::string(token)};
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(shared), baseURL, "", 0, args});
}

}  // namespace tv::auth
