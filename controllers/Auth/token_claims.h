#pragma once
// Reading the claims of the program's own tokens for local decisions only:
// whether a token is still worth using, and whether two access tokens belong
// to the same signed-in employee session. The signature is never checked here
// (the account service does that), so nothing read here may grant anything on
// its own. Tokens never reach a log.
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/core/clock.h"

namespace tv::auth {

// Tokens longer than this are not inspected for employee claims.
inline constexpr std::size_t kMaxInspectedTokenBytes = 32768;

// True while `token` has not expired by its own "exp" claim at `now`: valid at
// the exact second of "exp", invalid any fraction of a second later. An
// unreadable token writes one log line and is not valid; a missing or
// non-numeric "exp" is not valid. An "exp" beyond the 64-bit range counts as
// the far future (or the far past when negative).
bool CheckExpJWT(std::string_view token, WallTime now);
// The same against the wall clock.
bool CheckExpJWT(std::string_view token);

struct EmployeeToken {
  bool privileged = false;  // "is_employee" or "is_admin" is the JSON value true
  std::string userID;       // "user_id_str", else "user_id" (its exact text)
  std::string sessionID;    // "sid"
  std::string aclRevision;  // "acl_revision" when it is a text
};

// All four empty/false when the token is unreadable, longer than
// kMaxInspectedTokenBytes, or lacks a user ID or a session ID.
EmployeeToken InspectEmployeeToken(std::string_view token);

}  // namespace tv::auth
