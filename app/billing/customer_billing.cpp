// The customer billing calls that are not plain rows: statement pages,
// operation lookups, the gift list, discount redemption, reviewed lifecycle
// changes, the retired hosted checkouts and the payment-method text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/billing/billing_area.h"
#include "app/billing/billing_request.h"
#include "app/binding/rows.h"
#include "controllers/billing/builders.h"
#include "controllers/billing/customer_rows.h"
#include "internal/encoding/uuid.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

constexpr std::string_view kRetiredCheckout =
    "hosted checkout is disabled; update the client to embedded Stripe billing";

billing::Response get(const Billing& area, std::string_view path) { return billingGet(area.services(), path); }

billing::Response listMyPayments(Billing& area, std::int64_t limit, std::string_view cursor,
                                 const billing::Filters& filters) {
  return get(area, billing::statementPath("/payments/me", limit, cursor, filters,
                                          {"since", "until", "purpose", "status", "action"}));
}

billing::Response listMyTroEntries(Billing& area, std::int64_t limit, std::string_view cursor,
                                   const billing::Filters& filters) {
  return get(area, billing::statementPath("/payments/me/tro", limit, cursor, filters,
                                          {"since", "until", "entry_type", "direction", "action"}));
}

// By its ID, or else by the request that started it (also when that is empty).
billing::Response readCustomerOperation(Billing& area, std::string_view operationID, std::string_view requestKey) {
  if (operationID.empty()) {
    return get(area, "/billing/operations/by-request?request_key=" + url::escape_query(requestKey));
  }
  auto segment = url::path_segment(operationID);
  if (segment.err) return billingRefusal(400, segment.err.message());
  return get(area, "/billing/operations/" + segment.segment);
}

billing::Response listMyGifts(Billing& area, std::string_view direction, std::string_view status, std::int64_t limit,
                              std::string_view cursor) {
  url::Values query;
  for (auto [key, value] : {std::pair{"direction", direction}, {"status", status}, {"cursor", cursor}}) {
    if (std::string_view v = text::trim(value); !v.empty()) query.set(key, std::string(v));
  }
  if (limit > 0) query.set("limit", std::to_string(limit));
  std::string path = "/gifts/me";
  if (!query.empty()) path += "?" + query.encode();
  return get(area, path);
}

billing::Response redeemSubscriptionDiscount(Billing& area, std::string_view subscriptionID,
                                             std::string_view promotionCode, std::string_view idempotencyKey) {
  std::optional<encoding::Uuid> id = encoding::Uuid::parse(text::trim(subscriptionID));
  if (!id || id->is_nil()) return billingRefusal(400, "invalid subscription ID");
  json::Value body = json::Value::object();
  body.set("promotion_code", std::string(text::trim(promotionCode)));
  return billingRequest(area.services(), "POST", "/discounts/subscriptions/" + id->str() + "/redeem", body,
                        idempotencyKey, true);
}

// The action is checked, exactly as given, before the user is looked up.
billing::Response subscriptionLifecycleReviewed(Billing& area, std::string_view action,
                                                std::string_view expectedSubscriptionID,
                                                std::string_view expectedUpdatedAt, std::string_view idempotencyKey) {
  if (action != "cancel" && action != "resume") return billingRefusal(400, "unsupported lifecycle action");
  const std::int64_t user = signedInUserSource(area.services())();
  if (user <= 0) return billingRefusal(401, std::string(billing::kSubscriptionService.signedOutError));
  json::Value body = json::Value::object();
  body.set("expected_subscription_id", std::string(expectedSubscriptionID));
  body.set("expected_updated_at", std::string(expectedUpdatedAt));
  return billingRequest(area.services(), "POST", "/subjects/user/" + std::to_string(user) + "/" + std::string(action),
                        body, idempotencyKey, true);
}

billing::Response createSubscriptionCheckout(Billing&, std::string_view, std::string_view, std::string_view) {
  return billingRefusal(410, std::string(kRetiredCheckout));
}

billing::Response createWalletTopUp(Billing&, std::int64_t, std::string_view) {
  return billingRefusal(410, std::string(kRetiredCheckout));
}

// The payment methods as the reply's plain JSON text ("null" without a
// body); the envelope's error is the call's error.
OrError<std::string> getPaymentMethods(Billing& area) {
  billing::Response r = get(area, "/payment-methods");
  if (!r.Error.empty()) return Error(r.Error);
  std::string out;
  if (Error err = json::encode(r.Response.value_or(json::Value()), out)) {
    return Error::wrap("encode payment methods: " + err.message(), err);
  }
  return out;
}

constexpr BoundOperation<Billing> kHandWritten[] = {
    bind<&listMyPayments>("BillingListMyPayments"),
    bind<&listMyTroEntries>("BillingListMyTroEntries"),
    bind<&readCustomerOperation>("BillingReadCustomerOperation"),
    bind<&listMyGifts>("BillingListMyGifts"),
    bind<&redeemSubscriptionDiscount>("BillingRedeemSubscriptionDiscount"),
    bind<&subscriptionLifecycleReviewed>("BillingSubscriptionLifecycleReviewed"),
    bind<&createSubscriptionCheckout>("BillingCreateSubscriptionCheckout", platform::kLocalLane),
    bind<&createWalletTopUp>("BillingCreateWalletTopUp", platform::kLocalLane),
    bind<&getPaymentMethods>("GetPaymentMethods"),
};

}  // namespace

void Billing::addCustomerOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, billing::kCustomerRows);
  registerAll("App", *this, kHandWritten, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
