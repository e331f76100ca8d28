#pragma once
// The arguments the subscription-service operations assemble before their
// rows run, and the source tagging of administration results.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/rows/service.h"
#include "internal/json/value.h"

namespace tv::billing {

using Filters = std::map<std::string, std::string>;

// The filters of the `allowed` keys, values as given (a row's query object
// leaves the empty ones out).
Filters allowedFilters(const Filters& filters, std::initializer_list<std::string_view> allowed);

// A statement page's filters: `filters` with "limit" set when `limit` is
// above 0 (a "limit" filter stays otherwise) and "cursor" always set to the
// trimmed cursor (so an empty one drops a "cursor" filter). The statement
// rows take "limit", "cursor" and their own keys from it.
Filters statementFilters(std::int64_t limit, std::string_view cursor, const Filters& filters);

// A copy of the request object (none: an empty one) whose "reason" is the
// trimmed reason.
json::Value billingPayloadWithReason(const json::Value* payload, std::string_view reason);

// A list of texts as a body member: null when none was given.
json::Value textListValue(const std::optional<std::vector<std::string>>& list);

// Marks which service answered an administration call: `source` ("auth" or
// "subscription") and the origin of `baseURL` (scheme, "://" and host; left
// as it was when the URL does not parse). A failed call is logged.
void setAdministrationResponseSource(rows::Outcome& out, std::string_view source, std::string_view baseURL);

// The step after an administration read of the subscription service: tagged
// "subscription" with the service's base URL.
void tagSubscriptionSource(const rows::AfterStepContext& step, rows::Outcome& out);

}  // namespace tv::billing
