// Billing administration with rules of its own, second part: audit events
// and deliveries, analytics windows, payment confirmations, discount offers and grants, the
// reconciliation workspace and trial campaigns. Each checks or assembles its
// arguments, before the token is looked at, and runs its row
// (controllers/billing/admin_rows.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing_area.h"
#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/billing/admin_rows.h"
#include "internal/encoding/uuid.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

namespace a = billing::admin;

rows::Outcome run(Billing& area, const rows::OperationRow& row, std::vector<rows::ArgValue> args) {
  return runRow(area.services(), row, args);
}

// An analytics window shorter than a week reads the last 30 days.
std::int64_t window(std::int64_t days) { return days < 7 ? 30 : days; }

rows::Outcome listAuditEvents(Billing& area, std::int64_t limit) {
  return run(area, a::kAuditEvents, {limit > 0 ? limit : 50});
}

rows::Outcome adminAnalytics(Billing& area, std::int64_t windowDays) {
  return run(area, a::kAnalytics, {window(windowDays)});
}

rows::Outcome adminDiscountAnalytics(Billing& area, std::int64_t windowDays) {
  return run(area, a::kDiscountAnalytics, {window(windowDays)});
}

// The list, or one confirmation when an ID is given: an ID of blanks still
// reads below the list, as an empty last segment.
rows::Outcome paymentConfirmations(Billing& area, std::string_view confirmationID, const billing::Filters& filters) {
  if (confirmationID.empty()) return run(area, a::kConfirmations, {filters});
  std::string_view id = text::trim(confirmationID);
  if (id.empty()) return run(area, a::kConfirmationsBlank, {filters});
  if (url::SegmentResult seg = url::path_segment(id); seg.err) {
    return rows::refuse(a::kConfirmation, 400, seg.err.message());
  }
  return run(area, a::kConfirmation, {std::string(id), filters});
}

rows::Outcome listDiscountOffers(Billing& area, std::string_view status, std::int64_t limit) {
  return run(area, a::kDiscountOffers, {std::string(status), limit > 0 ? limit : 100});
}

// Both members are sent trimmed, also when empty.
rows::Outcome listSubscriptionDiscountGrants(Billing& area, std::string_view subjectType, std::string_view subjectID) {
  return run(area, a::kDiscountGrants,
             {std::string(text::trim(subjectType)), std::string(text::trim(subjectID))});
}

// The workspace's views of the reconciliation: the scans and the export of
// every finding, or one finding and its payer's holds, usage, findings and
// payments. A finding is named by its UUID, sent as given.
rows::Outcome reconciliationWorkspace(Billing& area, std::string_view resource, std::string_view findingID,
                                      const billing::Filters& filters) {
  if (resource == "scans" || resource == "export") {
    return run(area, a::kReconciliationView, {std::string(resource), filters});
  }
  if (resource != "detail" && resource != "payer" && resource != "payer/holds" && resource != "payer/usage" &&
      resource != "payer/findings" && resource != "payer/payments") {
    return rows::refuse(a::kReconciliationView, 400, "Unknown reconciliation resource");
  }
  std::string_view id = text::trim(findingID);
  if (!encoding::Uuid::parse(id)) return rows::refuse(a::kReconciliationView, 400, "Invalid finding ID");
  if (resource == "detail") return run(area, a::kReconciliationView, {std::string(id), filters});
  std::string_view view = resource.substr(std::string_view("payer").size());
  if (view.starts_with('/')) view.remove_prefix(1);
  return run(area, a::kReconciliationPayer, {std::string(id), std::string(view), filters});
}

rows::Outcome listTrialCampaigns(Billing& area, std::string_view status, std::int64_t limit) {
  return run(area, a::kTrialCampaigns, {std::string(status), limit > 0 ? limit : 100});
}

rows::Outcome createTrialCampaign(Billing& area, json::Value* request, std::string_view reason,
                                  std::string_view idempotencyKey) {
  return run(area, a::kCreateTrialCampaign,
             {rows::Body{billing::billingPayloadWithReason(request, reason)}, std::string(idempotencyKey)});
}

rows::Outcome updateTrialCampaign(Billing& area, std::string_view campaignID, json::Value* request,
                                  std::string_view reason, std::string_view idempotencyKey) {
  if (url::SegmentResult id = url::path_segment(text::trim(campaignID)); id.err) {
    return rows::refuse(a::kUpdateTrialCampaign, 400, id.err.message());
  }
  return run(area, a::kUpdateTrialCampaign,
             {std::string(campaignID), rows::Body{billing::billingPayloadWithReason(request, reason)},
              std::string(idempotencyKey)});
}

constexpr BoundOperation<Billing> kReportOperations[] = {
    bind<&listAuditEvents>("BillingListAuditEvents"),
    bind<&adminAnalytics>("BillingGetAdminAnalytics"),
    bind<&adminDiscountAnalytics>("BillingGetAdminDiscountAnalytics"),
    bind<&paymentConfirmations>("BillingAdminPaymentConfirmations"),
    bind<&listDiscountOffers>("BillingListAdminDiscountOffers"),
    bind<&listSubscriptionDiscountGrants>("BillingListAdminSubscriptionDiscountGrants"),
    bind<&reconciliationWorkspace>("BillingReconciliationWorkspace"),
    bind<&listTrialCampaigns>("BillingListAdminTrialCampaigns"),
    bind<&createTrialCampaign>("BillingCreateAdminTrialCampaign"),
    bind<&updateTrialCampaign>("BillingUpdateAdminTrialCampaign"),
};

}  // namespace

void Billing::addAdminReportOperations(platform::Bindings& bindings) {
  static constexpr const rows::OperationRow* kRows[] = {&a::kDeliveries};
  bindRows(services(), bindings, kRows);
  registerAll("App", *this, kReportOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
