#pragma once
// Billing at the subscription service: the signed-in user's own plans,
// wallet, payment methods, subscriptions, gifts and trials
// (customer_billing.cpp), a guild's billing through its router
// (guild_billing.cpp), transactions and invoices (invoices.cpp) and the
// employees' billing administration (admin_reviews.cpp, admin_reports.cpp).
// The plain calls are rows (controllers/billing/customer_rows.h,
// admin_rows.h, employee_rows.h) bound as they are; the calls with rules of
// their own are typed functions that check or assemble their arguments and
// run a row of the same lists' files. Everything is bound under "App.<name>"
// on the subscription service's lane, except what goes to the account
// service: the employee's own access and the administration of employee
// roles (employee_roles.cpp), on the account service's lane.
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
  void addAdminReviewOperations(platform::Bindings& bindings);
  void addAdminReportOperations(platform::Bindings& bindings);
  void addEmployeeRoleOperations(platform::Bindings& bindings);
};

}  // namespace tv::app
