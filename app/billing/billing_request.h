#pragma once
// The common path of the subscription service's hand-written operations:
// the same token rule, base URL, client and timeout copy as its rows
// (controllers/billing/customer_rows.h), and the same request core, so a row
// and a hand-written call send alike.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/binding/typed_binding.h"
#include "controllers/billing/request.h"
#include "internal/json/value.h"

namespace tv::app {

struct AreaServices;

// One call of the subscription service: `path` begins with "/" and may carry
// a query. With `requireAuth` a signed-out call answers 401 "authentication
// required" and sends nothing; without it no token is sent at all. A failure
// before any reply message puts its text into `error`; a refused reply keeps
// the service's message.
billing::Response billingRequest(const AreaServices& services, std::string_view method, std::string_view path,
                                 const std::optional<json::Value>& body, std::string_view idempotencyKey,
                                 bool requireAuth);

// The same request core at another of the program's services (the account
// service's employee administration): its base URL, the same token rule,
// client, timeout copy and envelope; no idempotency key.
billing::Response billingRequestAt(const AreaServices& services, rows::BaseURL service, std::string_view method,
                                   std::string_view path, const std::optional<json::Value>& body = std::nullopt);

// A GET of the subscription service with the token required.
billing::Response billingGet(const AreaServices& services, std::string_view path);

// A list of texts as a body member: null when none was given.
json::Value textListValue(const std::optional<std::vector<std::string>>& list);

// An envelope refused before anything was sent.
billing::Response billingRefusal(std::int64_t status, std::string error);

// The envelope as the front end receives it: every account ID inside
// `response` in its wire form; an envelope that cannot be written rejects
// the call.
template <>
struct ResultWriter<billing::Response> {
  static CallResult write(const billing::Response& envelope) {
    identity::MarshalResult m = envelope.marshal();
    if (m.err) return CallResult::failure(m.err.message());
    return CallResult::success(std::move(m.json));
  }
};

}  // namespace tv::app
