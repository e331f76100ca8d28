#pragma once
// Reading the claims of the program's own tokens for local decisions. The
// signature is never checked here (the account service does that), so
// nothing read here may grant anything; tokens are never logged.
#include <cstddef>
#include <string>
#include <string_view>

namespace tv::auth {

// Tokens longer than this are not read.
inline constexpr std::size_t kMaxInspectedTokenBytes = 32768;

struct EmployeeToken {
  bool privileged = false;   // is_employee or is_admin is true
  std::string userID;        // user_id_str, else user_id (exact text)
  std::string sessionID;     // sid
  std::string aclRevision;   // acl_revision (a text only)
};

// All four empty/false when the token is unreadable, too long, or lacks a
// user ID or session ID.
EmployeeToken InspectEmployeeToken(std::string_view token);

}  // namespace tv::auth
