// Billing administration calls with rules of their own, called by name:
// resources and decisions, list defaults, raw versus trimmed filter lists
// and their "?", queries sent also when empty, list bodies, the screenshot
// bound, bodies with a reason, the reconciliation workspace and the source
// tagging of the two access reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/billing/tests/billing_fixture.h"
#include "internal/text/log.h"

namespace tv::app::testsupport {
namespace {

constexpr const char* kUuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";

// One table row. When error is nullptr the call must reach the subscription service as method,
// target, body and key. Otherwise it must be refused locally with status 400 and that exact
// message, and nothing may be sent.
struct Case {
  const char* label;
  const char* op;
  // Each argument is JSON text: R"("a b")" is the string a b, "{}" an empty object, "null" a JSON
  // null and "0" a number.
  platform::CallArgs args;
  const char* error;  // the local refusal (400); nullptr: sent
  // These four fields are read only for rows that are sent. A body of "" means no body and no
  // Content-Type header, and a key of "" means no Idempotency-Key header.
  const char* method = "";
  const char* target = "";  // below the service's path
  const char* body = "";    // "" for none
  const char* key = "";
};

// Each row runs one bound operation with JSON-text arguments. Traced example: BillingCatalogRead
// with "assets", "x" and {"provider":" ","other":"y","asset_id":""} sends only provider=+, because
// the blank value is kept raw and form-encoded as "+", "other" is not a catalog filter, and the
// empty asset_id is left out. Other rows show that the plain catalog reads always end in "?" while
// the Apple reads trim their filters and add "?" only when one remains. The apple-access plan is
// lower-cased and its braces are dropped, whereas the reconciliation detail checks for a UUID but
// escapes the ID as given.
const Case kCases[] = {
    // The catalog: raw filters, "?" always, the item ID escaped as given.
    {"options, a blank in the item, no filters", "BillingCatalogRead", {R"("options")", R"("a b")", "{}"}, nullptr,
     "GET", "/admin/v1/catalog/options/a%20b?"},
    {"a blank filter value is sent", "BillingCatalogRead",
     {R"("assets")", R"("x")", R"({"provider":" ","other":"y","asset_id":""})"}, nullptr, "GET",
     "/admin/v1/catalog/assets/x?provider=+"},
    {"an empty item leaves an empty segment", "BillingCatalogRead", {R"("publications")", R"("")", "{}"}, nullptr,
     "GET", "/admin/v1/catalog/publications/?"},
    {"refresh is a POST without a body", "BillingCatalogRead", {R"("refresh")", R"("p1")", "{}"}, nullptr, "POST",
     "/admin/v1/catalog/refresh/p1?"},
    {"item ..", "BillingCatalogRead", {R"("readiness")", R"("..")", "{}"}, "path segment \"..\" not allowed"},
    {"resource in another case", "BillingCatalogRead", {R"("Options")", R"("x")", "{}"}, "Invalid catalog resource"},
    // Apple reads: trimmed filters, "?" only with one.
    {"Apple products without filters", "BillingCatalogRead", {R"("apple-products")", R"("ignored")", "{}"}, nullptr,
     "GET", "/admin/v1/catalog/apple/products"},
    {"Apple products, trimmed", "BillingCatalogRead",
     {R"("apple-products")", R"("")", R"({"limit":" 5 ","interval":"m","cursor":" "})"}, nullptr, "GET",
     "/admin/v1/catalog/apple/products?limit=5"},
    {"Apple product", "BillingCatalogRead", {R"("apple-product")", R"("")", R"({"interval":" month ","product_id":"p"})"},
     nullptr, "GET", "/admin/v1/catalog/apple/product?interval=month&product_id=p"},
    {"Apple access, canonical plan", "BillingCatalogRead",
     {R"("apple-access")", R"(" {0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D} ")", "{}"}, nullptr, "GET",
     "/admin/v1/catalog/plans/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/apple-access"},
    {"Apple access, nil plan", "BillingCatalogRead",
     {R"("apple-access")", R"("00000000-0000-0000-0000-000000000000")", "{}"}, "Invalid plan ID"},
    {"Apple access, no UUID", "BillingCatalogRead", {R"("apple-access")", R"("plan")", "{}"}, "Invalid plan ID"},
    // Guild scopes of catalog items: lists as given.
    {"resolve guilds", "BillingResolveAdminCatalogGuilds", {R"(["g1"," g2"])"}, nullptr, "POST",
     "/admin/v1/catalog/guilds/resolve", R"({"guild_ids":["g1"," g2"]})"},
    {"resolve without a list", "BillingResolveAdminCatalogGuilds", {"null"}, nullptr, "POST",
     "/admin/v1/catalog/guilds/resolve", R"({"guild_ids":null})"},
    {"replace scopes", "BillingReplaceAdminCatalogGuildScopes",
     {R"(" plan ")", R"(" p 1 ")", R"(["g1"])", R"(" launch ")", R"("k-1")"}, nullptr, "PUT",
     "/admin/v1/catalog/plan/p%201/guild-scopes", R"({"guild_ids":["g1"],"reason":"launch"})", "k-1"},
    {"replace scopes, blank kind", "BillingReplaceAdminCatalogGuildScopes",
     {R"(" ")", R"("p1")", "[]", R"("")", R"("")"}, "empty path segment"},
    // Reviews and approvals.
    {"a preview is read below the actions", "BillingGetAdminReview", {R"("previews")", R"("pv 1")"}, nullptr, "GET",
     "/admin/v1/actions/previews/pv%201"},
    {"an approval", "BillingGetAdminReview", {R"("approvals")", R"("a/1")"}, nullptr, "GET",
     "/admin/v1/approvals/a%2F1"},
    {"review resource outside the list", "BillingGetAdminReview", {R"("notifications")", R"("n1")"},
     "Invalid administration resource"},
    {"review with an empty ID", "BillingGetAdminReview", {R"("operations")", R"("")"}, "empty path segment"},
    {"notifications, bare ?", "BillingListAdminReviews", {R"("notifications")", "{}"}, nullptr, "GET",
     "/admin/v1/notifications?"},
    {"approvals, raw values", "BillingListAdminReviews",
     {R"("approvals")", R"({"status":" open ","queue":"","page":"2"})"}, nullptr, "GET",
     "/admin/v1/approvals?status=+open+"},
    {"review list outside the list", "BillingListAdminReviews", {R"("previews")", "{}"},
     "Invalid administration resource"},
    {"review decision exactly as given", "BillingReviewAdminApproval",
     {R"("ap1")", R"("Approve")", R"("r")", R"("h")"}, "Invalid review decision"},
    {"withdraw", "BillingReviewAdminApproval", {R"("ap1")", R"("withdraw")", R"(" r ")", R"(" h ")"}, nullptr,
     "POST", "/admin/v1/approvals/ap1/withdraw", R"({"reason":" r ","request_hash":" h "})"},
    {"decision in any case", "BillingDecideAdminApproval", {R"(" ap1 ")", R"("  Approve ")", R"(" ok ")"}, nullptr,
     "POST", "/admin/v1/approvals/ap1/approve", R"({"reason":"ok"})"},
    {"decision withdraw", "BillingDecideAdminApproval", {R"("ap1")", R"("withdraw")", R"("")"},
     "decision must be approve or reject"},
    {"approvals, defaults", "BillingListAdminApprovals", {R"(" ")", "0"}, nullptr, "GET",
     "/admin/v1/approvals?status=&limit=50"},
    {"approvals, status and limit", "BillingListAdminApprovals", {R"(" a&b ")", "7"}, nullptr, "GET",
     "/admin/v1/approvals?status=a%26b&limit=7"},
    // Financial control.
    {"pause", "BillingChangeFinancialControl", {R"("pause")", R"({"note":"n"})", R"("k-2")"}, nullptr, "POST",
     "/admin/v1/financial-control/pause", R"({"note":"n"})", "k-2"},
    {"resume without an object", "BillingChangeFinancialControl", {R"("resume")", "null", R"("")"}, nullptr, "POST",
     "/admin/v1/financial-control/resume", "null"},
    {"action in another case", "BillingChangeFinancialControl", {R"("Pause")", "{}", R"("")"},
     "Action must be pause or resume"},
    {"history, bare ?", "BillingListFinancialControlHistory", {R"({"status":"x"})"}, nullptr, "GET",
     "/admin/v1/financial-control/history?"},
    {"history, raw cursor", "BillingListFinancialControlHistory", {R"({"cursor":" c ","limit":"5"})"}, nullptr, "GET",
     "/admin/v1/financial-control/history?cursor=+c+&limit=5"},
    // Limits and windows.
    {"audit events, default", "BillingListAuditEvents", {"0"}, nullptr, "GET", "/admin/v1/audit-events?limit=50"},
    {"audit events", "BillingListAuditEvents", {"5"}, nullptr, "GET", "/admin/v1/audit-events?limit=5"},
    {"analytics, 6 days", "BillingGetAdminAnalytics", {"6"}, nullptr, "GET", "/admin/v1/analytics?window_days=30"},
    {"analytics, 7 days", "BillingGetAdminAnalytics", {"7"}, nullptr, "GET", "/admin/v1/analytics?window_days=7"},
    {"discount analytics, 0 days", "BillingGetAdminDiscountAnalytics", {"0"}, nullptr, "GET",
     "/admin/v1/discount-analytics?window_days=30"},
    {"discount offers, default", "BillingListAdminDiscountOffers", {R"(" active ")", "-1"}, nullptr, "GET",
     "/admin/v1/discount-offers?status=active&limit=100"},
    {"trial campaigns, default", "BillingListAdminTrialCampaigns", {R"("")", "0"}, nullptr, "GET",
     "/admin/v1/trial-campaigns?status=&limit=100"},
    // Queries sent also when empty.
    {"deliveries, empty state", "BillingListDeliveries", {R"("")"}, nullptr, "GET",
     "/admin/v1/billing-deliveries?state="},
    {"deliveries, state as given", "BillingListDeliveries", {R"(" failed ")"}, nullptr, "GET",
     "/admin/v1/billing-deliveries?state=+failed+"},
    {"discount grants, empty", "BillingListAdminSubscriptionDiscountGrants", {R"(" ")", R"("")"}, nullptr, "GET",
     "/admin/v1/discount-grants?subject_id=&subject_type="},
    {"discount grants", "BillingListAdminSubscriptionDiscountGrants", {R"(" user ")", R"(" 7 ")"}, nullptr, "GET",
     "/admin/v1/discount-grants?subject_id=7&subject_type=user"},
    // Payment confirmations: the list, a blank ID's empty segment, one.
    {"confirmations list, trimmed filters", "BillingAdminPaymentConfirmations",
     {R"("")", R"({"status":" open ","q":" ","x":"y"})"}, nullptr, "GET",
     "/admin/v1/payment-confirmations?status=open"},
    {"confirmation of blanks", "BillingAdminPaymentConfirmations", {R"("   ")", "{}"}, nullptr, "GET",
     "/admin/v1/payment-confirmations/"},
    {"one confirmation", "BillingAdminPaymentConfirmations", {R"(" pc 1 ")", R"({"limit":"2"})"}, nullptr, "GET",
     "/admin/v1/payment-confirmations/pc%201?limit=2"},
    {"confirmation ..", "BillingAdminPaymentConfirmations", {R"(" .. ")", "{}"}, "path segment \"..\" not allowed"},
    // The reconciliation workspace.
    {"export ignores the finding", "BillingReconciliationWorkspace",
     {R"("export")", R"("not-a-uuid")", R"({"export_scope":" all ","sort":""})"}, nullptr, "GET",
     "/admin/v1/reconciliation/export?export_scope=all"},
    {"scans", "BillingReconciliationWorkspace", {R"("scans")", R"("")", "{}"}, nullptr, "GET",
     "/admin/v1/reconciliation/scans"},
    {"detail needs a UUID", "BillingReconciliationWorkspace", {R"("detail")", R"("not-a-uuid")", "{}"},
     "Invalid finding ID"},
    {"detail carries the ID as given", "BillingReconciliationWorkspace",
     {R"("detail")", R"(" {0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D} ")", "{}"}, nullptr, "GET",
     "/admin/v1/reconciliation/%7B0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D%7D"},
    {"payer holds", "BillingReconciliationWorkspace",
     {R"("payer/holds")", R"("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d")", R"({"purpose":"p"})"}, nullptr, "GET",
     "/admin/v1/reconciliation/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/payer/holds?purpose=p"},
    {"unknown view", "BillingReconciliationWorkspace", {R"("payer/other")", R"("")", "{}"},
     "Unknown reconciliation resource"},
    // Trial campaigns with a reason.
    {"create", "BillingCreateAdminTrialCampaign", {R"({"name":"x","reason":"old"})", R"(" new ")", R"("k-3")"},
     nullptr, "POST", "/admin/v1/trial-campaigns", R"({"name":"x","reason":"new"})", "k-3"},
    {"create without an object", "BillingCreateAdminTrialCampaign", {"null", R"("r")", R"("")"}, nullptr, "POST",
     "/admin/v1/trial-campaigns", R"({"reason":"r"})"},
    {"update", "BillingUpdateAdminTrialCampaign", {R"(" c1 ")", R"({"days":7})", R"("r")", R"("")"}, nullptr,
     "PATCH", "/admin/v1/trial-campaigns/c1", R"({"days":7,"reason":"r"})"},
    {"update, blank campaign", "BillingUpdateAdminTrialCampaign", {R"("  ")", "{}", R"("r")", R"("")"},
     "empty path segment"},
};

// Sent rows go through expectSent, which queues a 200 and checks both the envelope and the
// request. Refused rows are run with nothing queued and are checked for their status, their
// message and the absence of a response.
TEST(BillingAdministration, ResourcesDecisionsAndDefaults) {
  BillingFlows f;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // expectSent has already made every check for this row, so the refusal checks below must not
    // run for it.
    if (c.error == nullptr) {
      f.expectSent({c.op, c.args, c.method, c.target, c.body, c.key});
      continue;
    }
    // With std::nullopt nothing is queued, and exchange itself fails the test if any request
    // reaches the subscription service. A refusal that still sent something is therefore caught
    // here as well as by the 400 below.
    json::Value env = f.envelopeOf(f.exchange(c.op, c.args, std::nullopt));
    // Local refusals all use status 400, whichever rule refused them (a bad resource, an empty or
    // ".." segment, or a wrong decision word).
    EXPECT_EQ(statusOf(env), 400);
    EXPECT_EQ(member(env, "error"), c.error);
    // member is expected to report "<absent>" for the response, so a refused call carries no
    // response at all.
    EXPECT_EQ(member(env, "response"), "<absent>");
  }
  // Signed out, every call is refused before anything is sent.
  f.signOut();
  // After signOut the token is empty and the user ID is 0. The exact written envelope holds only
  // the error and status 401, with no request_id or response, since nothing was sent.
  json::Value env = f.envelopeOf(f.exchange("BillingListAuditEvents", {"0"}, std::nullopt));
  EXPECT_EQ(written(env), R"({"error":"authentication required","status_code":401})");
}

// The bound is on the Base64 text, sent unchanged.
TEST(BillingAdministration, ScreenshotBound) {
  BillingFlows f;
  // A text of exactly this many characters is the largest one accepted. The refusal below adds a
  // single 'A' to it.
  const std::string atLimit(14680064, 'A');
  // The asset ID " as 1" is not trimmed: it is escaped to %20as%201 in the target, and the content
  // goes into the body exactly as given.
  auto sent = f.exchange("BillingCatalogStageScreenshot", {arg(" as 1"), arg(atLimit)}, jsonAnswer(200, "{}"));
  EXPECT_EQ(statusOf(f.envelopeOf(sent)), 200);
  ASSERT_TRUE(sent.request);
  EXPECT_EQ(sent.request->target, std::string(BillingFlows::kPrefix) + "/admin/v1/catalog/assets/%20as%201");
  EXPECT_EQ(sent.request->body, R"({"content":")" + atLimit + R"("})");
  // One character over the limit is refused before sending, and the message names the bound in MiB
  // rather than as a character count.
  auto refused = f.exchange("BillingCatalogStageScreenshot", {arg("as1"), arg(atLimit + "A")}, std::nullopt);
  EXPECT_EQ(written(f.envelopeOf(refused)), R"({"error":"Screenshot exceeds 10 MiB","status_code":400})");
}

// Keeps only the lines tagged "[administration]", so the counts below ignore any other logging the
// call produces.
std::vector<std::string> administrationLines(const text::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    if (line.starts_with("[administration]")) out.push_back(line);
  }
  return out;
}

