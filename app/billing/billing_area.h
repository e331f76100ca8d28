#pragma once
// Billing at the subscription service: the signed-in user's own plans,
// wallet, payment methods, subscriptions, gifts and trials
// (customer_billing.cpp), a guild's billing through its router
// (guild_billing.cpp), transactions and invoices (invoices.cpp) and the
// employees' billing administration (controllers/billing/admin_rows.h). The
// plain calls are rows (controllers/billing/customer_rows.h, admin_rows.h);
// the calls with rules of their own are written by hand and send through
// billingRequest (billing_request.h). Everything is bound under
// "App.<name>" on the subscription service's lane.
//
// The area keeps no state: every call reads the token, the signed-in user,
// the context, the shared API client and the subscription service's base URL
// from the area services when it runs.
#include <string_view>

#include "app/shared/area.h"

namespace tv::app {

class Billing final : public Area {
 public:
  explicit Billing(const AreaServices& services) : Area(services) {}
  std::string_view name() const override { return "billing"; }
  void addOperations(platform::Bindings& bindings) override;

 private:
  // Each file of the area registers its own operations.
  void addCustomerOperations(platform::Bindings& bindings);
  void addGuildOperations(platform::Bindings& bindings);
  void addInvoiceOperations(platform::Bindings& bindings);
};

}  // namespace tv::app
