#pragma once
// Paths and bodies the subscription-service operations build, and the
// source tagging of administration results.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/billing/request.h"
#include "internal/json/value.h"

namespace tv::billing {

using Filters = std::map<std::string, std::string>;

// `base`, followed by "?" and the form-encoded allowed filters whose
// trimmed value is not empty (keys in byte order); filters of other keys are
// dropped. No such filter: `base` unchanged.
std::string adminBillingListPath(std::string_view base, const Filters& filters,
                                 const std::vector<std::string_view>& allowed);

// `base`, "?" and the form-encoded allowed filters whose value is not empty,
// values as given (not trimmed), keys in byte order: "?" also when none is.
std::string rawListPath(std::string_view base, const Filters& filters, const std::vector<std::string_view>& allowed);

// `base` + "?status=" + the trimmed status + "&limit=" + the limit, or
// `defaultLimit` when the limit is 0 or less; both always, in that order.
std::string statusLimitPath(std::string_view base, std::string_view status, std::int64_t limit,
                            std::int64_t defaultLimit);

// A statement page: the filters with "limit" set when `limit` is above 0
// (a "limit" filter stays otherwise) and "cursor" always set to the trimmed
// cursor (so an empty one drops a "cursor" filter), over the allowed keys
// "limit", "cursor" and `allowed`.
std::string statementPath(std::string_view base, std::int64_t limit, std::string_view cursor, const Filters& filters,
                          std::initializer_list<std::string_view> allowed);

// A copy of the request object (none: an empty one) whose "reason" is the
// trimmed reason.
json::Value billingPayloadWithReason(const json::Value* payload, std::string_view reason);

// Marks which service answered an administration call: `source` ("auth" or
// "subscription") and the origin of `baseURL` (scheme, "://" and host; left
// as it was when the URL does not parse). A failed call is logged.
void setAdministrationResponseSource(Response& envelope, std::string_view source, std::string_view baseURL);

}  // namespace tv::billing
