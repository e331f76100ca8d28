// The reporting operations, one table per lane; the user operations are
// rows bound under their own names on the account service's lane.
#include "app/reporting/reporting.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/relay_rows.h"
#include "platform/bindings.h"

namespace tv::app {
namespace {

constexpr BoundOperation<Reporting> kAnalyticsOperations[] = {
    bind<&Reporting::AnalyticsRequest>("AnalyticsRequest"),
    bind<&Reporting::AnalyticsRuntime>("AnalyticsRuntime", platform::kLocalLane),
    bind<&Reporting::AnalyticsClearAcquisition>("AnalyticsClearAcquisition", platform::kLocalLane),
};

constexpr BoundOperation<Reporting> kSystemHealthOperations[] = {
    bind<&Reporting::SystemHealthRequest>("SystemHealthRequest"),
};

}  // namespace

void Reporting::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kAnalyticsOperations, bindings, kAnalyticsLane);
  registerAll("App", *this, kSystemHealthOperations, bindings, kSystemHealthLane);
  bindRows(services(), bindings, auth::kUserOperationRows);
}

}  // namespace tv::app
