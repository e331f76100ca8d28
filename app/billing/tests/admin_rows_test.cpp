// Every billing administration row called by name once, as the
// subscription service receives it, and the whitelisted filter lists.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/billing/tests/billing_fixture.h"
#include "controllers/billing/admin_rows.h"

namespace tv::app::testsupport {
namespace {

using Sent = BillingFlows::Sent;

// One entry per administration row. Worked examples: the key " k-1 " is sent trimmed as "k-1". "
// pro plan " is trimmed and then escaped to pro%20plan, and window_days=0 is sent as given. " d 1
// " for a retry is escaped untrimmed, with the reason kept raw. In the audit filters " 7 " is
// trimmed, "other" is dropped as not whitelisted, and the empty limit is left out.
const Sent kSent[] = {
    {"BillingSubmitAdminAction", {R"({"action":"refund","amount":5})", R"(" k-1 ")"}, "POST", "/admin/v1/actions",
     R"({"action":"refund","amount":5})", "k-1"},
    {"BillingPreviewAdminAction", {"null"}, "POST", "/admin/v1/actions/preview", "null", ""},
    {"BillingListAdminFeatures", {}, "GET", "/admin/v1/features", "", ""},
    {"BillingListAdminPlans", {}, "GET", "/admin/v1/plans", "", ""},
    {"BillingGetAdminPlanReport", {R"(" pro plan ")", "0"}, "GET", "/admin/v1/plans/pro%20plan/report?window_days=0",
     "", ""},
    {"BillingListAdminAddons", {}, "GET", "/admin/v1/addons", "", ""},
    {"BillingGetFinancialControl", {}, "GET", "/admin/v1/financial-control", "", ""},
    {"BillingListAuditEventsFiltered", {R"({"actor_id":" 7 ","until":"2025","other":"x","limit":""})"}, "GET",
     "/admin/v1/audit-events?actor_id=7&until=2025", "", ""},
    {"BillingListAdminBillingEvents", {R"({"event_type":"a b","provider":"stripe"})"}, "GET",
     "/admin/v1/billing-events?event_type=a+b&provider=stripe", "", ""},
    {"BillingRetryDelivery", {R"(" d 1 ")", R"(" stuck ")"}, "POST", "/admin/v1/billing-deliveries/%20d%201%20/retry",
     R"({"reason":" stuck "})", ""},
    {"BillingGetAdminSubjectProfile", {R"(" user ")", R"(" 7 ")"}, "GET", "/admin/v1/subjects/user/7", "", ""},
    {"BillingGetSubscriptionRefundQuote", {R"("workspace")", R"("g/1")"}, "GET",
     "/admin/v1/subscriptions/workspace/g%2F1/refund-quote", "", ""},
    {"BillingListAdminSubscribers", {R"({"plan_code":"pro","trom_tag":"@a"})"}, "GET",
     "/admin/v1/subscribers?plan_code=pro&trom_tag=%40a", "", ""},
    {"BillingListAdminPaymentAttempts", {R"({"provider_mode":"live","window_days":"7"})"}, "GET",
     "/admin/v1/payment-attempts?provider_mode=live&window_days=7", "", ""},
    {"BillingListAdminTroTransactions", {R"({"direction":"in","q":"x"})"}, "GET",
     "/admin/v1/tro-transactions?direction=in", "", ""},
    {"BillingListAdminWalletHolds", {R"({"status":" "})"}, "GET", "/admin/v1/wallet-holds", "", ""},
    {"BillingListAdminPromotionCodes", {R"({"guild_id":"g1"})"}, "GET", "/admin/v1/promotion-codes?guild_id=g1", "",
     ""},
    {"BillingRevealAdminPromotionCode", {R"(" pc_1 ")"}, "POST", "/admin/v1/promotion-codes/pc_1/reveal", "", ""},
    {"BillingListAdminDiscountAssignments", {R"({"offer_id":"o1","guild_id":"g1"})"}, "GET",
     "/admin/v1/discount-assignments?offer_id=o1", "", ""},
    {"BillingListAdminDiscountRedemptions", {"{}"}, "GET", "/admin/v1/discount-redemptions", "", ""},
    {"BillingListAdminReconciliation", {R"({"sort":"age","min_age_days":"3","export_scope":"all"})"}, "GET",
     "/admin/v1/reconciliation?min_age_days=3&sort=age", "", ""},
    {"BillingVerifyReconciliation", {R"(" f1 ")"}, "POST", "/admin/v1/reconciliation/f1/verify", "{}", ""},
    {"BillingRunReconciliation", {}, "POST", "/admin/v1/reconciliation/scans", "{}", ""},
    {"BillingSetAdminTrialCampaignStatus", {R"(" c1 ")", R"(" paused ")", R"(" why ")", R"("k-2")"}, "PATCH",
     "/admin/v1/trial-campaigns/c1/status", R"({"reason":"why","status":"paused"})", "k-2"},
    {"BillingListAdminTrialClaims", {R"({"campaign_id":"c1","user_id":"","limit":"5"})"}, "GET",
     "/admin/v1/trial-claims?campaign_id=c1&limit=5", "", ""},
};

// Each entry must be received as listed and carry the bearer token. covered collects the names
// that were exercised, for the completeness check below.
TEST(BillingAdminRows, EachRowAsTheServiceReceivesIt) {
  BillingFlows f;
  std::set<std::string> covered;
  for (const Sent& c : kSent) {
    SCOPED_TRACE(c.op);
    covered.insert(c.op);
    std::optional<RecordedRequest> r = f.expectSent(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Authorization"), "Bearer " + f.bearer);
  }
  // Every row in billing::kAdminRows must have an entry in kSent, so adding a row without one
  // makes this test fail with the row's bound name.
  for (const rows::OperationRow& row : billing::kAdminRows) {
    EXPECT_TRUE(covered.count(std::string(row.boundName()))) << row.boundName();
  }
}

// IDs that would leave their segment or name the list above it are refused
// before anything is sent; so is every row while signed out.
TEST(BillingAdminRows, LocalRefusals) {
  BillingFlows f;
  // The operation, its JSON-text arguments and the exact refusal message expected with status 400.
  struct Refused {
    const char* op;
    platform::CallArgs args;
    const char* error;
  } cases[] = {
      {"BillingGetAdminSubjectProfile", {R"("user")", R"("  ")"}, "empty path segment"},
      {"BillingRetryDelivery", {R"("..")", R"("r")"}, "path segment \"..\" not allowed"},
      {"BillingVerifyReconciliation", {R"(" . ")"}, "path segment \".\" not allowed"},
      {"BillingGetAdminPlanReport", {R"("")", "30"}, "empty path segment"},
  };
  // Nothing is queued, so exchange fails the test if any of these calls reaches the service. " . "
  // is trimmed to "." before it is refused, while "  " and "" become an empty segment.
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.op);
    json::Value env = f.envelopeOf(f.exchange(c.op, c.args, std::nullopt));
    EXPECT_EQ(statusOf(env), 400);
    EXPECT_EQ(member(env, "error"), c.error);
  }
  f.signOut();
  // Signed out, even a row with a valid filter is refused with the exact 401 envelope, and nothing
  // is sent.
  json::Value env = f.envelopeOf(f.exchange("BillingListAdminWalletHolds", {R"({"status":"held"})"}, std::nullopt));
  EXPECT_EQ(written(env), R"({"error":"authentication required","status_code":401})");
}

}  // namespace
}  // namespace tv::app::testsupport
