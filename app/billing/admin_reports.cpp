// Billing administration with rules of its own, second part: audit events
// and deliveries, analytics windows, payment confirmations, discount offers
// and grants, the reconciliation workspace and trial campaigns. The plain
// calls are rows (controllers/billing/admin_rows.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/billing/billing_area.h"
#include "app/billing/billing_request.h"
#include "app/binding/typed_binding.h"
#include "controllers/billing/builders.h"
#include "internal/encoding/uuid.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

// An analytics window shorter than a week reads the last 30 days.
std::string windowPath(std::string_view base, std::int64_t days) {
  return std::string(base) + "?window_days=" + std::to_string(days < 7 ? 30 : days);
}

billing::Response listAuditEvents(Billing& area, std::int64_t limit) {
  return billingGet(area.services(), "/admin/v1/audit-events?limit=" + std::to_string(limit > 0 ? limit : 50));
}

// The state is sent as given, also when empty.
billing::Response listDeliveries(Billing& area, std::string_view state) {
  return billingGet(area.services(), "/admin/v1/billing-deliveries?state=" + url::escape_query(state));
}

billing::Response adminAnalytics(Billing& area, std::int64_t windowDays) {
  return billingGet(area.services(), windowPath("/admin/v1/analytics", windowDays));
}

billing::Response adminDiscountAnalytics(Billing& area, std::int64_t windowDays) {
  return billingGet(area.services(), windowPath("/admin/v1/discount-analytics", windowDays));
}

// The list, or one confirmation when an ID is given: an ID of blanks still
// reads below the list, as an empty last segment.
billing::Response paymentConfirmations(Billing& area, std::string_view confirmationID,
                                       const billing::Filters& filters) {
  std::string path = "/admin/v1/payment-confirmations";
  if (!confirmationID.empty()) {
    std::string_view id = text::trim(confirmationID);
    path += "/";
    if (!id.empty()) {
      url::SegmentResult seg = url::path_segment(id);
      if (seg.err) return billingRefusal(400, seg.err.message());
      path += seg.segment;
    }
  }
  return billingGet(area.services(),
                    billing::adminBillingListPath(path, filters,
                                                  {"owner_type", "owner_id", "q", "purpose", "status", "since",
                                                   "until", "cursor", "limit"}));
}

billing::Response listDiscountOffers(Billing& area, std::string_view status, std::int64_t limit) {
  return billingGet(area.services(), billing::statusLimitPath("/admin/v1/discount-offers", status, limit, 100));
}

// Both keys are sent, also when empty.
billing::Response listSubscriptionDiscountGrants(Billing& area, std::string_view subjectType,
                                                 std::string_view subjectID) {
  url::Values query;
  query.set("subject_id", std::string(text::trim(subjectID)));
  query.set("subject_type", std::string(text::trim(subjectType)));
  return billingGet(area.services(), "/admin/v1/discount-grants?" + query.encode());
}

// The workspace's views of the reconciliation: the scans and the export of
// every finding, or one finding and its payer's holds, usage, findings and
// payments. A finding is named by its UUID, sent as given.
billing::Response reconciliationWorkspace(Billing& area, std::string_view resource, std::string_view findingID,
                                          const billing::Filters& filters) {
  constexpr std::string_view kBase = "/admin/v1/reconciliation/";
  std::string path;
  if (resource == "scans" || resource == "export") {
    path = std::string(kBase) + std::string(resource);
  } else if (resource == "detail" || resource == "payer" || resource == "payer/holds" ||
             resource == "payer/usage" || resource == "payer/findings" || resource == "payer/payments") {
    std::string_view id = text::trim(findingID);
    if (!encoding::Uuid::parse(id)) return billingRefusal(400, "Invalid finding ID");
    path = std::string(kBase) + url::escape_path_segment(id);
    if (resource != "detail") path += "/" + std::string(resource);
  } else {
    return billingRefusal(400, "Unknown reconciliation resource");
  }
  return billingGet(area.services(),
                    billing::adminBillingListPath(path, filters,
                                                  {"status", "severity", "drift_type", "limit", "cursor", "q",
                                                   "provider", "account", "mode", "environment", "min_age_days",
                                                   "sort", "export_scope", "since", "purpose", "attempt_id"}));
}

billing::Response listTrialCampaigns(Billing& area, std::string_view status, std::int64_t limit) {
  return billingGet(area.services(), billing::statusLimitPath("/admin/v1/trial-campaigns", status, limit, 100));
}

billing::Response createTrialCampaign(Billing& area, json::Value* request, std::string_view reason,
                                      std::string_view idempotencyKey) {
  return billingRequest(area.services(), "POST", "/admin/v1/trial-campaigns",
                        billing::billingPayloadWithReason(request, reason), idempotencyKey, true);
}

billing::Response updateTrialCampaign(Billing& area, std::string_view campaignID, json::Value* request,
                                      std::string_view reason, std::string_view idempotencyKey) {
  url::SegmentResult id = url::path_segment(text::trim(campaignID));
  if (id.err) return billingRefusal(400, id.err.message());
  return billingRequest(area.services(), "PATCH", "/admin/v1/trial-campaigns/" + id.segment,
                        billing::billingPayloadWithReason(request, reason), idempotencyKey, true);
}

constexpr BoundOperation<Billing> kReportOperations[] = {
    bind<&listAuditEvents>("BillingListAuditEvents"),
    bind<&listDeliveries>("BillingListDeliveries"),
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
  registerAll("App", *this, kReportOperations, bindings, billing::kSubscriptionService.name);
}

}  // namespace tv::app
