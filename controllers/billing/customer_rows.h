#pragma once
// The signed-in user's own billing as rows of the subscription service:
// plans and add-ons on offer, the billing profile and wallet, payment methods
// and confirmations, subscription intents and change quotes, top-ups and
// transfers of Tro, discounts, gifts, the user's own subscription and
// add-ons, and trials. Every row answers with the service's envelope
// (subscription_codec.h) and needs a signed-in user, except
// BillingListPlans, which never sends a token.
//
// The calls with rules of their own (statement pages, operation lookups, the
// gift list's limit, discount redemption, reviewed lifecycle changes, the
// retired checkouts, the payment-method text, transactions and invoices) are
// typed functions of the program root that check or assemble their
// arguments and run one of the rows below the list.
#include "controllers/billing/subscription_codec.h"
#include "controllers/rows/engine.h"
#include "controllers/rows/row.h"

namespace tv::billing {

namespace customer {

using rows::Arg;
using rows::Kind;

inline constexpr rows::BodyRule kEmpty = rows::BodyRule::kEmptyObject;
inline constexpr rows::BodyRule kNoBody = rows::BodyRule::kNone;

// A customer row: any reply status is the service's to judge, any JSON value
// may answer.
constexpr rows::OperationRow row(std::string_view name, std::string_view method, std::string_view path,
                                 rows::ArgSpecs args = {}, rows::BodyRule body = kNoBody,
                                 rows::RowBearer bearer = rows::RowBearer::kService) {
  return rows::OperationRow(name, method, path, {}, args, rows::Shape::kAny, kSubscriptionService,
                            rows::BoolRule::kBody, body, rows::RefusalPayload::kShape, bearer);
}

// The subject a plan or add-on is for: "user" when none is given.
inline constexpr rows::ArgSpec kSubject = Arg::query("subject_type", Kind::kTrimmedText, "user");
inline constexpr rows::ArgSpec kGuildQuery = Arg::query("guild_id", Kind::kTrimmedText);
// "/guilds/<id>/billing" in front of a guild's path; nothing for the user's own.
inline constexpr rows::ArgSpec kGuild = Arg::prefix("guilds", "billing");
inline constexpr rows::ArgSpec kKey = Arg::kIdempotencyKey;
inline constexpr rows::ArgSpec kTrimmedID = Arg::trimmed();

constexpr rows::ArgSpec text(std::string_view member) { return Arg::field(member, Kind::kTrimmedText); }
constexpr rows::ArgSpec flag(std::string_view member) { return Arg::field(member, Kind::kBool); }
constexpr rows::ArgSpec integer(std::string_view member) { return Arg::field(member, Kind::kInteger); }

}  // namespace customer

// Every customer row, bound under its name.
inline constexpr rows::OperationRow kCustomerRows[] = {
    // Plans and add-ons on offer.
    customer::row("BillingListPlans", "GET", "%s/plans", {customer::kSubject}, customer::kNoBody,
                  rows::RowBearer::kNone),
    customer::row("BillingListEligiblePlans", "GET", "%s/catalog/plans", {customer::kSubject, customer::kGuildQuery}),
    customer::row("BillingListAddons", "GET", "%s/addons", {customer::kSubject}),
    customer::row("BillingListEligibleAddons", "GET", "%s/catalog/addons", {customer::kSubject, customer::kGuildQuery}),

    // Billing profile, wallet and history.
    customer::row("BillingGetMe", "GET", "%s/billing/me"),
    customer::row("BillingGetMyWallet", "GET", "%s/wallets/me"),
    customer::row("BillingGetMyWalletTransactions", "GET", "%s/wallets/user/%d/transactions", {rows::Arg::kMe}),
    customer::row("BillingGetRecordingUsage", "GET", "%s/subjects/user/%d/usage/recording_seconds", {rows::Arg::kMe}),
    customer::row("BillingEmailPreferences", "GET", "%s/billing/email-preferences"),
    customer::row("BillingSaveEmailPreferences", "PUT", "%s/billing/email-preferences", {rows::Arg::kBody}),
    customer::row("BillingProvision", "POST", "%s/billing/provision", {}, customer::kEmpty),

    // Payment methods and payment confirmations.
    customer::row("BillingListPaymentMethods", "GET", "%s/payment-methods"),
    customer::row("BillingCardCheckoutConfiguration", "GET", "%s%o/payment-methods/checkout-config",
                  {customer::kGuild, rows::Arg::query("payment_method_id")}),
    customer::row("BillingCreatePaymentSetup", "POST", "%s/payment-methods/setup-intents",
                  {rows::Arg::fixed("consent_version", "recurring_card_v1"), customer::kKey}),
    customer::row("BillingSyncPaymentSetup", "POST", "%s/payment-methods/sync", {customer::text("setup_intent_id")}),
    customer::row("BillingRefreshPaymentMethods", "POST", "%s/payment-methods/refresh", {}, customer::kEmpty),
    customer::row("BillingSetDefaultPaymentMethod", "PATCH", "%s/payment-methods/%s/default",
                  {customer::kTrimmedID, customer::kKey}, customer::kEmpty),
    customer::row("BillingDeletePaymentMethod", "DELETE", "%s/payment-methods/%s",
                  {customer::kTrimmedID, customer::kKey}),
    customer::row("BillingPaymentConfirmation", "GET", "%s%o/payment-confirmations%t",
                  {customer::kGuild, rows::Arg::kLastSegment}),
    customer::row("BillingCreatePaymentHandoff", "POST", "%s%o/payment-confirmations/%s/handoff",
                  {customer::kGuild, rows::Arg::kPathID}, customer::kEmpty),
    customer::row("BillingCancelPaymentConfirmation", "POST", "%s%o/payment-confirmations/%s/cancel",
                  {customer::kGuild, rows::Arg::kPathID}, customer::kEmpty),

    // Subscription intents and plan changes: the shorter intent forms send
    // the members they lack as empty texts.
    customer::row("BillingCreateSubscriptionIntentFromQuote", "POST", "%s/subscriptions/intents/stripe",
                  {customer::text("plan_code"), customer::text("interval"), customer::text("payment_method_id"),
                   customer::flag("save_payment_method"), customer::text("promotion_code"), customer::text("quote_id"),
                   customer::kKey}),
    customer::row("BillingCreateSubscriptionIntentWithPromotion", "POST", "%s/subscriptions/intents/stripe",
                  {customer::text("plan_code"), customer::text("interval"), customer::text("payment_method_id"),
                   customer::flag("save_payment_method"), customer::text("promotion_code"),
                   rows::Arg::fixed("quote_id", ""), customer::kKey}),
    customer::row("BillingCreateSubscriptionIntent", "POST", "%s/subscriptions/intents/stripe",
                  {customer::text("plan_code"), customer::text("interval"), customer::text("payment_method_id"),
                   customer::flag("save_payment_method"), rows::Arg::fixed("promotion_code", ""),
                   rows::Arg::fixed("quote_id", ""), customer::kKey}),
    customer::row("BillingCreateSubscriptionIntentSelection", "POST", "%s/subscriptions/intents/stripe",
                  {rows::Arg::kBody, customer::kKey}),
    customer::row("BillingCreateSubscriptionChangeQuote", "POST", "%s/subscriptions/change-quotes/stripe",
                  {customer::text("plan_code"), customer::text("interval"), customer::text("promotion_code")}),
    customer::row("BillingCreateSubscriptionChangeQuoteSelection", "POST", "%s/subscriptions/change-quotes/stripe",
                  {rows::Arg::kBody}),
    customer::row("BillingCancelScheduledPlanChange", "POST", "%s/subscriptions/pending-change/cancel", {},
                  customer::kEmpty),

    // Wallet top-ups and transfers of Tro.
    customer::row("BillingCreateWalletTopUpIntentWithPromotion", "POST", "%s/wallets/topup/intents/stripe",
                  {customer::integer("amount"), customer::text("payment_method_id"),
                   customer::flag("save_payment_method"), customer::text("promotion_code"), customer::kKey}),
    customer::row("BillingCreateWalletTopUpIntent", "POST", "%s/wallets/topup/intents/stripe",
                  {customer::integer("amount"), customer::text("payment_method_id"),
                   customer::flag("save_payment_method"), rows::Arg::fixed("promotion_code", ""), customer::kKey}),
    customer::row("BillingTransferTro", "POST", "%s/wallets/transfer",
                  {rows::Arg::fixed("to_owner_type", "user"), customer::text("to_owner_id"),
                   customer::integer("amount"), customer::kKey}),
    customer::row("BillingTransferTroByTag", "POST", "%s/wallets/transfer",
                  {customer::text("to_trom_tag"), customer::integer("amount"), customer::kKey}),
    customer::row("BillingResolveUser", "GET", "%s/users/by-verevir/%s", {customer::kTrimmedID}),

    // Discounts and gifts.
    customer::row("BillingGetMyDiscounts", "GET", "%s/discounts/me"),
    customer::row("BillingPreviewDiscount", "POST", "%s/discounts/quote", {rows::Arg::kBody}),
    customer::row("BillingCreateGift", "POST", "%s/gifts", {rows::Arg::kBody, customer::kKey}),
    // The key names the request that created the gift.
    customer::row("BillingLookupCreatedGift", "GET", "%s/gifts/by-request", {customer::kKey}),
    customer::row("BillingGetGiftApplyOptions", "GET", "%s/gifts/%s/apply-options", {customer::kTrimmedID}),
    customer::row("BillingAcceptGift", "POST", "%s/gifts/%s/accept",
                  {customer::kTrimmedID, customer::text("activation_mode"), customer::kKey}),
    customer::row("BillingCancelGift", "POST", "%s/gifts/%s/cancel", {customer::kTrimmedID, customer::kKey},
                  customer::kEmpty),

    // The user's own subscription and add-ons.
    customer::row("BillingCancelMySubscription", "POST", "%s/subjects/user/%d/cancel",
                  {rows::Arg::kMe, customer::kKey}, customer::kEmpty),
    customer::row("BillingResumeMySubscription", "POST", "%s/subjects/user/%d/resume",
                  {rows::Arg::kMe, customer::kKey}, customer::kEmpty),
    customer::row("BillingPurchaseSubscriptionWithTro", "POST", "%s/subjects/user/%d/subscription/purchase-tro",
                  {rows::Arg::kMe, customer::text("plan_code"), customer::text("interval"), customer::kKey}),
    customer::row("BillingPurchaseSubscriptionWithTroSelection", "POST",
                  "%s/subjects/user/%d/subscription/purchase-tro", {rows::Arg::kMe, rows::Arg::kBody, customer::kKey}),
    customer::row("BillingListMyAddons", "GET", "%s/subjects/user/%d/addons", {rows::Arg::kMe}),
    customer::row("BillingPurchaseAddon", "POST", "%s/subjects/user/%d/addons/purchase",
                  {rows::Arg::kMe, customer::text("addon_code"), customer::integer("quantity"),
                   customer::text("payment_method"), customer::text("payment_method_id"),
                   customer::flag("save_payment_method"), customer::flag("auto_renew"), customer::kKey}),
    customer::row("BillingPurchaseAddonSelection", "POST", "%s/subjects/user/%d/addons/purchase",
                  {rows::Arg::kMe, rows::Arg::kBody, customer::kKey}),
    customer::row("BillingSetAddonAutoRenew", "PATCH", "%s/subjects/user/%d/addons/%s/auto-renew",
                  {rows::Arg::kMe, customer::kTrimmedID, customer::flag("auto_renew"), customer::kKey}),
    customer::row("BillingCancelAddon", "POST", "%s/subjects/user/%d/addons/%s/cancel",
                  {rows::Arg::kMe, customer::kTrimmedID, customer::kKey}, customer::kEmpty),

    // Trials.
    customer::row("BillingListAvailableTrials", "GET", "%s/trials", {customer::kGuildQuery}),
    customer::row("BillingListMyTrialClaims", "GET", "%s/trials/me/claims",
                  {rows::Arg::query("status", rows::Kind::kTrimmedText)}),
    customer::row("BillingClaimTrial", "POST", "%s/trials/%s/claim",
                  {customer::kTrimmedID, rows::Arg::kBody, customer::kKey}),
};

namespace customer {

// The rows the customer operations with rules of their own run, named after
// the operation.

// Statement pages: their filters (statementFilters, builders.h) trimmed.
inline constexpr rows::OperationRow kMyPayments =
    row("BillingListMyPayments", "GET", "%s/payments/me", {Arg::kFilters})
        .filtering({"limit", "cursor", "since", "until", "purpose", "status", "action"});
inline constexpr rows::OperationRow kMyTroEntries =
    row("BillingListMyTroEntries", "GET", "%s/payments/me/tro", {Arg::kFilters})
        .filtering({"limit", "cursor", "since", "until", "entry_type", "direction", "action"});

// An operation by its ID, or by the request that started it (also when that
// is empty).
inline constexpr rows::OperationRow kOperation =
    row("BillingReadCustomerOperation", "GET", "%s/billing/operations/%s", {Arg::kPathID});
inline constexpr rows::OperationRow kOperationByRequest =
    row("BillingReadCustomerOperation", "GET", "%s/billing/operations/by-request", {Arg::kept("request_key")});

// The limit as text, "" when there is none.
inline constexpr rows::OperationRow kMyGifts =
    row("BillingListMyGifts", "GET", "%s/gifts/me",
        {Arg::query("direction", Kind::kTrimmedText), Arg::query("status", Kind::kTrimmedText), Arg::query("limit"),
         Arg::query("cursor", Kind::kTrimmedText)});

// The subscription by its canonical UUID.
inline constexpr rows::OperationRow kRedeemDiscount =
    row("BillingRedeemSubscriptionDiscount", "POST", "%s/discounts/subscriptions/%s/redeem",
        {Arg::kPathID, text("promotion_code"), kKey});

// The action ("cancel" or "resume") as the last segment; the expectations as given.
inline constexpr rows::OperationRow kLifecycleReviewed =
    row("BillingSubscriptionLifecycleReviewed", "POST", "%s/subjects/user/%d/%s",
        {Arg::kMe, Arg::kPathID, Arg::field("expected_subscription_id"), Arg::field("expected_updated_at"), kKey});

// One of the user's own transactions and its invoice, by canonical UUID.
inline constexpr rows::OperationRow kMyPayment = row("BillingGetMyTransaction", "GET", "%s/payments/me/%s", {Arg::kPathID});
inline constexpr rows::OperationRow kMyTroEntry =
    row("BillingGetMyTransaction", "GET", "%s/payments/me/tro/%s", {Arg::kPathID});
inline constexpr rows::OperationRow kMyPaymentInvoice =
    row("BillingDownloadInvoice", "GET", "%s/payments/me/%s/invoice", {Arg::kPathID});
inline constexpr rows::OperationRow kMyTroInvoice =
    row("BillingDownloadInvoice", "GET", "%s/payments/me/tro/%s/invoice", {Arg::kPathID});

}  // namespace customer

}  // namespace tv::billing
