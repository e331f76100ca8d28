#pragma once
// The verification link of a sign-up mail, opened in the program: the
// account's user ID and a link token, verified without any session or token.
#include <string_view>

#include "controllers/Auth/anonymous_request.h"
#include "controllers/rows/row.h"
#include "internal/core/context.h"
#include "internal/net/http.h"

namespace tv::auth {

inline constexpr std::string_view kTextInvalidVerificationLink = "Invalid verification link";
// The longest link token accepted, in bytes.
inline constexpr std::size_t kMaxVerificationLinkTokenBytes = 256;

// POST <base>/v1/signup/verify_email/<uid>/<token>. A uid that is not a
// non-zero unsigned decimal, or a token outside 1 to 256 bytes (or one that
// would name "." or ".." as a path segment), is refused with 400 before
// anything is sent. `shared` is the shared API client: the request goes out
// through its anonymous copy.
namespace link_detail {
inline json::Value emptyFalse() { return json::Value(false); }
}  // namespace link_detail
inline constexpr rows::OperationRow kVerifySignupEmailLink =
    anonymousRow("VerifySignupEmailLink", "%s/v1/signup/verify_email/%s/%s", {rows::Arg::kPathID, rows::Arg::kPathID},
                 kLinkRule, {nullptr, &link_detail::emptyFalse}, rows::Shape::kBool);

rows::Outcome VerifySignupEmailLink(const Context& ctx, net::Client& shared, std::string_view baseURL,
                                    std::string_view uid, std::string_view token);

}  // namespace tv::auth
