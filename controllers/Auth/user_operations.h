#pragma once
// The account service's user operations, one request function keyed by the
// operation's name: the employee user-operation reports (capabilities,
// summaries and lists under /v1/emp/user-operations/), the app-activity
// report and the user's profile country. The reply is relayed: a 2xx body
// as the envelope's raw "response", any other status with the reply's
// "details" as its error. Nothing is logged.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "controllers/Auth/response.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

// A reply body longer than this is cut at it without notice.
inline constexpr std::size_t kUserOperationsReplyLimit = 4194304;
inline constexpr std::string_view kUserOperationsFailed = "User Operations request failed";

struct UserOperationsResult {
  // Always set: status 0 and the error's text when no reply came.
  Response<json::Value> envelope;
  // Set when no reply came or its body could not be read.
  Error err;
};

// "activity" is POST /v1/activity, "profile-country" GET /v1/profile/country,
// "profile-country-save" PATCH /v1/profile/country with {"country_code": ...}
// (null without that parameter); any other name is GET
// /v1/emp/user-operations/<name>, its non-empty parameters in the query.
// Sent through a copy of `client` that follows no redirect.
UserOperationsResult UserOperationsRequest(const Context& ctx, const net::Client& client, std::string_view baseURL,
                                           std::string_view token, std::string_view name,
                                           const std::map<std::string, std::string>* params);

}  // namespace tv::auth
