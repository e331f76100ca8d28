#include "controllers/Auth/signup_link.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

#include "controllers/Auth/anonymous_request.h"
#include "internal/url/url.h"

namespace tv::auth {
namespace {

using namespace std::chrono_literals;

constexpr auto kLinkDeadline = 20s;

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

Response<bool> VerifySignupEmailLink(const Context& ctx, const net::Client& shared, std::string_view baseURL,
                                     std::string_view uid, std::string_view token) {
  Response<bool> env;
  env.StatusCode = 400;
  env.Error = std::string(kTextInvalidVerificationLink);
  if (!validUID(uid) || token.empty() || token.size() > kMaxVerificationLinkTokenBytes) return env;
  // "." and ".." would re-target the request ("/12/.." is the code check);
  // both segments are refused like any other bad link.
  url::SegmentResult uidSegment = url::path_segment(uid);
  url::SegmentResult tokenSegment = url::path_segment(token);
  if (uidSegment.err || tokenSegment.err) return env;

  env.StatusCode = 503;
  env.Error = std::string(kTextVerificationUnavailable);
  AnonymousCall call;
  call.path = "/v1/signup/verify_email/" + uidSegment.segment + "/" + tokenSegment.segment;
  call.deadline = kLinkDeadline;
  anonymousAccountRequest(ctx, shared, baseURL, call, [&](net::Response& reply) {
    env.StatusCode = reply.status;
    if (reply.status == 204) {
      env.Response = true;
      env.Error.clear();
      return;
    }
    // A redirect included: the refusal's metadata and its fixed text.
    (void)credentialHTTPError(env, reply);
  });
  return env;
}

}  // namespace tv::auth
