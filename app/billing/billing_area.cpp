/*
 * Registers every billing operation: customer, guild and invoice ones, the shared administration
 * rows, then the typed administration and employee role operations.
 */
#include "app/billing/billing_area.h"

#include "app/binding/rows.h"
#include "controllers/billing/admin_rows.h"

namespace tv::app {

void Billing::addOperations(platform::Bindings& bindings) {
  addCustomerOperations(bindings);
  addGuildOperations(bindings);
  addInvoiceOperations(bindings);
  bindRows(services(), bindings, billing::kAdminRows);
  addAdminReviewOperations(bindings);
  addAdminReportOperations(bindings);
  addEmployeeRoleOperations(bindings);
}

}  // namespace tv::app
