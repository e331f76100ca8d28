#pragma once
// Billing administration as rows of the subscription service, all below
// "/admin/v1/": employee actions, the catalog's features, plans and add-ons,
// the financial control state, audit and billing events, delivery retries,
// subjects, payments, Tro transactions and wallet holds, discounts and
// promotion codes, reconciliation and trials. A list that takes a filter
// map sends only the keys its row names, trimmed, the empty ones left out.
//
// The administration calls with rules of their own (resource and decision
// checks, list defaults, filters sent as given, list bodies, the screenshot
// bound, bodies with a reason and the employee's access) are typed functions
// of the program root that check or assemble their arguments and run one of
// the rows below the list.
#include "controllers/billing/builders.h"
#include "controllers/billing/customer_rows.h"

namespace tv::billing {

namespace admin {

using customer::row;
using rows::Arg;
using rows::Kind;
using rows::Place;

// A list read with its whitelisted filters.
constexpr rows::OperationRow list(std::string_view name, std::string_view path, rows::FilterKeys keys) {
  return row(name, "GET", path, {Arg::kFilters}).filtering(keys);
}

}  // namespace admin

// Every administration row, bound under its name.
inline constexpr rows::OperationRow kAdminRows[] = {
    // Employee actions and their preview.
    admin::row("BillingSubmitAdminAction", "POST", "%s/admin/v1/actions", {admin::Arg::kBody, customer::kKey}),
    admin::row("BillingPreviewAdminAction", "POST", "%s/admin/v1/actions/preview", {admin::Arg::kBody}),

    // The catalog's features, plans and add-ons.
    admin::row("BillingListAdminFeatures", "GET", "%s/admin/v1/features"),
    admin::row("BillingListAdminPlans", "GET", "%s/admin/v1/plans"),
    admin::row("BillingGetAdminPlanReport", "GET", "%s/admin/v1/plans/%s/report",
               {customer::kTrimmedID, admin::Arg::query("window_days", admin::Kind::kInteger)}),
    admin::row("BillingListAdminAddons", "GET", "%s/admin/v1/addons"),
    admin::row("BillingGetFinancialControl", "GET", "%s/admin/v1/financial-control"),

    // Audit and billing events, deliveries.
    admin::list("BillingListAuditEventsFiltered", "%s/admin/v1/audit-events",
                {"actor_id", "action", "target_type", "target_id", "result", "since", "until", "cursor", "limit"}),
    admin::list("BillingListAdminBillingEvents", "%s/admin/v1/billing-events",
                {"provider", "status", "event_type", "cursor", "limit"}),
    admin::row("BillingRetryDelivery", "POST", "%s/admin/v1/billing-deliveries/%s/retry",
               {admin::Arg::kPathID, admin::Arg::field("reason")}),

    // Subjects, payments, Tro transactions and wallet holds.
    admin::row("BillingGetAdminSubjectProfile", "GET", "%s/admin/v1/subjects/%s/%s",
               {customer::kTrimmedID, customer::kTrimmedID}),
    admin::row("BillingGetSubscriptionRefundQuote", "GET", "%s/admin/v1/subscriptions/%s/%s/refund-quote",
               {customer::kTrimmedID, customer::kTrimmedID}),
    admin::list("BillingListAdminSubscribers", "%s/admin/v1/subscribers",
                {"subject_type", "subject_id", "trom_tag", "status", "plan_code", "cursor", "limit"}),
    admin::list("BillingListAdminPaymentAttempts", "%s/admin/v1/payment-attempts",
                {"attempt_id", "owner_type", "owner_id", "trom_tag", "purpose", "status", "provider", "provider_mode",
                 "plan_code", "window_days", "cursor", "limit"}),
    admin::list("BillingListAdminTroTransactions", "%s/admin/v1/tro-transactions",
                {"owner_type", "owner_id", "trom_tag", "entry_type", "direction", "window_days", "cursor", "limit"}),
    admin::list("BillingListAdminWalletHolds", "%s/admin/v1/wallet-holds",
                {"owner_type", "owner_id", "trom_tag", "hold_id", "q", "status", "cursor", "limit"}),

    // Discounts and promotion codes.
    admin::list("BillingListAdminPromotionCodes", "%s/admin/v1/promotion-codes",
                {"offer_id", "user_id", "guild_id", "status", "window_days", "cursor", "limit"}),
    admin::row("BillingRevealAdminPromotionCode", "POST", "%s/admin/v1/promotion-codes/%s/reveal",
               {customer::kTrimmedID}),
    admin::list("BillingListAdminDiscountAssignments", "%s/admin/v1/discount-assignments",
                {"offer_id", "user_id", "status", "window_days", "cursor", "limit"}),
    admin::list("BillingListAdminDiscountRedemptions", "%s/admin/v1/discount-redemptions",
                {"offer_id", "user_id", "status", "window_days", "cursor", "limit"}),

    // Reconciliation.
    admin::list("BillingListAdminReconciliation", "%s/admin/v1/reconciliation",
                {"status", "severity", "drift_type", "billable_subject_id", "limit", "cursor", "q", "provider",
                 "account", "mode", "environment", "min_age_days", "sort"}),
    admin::row("BillingVerifyReconciliation", "POST", "%s/admin/v1/reconciliation/%s/verify", {customer::kTrimmedID},
               customer::kEmpty),
    admin::row("BillingRunReconciliation", "POST", "%s/admin/v1/reconciliation/scans", {}, customer::kEmpty),

    // Trials.
    admin::row("BillingSetAdminTrialCampaignStatus", "PATCH", "%s/admin/v1/trial-campaigns/%s/status",
               {customer::kTrimmedID, customer::text("status"), customer::text("reason"), customer::kKey}),
    admin::list("BillingListAdminTrialClaims", "%s/admin/v1/trial-claims", {"user_id", "campaign_id", "status", "limit"}),
};

namespace admin {

// The rows the administration operations with rules of their own run, named
// after the operation. A query that ends the template in "?" keeps its "?"
// also with no filter; a "%q" query keeps the template's order.

inline constexpr rows::ArgSpec kCount{Kind::kInteger, Place::kPath};

// Bound as they are beside the typed operations of their files: the
// administration capabilities, tagged with the service that answered (also
// when refused locally), and the deliveries by a state sent as given, also
// when empty.
inline constexpr rows::OperationRow kCapabilities =
    row("BillingAdministrationCapabilities", "GET", "%s/admin/v1/capabilities").then(&tagSubscriptionSource);
inline constexpr rows::OperationRow kDeliveries =
    row("BillingListDeliveries", "GET", "%s/admin/v1/billing-deliveries", {Arg::kept("state")});

// The store catalog: Apple's products with trimmed filters, a plan's Apple
// access by its canonical UUID, and the other resources with filters as
// given (allowedFilters), an empty item leaving an empty last segment.
inline constexpr rows::OperationRow kAppleProducts =
    list("BillingCatalogRead", "%s/admin/v1/catalog/apple/products", {"group_id", "cursor", "limit", "product_id"});
inline constexpr rows::OperationRow kAppleProduct =
    list("BillingCatalogRead", "%s/admin/v1/catalog/apple/product", {"product_id", "interval"});
inline constexpr rows::OperationRow kAppleAccess =
    row("BillingCatalogRead", "GET", "%s/admin/v1/catalog/plans/%s/apple-access", {Arg::kPathID});
inline constexpr rows::OperationRow kCatalogAll =
    row("BillingCatalogRead", "GET", "%s/admin/v1/catalog/%s/?", {Arg::kPathID, Arg::kQuery});
inline constexpr rows::OperationRow kCatalogItem =
    row("BillingCatalogRead", "GET", "%s/admin/v1/catalog/%s/%s?", {Arg::kPathID, Arg::kPathID, Arg::kQuery});
inline constexpr rows::OperationRow kCatalogRefreshAll =
    row("BillingCatalogRead", "POST", "%s/admin/v1/catalog/refresh/?", {Arg::kQuery});
inline constexpr rows::OperationRow kCatalogRefreshItem =
    row("BillingCatalogRead", "POST", "%s/admin/v1/catalog/refresh/%s?", {Arg::kPathID, Arg::kQuery});
// The Base64 text as given.
inline constexpr rows::OperationRow kStageScreenshot =
    row("BillingCatalogStageScreenshot", "POST", "%s/admin/v1/catalog/assets/%s", {Arg::kPathID, Arg::field("content")});
// Bodies with a list of guild IDs (textListValue).
inline constexpr rows::OperationRow kResolveCatalogGuilds =
    row("BillingResolveAdminCatalogGuilds", "POST", "%s/admin/v1/catalog/guilds/resolve", {Arg::kBody});
inline constexpr rows::OperationRow kReplaceCatalogGuildScopes =
    row("BillingReplaceAdminCatalogGuildScopes", "PUT", "%s/admin/v1/catalog/%s/%s/guild-scopes",
        {customer::kTrimmedID, customer::kTrimmedID, Arg::kBody, customer::kKey});

// Reviews and approvals: the resource is the first segment.
inline constexpr rows::OperationRow kReview =
    row("BillingGetAdminReview", "GET", "%s/admin/v1/%s/%s", {Arg::kPathID, Arg::kPathID});
inline constexpr rows::OperationRow kPreview =
    row("BillingGetAdminReview", "GET", "%s/admin/v1/actions/previews/%s", {Arg::kPathID});
inline constexpr rows::OperationRow kReviews =
    row("BillingListAdminReviews", "GET", "%s/admin/v1/%s?", {Arg::kPathID, Arg::kQuery});
inline constexpr rows::OperationRow kReviewApproval =
    row("BillingReviewAdminApproval", "POST", "%s/admin/v1/approvals/%s/%s",
        {Arg::kPathID, Arg::kPathID, Arg::field("reason"), Arg::field("request_hash")});
inline constexpr rows::OperationRow kApprovals =
    row("BillingListAdminApprovals", "GET", "%s/admin/v1/approvals?status=%q&limit=%d", {Arg::trimmed(), kCount});
inline constexpr rows::OperationRow kDecideApproval =
    row("BillingDecideAdminApproval", "POST", "%s/admin/v1/approvals/%s/%s",
        {customer::kTrimmedID, Arg::kPathID, customer::text("reason")});

// Financial control.
inline constexpr rows::OperationRow kChangeFinancialControl =
    row("BillingChangeFinancialControl", "POST", "%s/admin/v1/financial-control/%s",
        {Arg::kPathID, Arg::kBody, customer::kKey});
inline constexpr rows::OperationRow kFinancialControlHistory =
    row("BillingListFinancialControlHistory", "GET", "%s/admin/v1/financial-control/history?", {Arg::kQuery});

// Reports: limits and windows as the operations default them.
inline constexpr rows::OperationRow kAuditEvents =
    row("BillingListAuditEvents", "GET", "%s/admin/v1/audit-events", {Arg::query("limit", Kind::kInteger)});
inline constexpr rows::OperationRow kAnalytics =
    row("BillingGetAdminAnalytics", "GET", "%s/admin/v1/analytics", {Arg::query("window_days", Kind::kInteger)});
inline constexpr rows::OperationRow kDiscountAnalytics = row(
    "BillingGetAdminDiscountAnalytics", "GET", "%s/admin/v1/discount-analytics", {Arg::query("window_days", Kind::kInteger)});
inline constexpr rows::OperationRow kDiscountOffers =
    row("BillingListAdminDiscountOffers", "GET", "%s/admin/v1/discount-offers?status=%q&limit=%d",
        {Arg::trimmed(), kCount});
// Both subject members are sent, also when empty.
inline constexpr rows::OperationRow kDiscountGrants =
    row("BillingListAdminSubscriptionDiscountGrants", "GET", "%s/admin/v1/discount-grants",
        {Arg::kept("subject_type"), Arg::kept("subject_id")});

// Payment confirmations: the list, the list below a blank ID, or one.
inline constexpr rows::FilterKeys kConfirmationFilters{"owner_type", "owner_id", "q",      "purpose", "status",
                                                       "since",      "until",    "cursor", "limit"};
inline constexpr rows::OperationRow kConfirmations =
    list("BillingAdminPaymentConfirmations", "%s/admin/v1/payment-confirmations", kConfirmationFilters);
inline constexpr rows::OperationRow kConfirmationsBlank =
    list("BillingAdminPaymentConfirmations", "%s/admin/v1/payment-confirmations/", kConfirmationFilters);
inline constexpr rows::OperationRow kConfirmation =
    row("BillingAdminPaymentConfirmations", "GET", "%s/admin/v1/payment-confirmations/%s",
        {customer::kTrimmedID, Arg::kFilters})
        .filtering(kConfirmationFilters);

// The reconciliation workspace: the scans, the export or one finding, and
// the views of its payer.
inline constexpr rows::FilterKeys kReconciliationFilters{
    "status", "severity", "drift_type",   "limit", "cursor",       "q",     "provider",  "account",
    "mode",   "environment", "min_age_days", "sort",  "export_scope", "since", "purpose", "attempt_id"};
inline constexpr rows::OperationRow kReconciliationView =
    row("BillingReconciliationWorkspace", "GET", "%s/admin/v1/reconciliation/%s", {Arg::kPathID, Arg::kFilters})
        .filtering(kReconciliationFilters);
inline constexpr rows::OperationRow kReconciliationPayer =
    row("BillingReconciliationWorkspace", "GET", "%s/admin/v1/reconciliation/%s/payer%t",
        {Arg::kPathID, Arg::kLastSegment, Arg::kFilters})
        .filtering(kReconciliationFilters);

// Trial campaigns; the bodies carry the trimmed reason (billingPayloadWithReason).
inline constexpr rows::OperationRow kTrialCampaigns =
    row("BillingListAdminTrialCampaigns", "GET", "%s/admin/v1/trial-campaigns?status=%q&limit=%d",
        {Arg::trimmed(), kCount});
inline constexpr rows::OperationRow kCreateTrialCampaign =
    row("BillingCreateAdminTrialCampaign", "POST", "%s/admin/v1/trial-campaigns", {Arg::kBody, customer::kKey});
inline constexpr rows::OperationRow kUpdateTrialCampaign =
    row("BillingUpdateAdminTrialCampaign", "PATCH", "%s/admin/v1/trial-campaigns/%s",
        {customer::kTrimmedID, Arg::kBody, customer::kKey});

}  // namespace admin

}  // namespace tv::billing
