#pragma once
// The account service's envelope members beside "status_code", "error" and
// "response" (the error metadata), the account client's error texts and
// bounds, and the ways a refused reply fills them (credential style, details
// style). The envelope itself is a row outcome, written by the account
// codecs (account_rows.h).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct VerifiedAccount {
  std::string Email;       // "email"
  std::string VereVir;     // "trom_tag"
  bool EmailVerified = false;  // "email_verified"
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::VerifiedAccount> {
  using V = tv::auth::VerifiedAccount;
  static constexpr auto fields = std::tuple{
      field("email", &V::Email),
      field("trom_tag", &V::VereVir),
      field("email_verified", &V::EmailVerified),
  };
};

namespace tv::auth {

struct AuthErrorMetadata {
  std::string Code;                              // "code"
  std::string RequestID;                         // "request_id"
  std::map<std::string, std::string> FieldErrors;  // "field_errors"
  std::int64_t RetryAfterSeconds = 0;            // "retry_after_seconds": 0 or 1 to 86400
  std::optional<::tv::auth::VerifiedAccount> VerifiedAccount;  // "verified_account"
  bool SignupAccountDeleted = false;             // "signup_account_deleted"

  // Appends the members that are set, in the envelope's order.
  void append_json(json::Value& record) const;
};

// Error texts of the account client.
inline constexpr std::string_view kText401 = "The credentials are incorrect. Try again or reset your password.";
inline constexpr std::string_view kText403 =
    "This action could not be completed. Check your details or contact support.";
inline constexpr std::string_view kText429 = "Too many attempts. Please try again later.";
inline constexpr std::string_view kTextOther =
    "The authentication service could not complete this request. Please try again later.";
inline constexpr std::string_view kTextInvalidResponse =
    "The authentication service returned an unexpected response. Please try again later.";
inline constexpr std::string_view kTextNetwork =
    "Could not reach the authentication service. Check your connection and try again.";
inline constexpr std::string_view kCodeInvalidResponse = "AUTH_INVALID_RESPONSE";
inline constexpr std::string_view kCodeNetwork = "AUTH_NETWORK_ERROR";

// The credential style reads at most this much of a refused reply.
inline constexpr std::size_t kMaxErrorBodyBytes = 65536;
// Success and details-style bodies larger than this are not decoded.
inline constexpr std::size_t kMaxReplyBodyBytes = 4 << 20;

// A relayed reply body as the raw "response" of an envelope, so the
// envelope is always valid JSON: the body itself when it is one JSON value,
// null when it is empty, and any other body (one cut at a limit too) as a
// JSON text.
json::Value relayedBody(std::string body);

// "^[A-Za-z0-9_-]{1,80}$"
bool ValidRequestID(std::string_view id);
// "^[0-9]{1,40}$"
bool ValidACLRevision(std::string_view revision);

// Fills `meta` and `status`/`error` from a refused reply (the credential
// style); returns "authentication request rejected".
Error fillCredentialError(AuthErrorMetadata& meta, std::int64_t& status, std::string& error,
                          net::Response& reply);

// The details style: the first non-empty of "details", "error", "message"
// of a JSON body, or `fallback`.
std::string decodeErrorDetails(net::Response* reply, std::string_view fallback);

}  // namespace tv::auth