// Which service answered: "subscription" for the capabilities, also on a
// local refusal; "auth" for the employee's access, read at the account
// service, and none while signed out. Only failures are logged.
TEST(BillingAdministration, SourceTagging) {
  BillingFlows f;
  // The subscription server's URL with an empty path. service_origin is compared with it only
  // after the lambda below strips any trailing "/".
  const std::string subOrigin = f.subscription.url("");
  // The account service origin is compared as f.base() returns it, without trimming.
  const std::string authOrigin = f.base();
  auto origin = [](std::string u) {
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
  };
  {
    text::LogCapture log;
    // A successful capabilities read is tagged "subscription" and goes to /admin/v1/capabilities
    // below kPrefix. It writes no administration line, because only failures are logged.
    auto x = f.exchange("BillingAdministrationCapabilities", {}, jsonAnswer(200, R"({"refunds":true})"));
    json::Value env = f.envelopeOf(x);
    EXPECT_EQ(member(env, "source"), "subscription");
    EXPECT_EQ(member(env, "service_origin"), origin(subOrigin));
    EXPECT_EQ(x.request->target, std::string(BillingFlows::kPrefix) + "/admin/v1/capabilities");
    EXPECT_TRUE(administrationLines(log).empty());
  }
  {
    text::LogCapture log;
    // The service's 403 status passes through into the envelope, the call is still tagged
    // "subscription", and this failure is logged exactly once.
    json::Value env = f.envelopeOf(f.exchange("BillingAdministrationCapabilities", {},
                                              jsonAnswer(403, R"({"error":"no","code":"DENIED"})")));
    EXPECT_EQ(statusOf(env), 403);
    EXPECT_EQ(member(env, "source"), "subscription");
    EXPECT_EQ(administrationLines(log).size(), 1u);
  }

  // This answer is queued on the account service's server, not on the subscription one, because
  // the employee's access is read at the account service.
  f.server.enqueue(jsonAnswer(200, R"({"employee":true})"));
  json::Value access = f.call("BillingGetEmployeeAccess", {});
  EXPECT_EQ(statusOf(access), 200);
  EXPECT_EQ(member(access, "source"), "auth");
  EXPECT_EQ(member(access, "service_origin"), authOrigin);
  // Exactly one request has reached the access path so far, and the check at the end relies on
  // this count of 1.
  EXPECT_EQ(f.requestsTo("/v1/emp/access/me"), 1u);
  EXPECT_EQ(f.server.requests().back().header("Authorization"), "Bearer " + f.bearer);

  f.signOut();
  {
    text::LogCapture log;
    // Signed out, the capabilities call is refused locally with 401 but is still tagged
    // "subscription", and the refusal counts as a failure, so one line is logged.
    json::Value env = f.envelopeOf(f.exchange("BillingAdministrationCapabilities", {}, std::nullopt));
    EXPECT_EQ(statusOf(env), 401);
    EXPECT_EQ(member(env, "error"), "authentication required");
    EXPECT_EQ(member(env, "source"), "subscription");
    EXPECT_EQ(administrationLines(log).size(), 1u);
  }
  text::LogCapture log;
  // The access read signed out gives only the error and status: no source, no origin and no log
  // line.
  EXPECT_EQ(written(f.call("BillingGetEmployeeAccess", {})), R"({"error":"authentication required","status_code":401})");
  EXPECT_TRUE(administrationLines(log).empty());
  // The count is still 1, so the signed-out access read never reached the account service.
  EXPECT_EQ(f.requestsTo("/v1/emp/access/me"), 1u);
}

}  // namespace
}  // namespace tv::app::testsupport
