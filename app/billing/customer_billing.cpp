// The customer billing calls that are not plain rows: statement pages,
// operation lookups, the gift list, discount redemption, reviewed lifecycle
// changes, the retired hosted checkouts and the payment-method text. Each
// checks or assembles its arguments and runs its row
// (controllers/billing/customer_rows.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/billing/builders.h"
#include "controllers/billing/customer_rows.h"
#include "internal/encoding/uuid.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

namespace c = billing::customer;

constexpr std::string_view kRetiredCheckout =
    "hosted checkout is disabled; update the client to embedded Stripe billing";

rows::Outcome listMyPayments(Billing& area, std::int64_t limit, std::string_view cursor,
                             const billing::Filters& filters) {
  const std::vector<rows::ArgValue> args{billing::statementFilters(limit, cursor, filters)};
  return runRow(area.services(), c::kMyPayments, args);
}

rows::Outcome listMyTroEntries(Billing& area, std::int64_t limit, std::string_view cursor,
                               const billing::Filters& filters) {
  const std::vector<rows::ArgValue> args{billing::statementFilters(limit, cursor, filters)};
  return runRow(area.services(), c::kMyTroEntries, args);
}

// By its ID, or else by the request that started it (also when that is
// empty). The ID is checked before the token is looked at.
rows::Outcome readCustomerOperation(Billing& area, std::string_view operationID, std::string_view requestKey) {
  if (operationID.empty()) {
    const std::vector<rows::ArgValue> args{std::string(requestKey)};
    return runRow(area.services(), c::kOperationByRequest, args);
  }
  if (auto segment = url::path_segment(operationID); segment.err) {
    return rows::refuse(c::kOperation, 400, segment.err.message());
  }
  const std::vector<rows::ArgValue> args{std::string(operationID)};
  return runRow(area.services(), c::kOperation, args);
}

rows::Outcome listMyGifts(Billing& area, std::string_view direction, std::string_view status, std::int64_t limit,
                          std::string_view cursor) {
  const std::vector<rows::ArgValue> args{std::string(direction), std::string(status),
                                         limit > 0 ? std::to_string(limit) : std::string(), std::string(cursor)};
  return runRow(area.services(), c::kMyGifts, args);
}

rows::Outcome redeemSubscriptionDiscount(Billing& area, std::string_view subscriptionID,
                                         std::string_view promotionCode, std::string_view idempotencyKey) {
  std::optional<encoding::Uuid> id = encoding::Uuid::parse(text::trim(subscriptionID));
  if (!id || id->is_nil()) return rows::refuse(c::kRedeemDiscount, 400, "invalid subscription ID");
  const std::vector<rows::ArgValue> args{id->str(), std::string(promotionCode), std::string(idempotencyKey)};
  return runRow(area.services(), c::kRedeemDiscount, args);
}

// The action is checked, exactly as given, before the user is looked up.
rows::Outcome subscriptionLifecycleReviewed(Billing& area, std::string_view action,
                                            std::string_view expectedSubscriptionID,
                                            std::string_view expectedUpdatedAt, std::string_view idempotencyKey) {
  if (action != "cancel" && action != "resume") {
    return rows::refuse(c::kLifecycleReviewed, 400, "unsupported lifecycle action");
  }
  const std::vector<rows::ArgValue> args{std::string(action), std::string(expectedSubscriptionID),
                                         std::string(expectedUpdatedAt), std::string(idempotencyKey)};
  return runRow(area.services(), c::kLifecycleReviewed, args);
}

// The hosted checkouts are retired.
rows::Outcome createSubscriptionCheckout(Billing&, std::string_view, std::string_view, std::string_view) {
  return billing::refusedCall(410, std::string(kRetiredCheckout));
}

rows::Outcome createWalletTopUp(Billing&, std::int64_t, std::string_view) {
  return billing::refusedCall(410, std::string(kRetiredCheckout));
}

// The payment methods as the reply's plain JSON text ("null" without a
// body); the envelope's error is the call's error.
OrError<std::string> getPaymentMethods(Billing& area) {
  rows::Outcome out = runRow(area.services(), rows::named(billing::kCustomerRows, "BillingListPaymentMethods"), {});
  if (!out.answered) return out.err;
  if (!out.error.empty()) return Error(out.error);
  std::string text;
  if (Error err = json::encode(out.responseLeftOut ? json::Value() : out.response, text)) {
    return Error::wrap("encode payment methods: " + err.message(), err);
  }
  return text;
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
