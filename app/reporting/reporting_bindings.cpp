// The reporting operations, one table per lane.
#include "app/reporting/reporting.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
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

constexpr BoundOperation<Reporting> kUserOperations[] = {
    bind<&Reporting::UserOperationsCapabilities>("UserOperationsCapabilities"),
    bind<&Reporting::UserOperationsSummary>("UserOperationsSummary"),
    bind<&Reporting::UserOperationsUsers>("UserOperationsUsers"),
    bind<&Reporting::UserOperationsDevices>("UserOperationsDevices"),
    bind<&Reporting::UserOperationsSecurityEvents>("UserOperationsSecurityEvents"),
    bind<&Reporting::UserOperationsCountries>("UserOperationsCountries"),
    bind<&Reporting::ReportAppActivity>("ReportAppActivity"),
    bind<&Reporting::GetProfileCountry>("GetProfileCountry"),
    bind<&Reporting::SaveProfileCountry>("SaveProfileCountry"),
};

}  // namespace

void Reporting::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kAnalyticsOperations, bindings, kAnalyticsLane);
  registerAll("App", *this, kSystemHealthOperations, bindings, kSystemHealthLane);
  registerAll("App", *this, kUserOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
