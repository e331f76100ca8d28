#include "app/billing/billing_area.h"

namespace tv::app {

void Billing::addOperations(platform::Bindings& bindings) {
  addCustomerOperations(bindings);
  addGuildOperations(bindings);
}

}  // namespace tv::app
