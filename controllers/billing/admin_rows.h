#pragma once
// Billing administration as rows of the subscription service, all below
// "/admin/v1/": employee actions, the catalog's features, plans and add-ons,
// the financial control state, audit and billing events, delivery retries,
// subjects, payments, Tro transactions and wallet holds, discounts and
// promotion codes, reconciliation and trials. A list that takes a filter
// map sends only the keys its row names, trimmed, the empty ones left out.
//
// The administration calls with rules of their own (resource and decision
// checks, list defaults, queries sent also when empty, list bodies, the
// screenshot bound, bodies with a reason and the source-tagged reads) are
// written by hand in the program root and send through the same request
// core.
#include "controllers/billing/customer_rows.h"

namespace tv::billing {

namespace admin {

using customer::row;
using rows::Arg;
using rows::Kind;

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

}  // namespace tv::billing
