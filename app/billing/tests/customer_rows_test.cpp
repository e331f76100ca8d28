// Every customer billing row called by name once, as the subscription
// service receives it: method, target, body, the key and the headers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/billing/tests/billing_fixture.h"
#include "controllers/billing/customer_rows.h"

namespace tv::app::testsupport {
namespace {

using Sent = BillingFlows::Sent;

// Each row gives the bound name, the arguments as JSON text, then the method, the target below the
// service's path, the body and the idempotency key the service should see, "" meaning none. The
// expected values show the rules. String arguments are trimmed, and a blank subject type becomes
// user. Query keys go out in alphabetical order with spaces as "+", and path segments are
// percent-escaped. Object bodies come back with sorted keys, and argumentless POSTs send "{}". A
// blank key sends no key, an empty guild drops the /guilds prefix, and user-bound rows use the
// cached user 7.
const Sent kSent[] = {
    // Plans and add-ons on offer.
    {"BillingListPlans", {R"(" ")"}, "GET", "/plans?subject_type=user", "", ""},
    {"BillingListEligiblePlans", {R"("guild")", R"(" g 1 ")"}, "GET", "/catalog/plans?guild_id=g+1&subject_type=guild",
     "", ""},
    {"BillingListAddons", {R"(" team plan ")"}, "GET", "/addons?subject_type=team+plan", "", ""},
    {"BillingListEligibleAddons", {R"("")", R"("")"}, "GET", "/catalog/addons?subject_type=user", "", ""},
    // Profile, wallet and history.
    {"BillingGetMe", {}, "GET", "/billing/me", "", ""},
    {"BillingGetMyWallet", {}, "GET", "/wallets/me", "", ""},
    {"BillingGetMyWalletTransactions", {}, "GET", "/wallets/user/7/transactions", "", ""},
    {"BillingGetRecordingUsage", {}, "GET", "/subjects/user/7/usage/recording_seconds", "", ""},
    {"BillingEmailPreferences", {}, "GET", "/billing/email-preferences", "", ""},
    {"BillingSaveEmailPreferences", {R"({"receipts":false,"news":true})"}, "PUT", "/billing/email-preferences",
     R"({"news":true,"receipts":false})", ""},
    {"BillingProvision", {}, "POST", "/billing/provision", "{}", ""},
    // Payment methods and confirmations.
    {"BillingListPaymentMethods", {}, "GET", "/payment-methods", "", ""},
    {"BillingCardCheckoutConfiguration", {R"("g1")", R"("pm 1")"}, "GET",
     "/guilds/g1/billing/payment-methods/checkout-config?payment_method_id=pm+1", "", ""},
    {"BillingCardCheckoutConfiguration", {R"("")", R"("")"}, "GET", "/payment-methods/checkout-config", "", ""},
    {"BillingCreatePaymentSetup", {R"(" k-1 ")"}, "POST", "/payment-methods/setup-intents",
     R"({"consent_version":"recurring_card_v1"})", "k-1"},
    {"BillingSyncPaymentSetup", {R"(" si_1 ")"}, "POST", "/payment-methods/sync", R"({"setup_intent_id":"si_1"})", ""},
    {"BillingRefreshPaymentMethods", {}, "POST", "/payment-methods/refresh", "{}", ""},
    {"BillingSetDefaultPaymentMethod", {R"(" pm_1 ")", R"("k-2")"}, "PATCH", "/payment-methods/pm_1/default", "{}",
     "k-2"},
    {"BillingDeletePaymentMethod", {R"("pm 2")", R"("k-3")"}, "DELETE", "/payment-methods/pm%202", "", "k-3"},
    {"BillingPaymentConfirmation", {R"("g1")", R"("pc_1")"}, "GET", "/guilds/g1/billing/payment-confirmations/pc_1", "",
     ""},
    {"BillingPaymentConfirmation", {R"("")", R"("")"}, "GET", "/payment-confirmations", "", ""},
    {"BillingCreatePaymentHandoff", {R"("")", R"("pc_1")"}, "POST", "/payment-confirmations/pc_1/handoff", "{}", ""},
    {"BillingCancelPaymentConfirmation", {R"("g2")", R"("pc_2")"}, "POST",
     "/guilds/g2/billing/payment-confirmations/pc_2/cancel", "{}", ""},
    // Subscription intents and plan changes.
    {"BillingCreateSubscriptionIntentFromQuote",
     {R"(" pro ")", R"("month")", R"("pm_1")", "true", R"(" SAVE ")", R"("q_1")", R"("k-4")"}, "POST",
     "/subscriptions/intents/stripe",
     R"({"interval":"month","payment_method_id":"pm_1","plan_code":"pro","promotion_code":"SAVE","quote_id":"q_1","save_payment_method":true})",
     "k-4"},
    {"BillingCreateSubscriptionIntentWithPromotion",
     {R"("pro")", R"("year")", R"("")", "false", R"("P")", R"("k-5")"}, "POST", "/subscriptions/intents/stripe",
     R"({"interval":"year","payment_method_id":"","plan_code":"pro","promotion_code":"P","quote_id":"","save_payment_method":false})",
     "k-5"},
    {"BillingCreateSubscriptionIntent", {R"("pro")", R"("month")", R"(" pm_1 ")", "true", R"("k-6")"}, "POST",
     "/subscriptions/intents/stripe",
     R"({"interval":"month","payment_method_id":"pm_1","plan_code":"pro","promotion_code":"","quote_id":"","save_payment_method":true})",
     "k-6"},
    {"BillingCreateSubscriptionIntentSelection", {R"({"plan_code":"x","seats":2})", R"("k-7")"}, "POST",
     "/subscriptions/intents/stripe", R"({"plan_code":"x","seats":2})", "k-7"},
    {"BillingCreateSubscriptionChangeQuote", {R"(" pro ")", R"("month")", R"("")"}, "POST",
     "/subscriptions/change-quotes/stripe", R"({"interval":"month","plan_code":"pro","promotion_code":""})", ""},
    {"BillingCreateSubscriptionChangeQuoteSelection", {R"({"plan_code":"y"})"}, "POST",
     "/subscriptions/change-quotes/stripe", R"({"plan_code":"y"})", ""},
    {"BillingCancelScheduledPlanChange", {}, "POST", "/subscriptions/pending-change/cancel", "{}", ""},
    // Top-ups and transfers of Tro.
    {"BillingCreateWalletTopUpIntentWithPromotion", {"500", R"("pm_1")", "true", R"(" P ")", R"("k-8")"}, "POST",
     "/wallets/topup/intents/stripe",
     R"({"amount":500,"payment_method_id":"pm_1","promotion_code":"P","save_payment_method":true})", "k-8"},
    {"BillingCreateWalletTopUpIntent", {"250", R"("")", "false", R"("k-9")"}, "POST", "/wallets/topup/intents/stripe",
     R"({"amount":250,"payment_method_id":"","promotion_code":"","save_payment_method":false})", "k-9"},
    {"BillingTransferTro", {R"(" 42 ")", "10", R"("k-10")"}, "POST", "/wallets/transfer",
     R"({"amount":10,"to_owner_id":"42","to_owner_type":"user"})", "k-10"},
    {"BillingTransferTroByTag", {R"(" @ann ")", "5", R"("k-11")"}, "POST", "/wallets/transfer",
     R"({"amount":5,"to_trom_tag":"@ann"})", "k-11"},
    {"BillingResolveUser", {R"(" ann#1 ")"}, "GET", "/users/by-verevir/ann%231", "", ""},
    // Discounts and gifts.
    {"BillingGetMyDiscounts", {}, "GET", "/discounts/me", "", ""},
    {"BillingPreviewDiscount", {R"({"code":"X"})"}, "POST", "/discounts/quote", R"({"code":"X"})", ""},
    {"BillingCreateGift", {R"({"plan":"pro"})", R"("k-12")"}, "POST", "/gifts", R"({"plan":"pro"})", "k-12"},
    {"BillingLookupCreatedGift", {R"("k-13")"}, "GET", "/gifts/by-request", "", "k-13"},
    {"BillingLookupCreatedGift", {R"("  ")"}, "GET", "/gifts/by-request", "", ""},
    {"BillingGetGiftApplyOptions", {R"(" gift_1 ")"}, "GET", "/gifts/gift_1/apply-options", "", ""},
    {"BillingAcceptGift", {R"("gift_1")", R"(" now ")", R"("k-14")"}, "POST", "/gifts/gift_1/accept",
     R"({"activation_mode":"now"})", "k-14"},
    {"BillingCancelGift", {R"("gift_1")", R"("k-15")"}, "POST", "/gifts/gift_1/cancel", "{}", "k-15"},
    // The user's own subscription and add-ons.
    {"BillingCancelMySubscription", {R"("k-16")"}, "POST", "/subjects/user/7/cancel", "{}", "k-16"},
    {"BillingResumeMySubscription", {R"("  ")"}, "POST", "/subjects/user/7/resume", "{}", ""},
    {"BillingPurchaseSubscriptionWithTro", {R"(" pro ")", R"(" month ")", R"("k-17")"}, "POST",
     "/subjects/user/7/subscription/purchase-tro", R"({"interval":"month","plan_code":"pro"})", "k-17"},
    {"BillingPurchaseSubscriptionWithTroSelection", {R"({"plan_code":"pro"})", R"("k-18")"}, "POST",
     "/subjects/user/7/subscription/purchase-tro", R"({"plan_code":"pro"})", "k-18"},
    {"BillingListMyAddons", {}, "GET", "/subjects/user/7/addons", "", ""},
    {"BillingPurchaseAddon", {R"(" storage ")", "2", R"(" card ")", R"(" pm_1 ")", "true", "false", R"("k-19")"},
     "POST", "/subjects/user/7/addons/purchase",
     R"({"addon_code":"storage","auto_renew":false,"payment_method":"card","payment_method_id":"pm_1","quantity":2,"save_payment_method":true})",
     "k-19"},
    {"BillingPurchaseAddonSelection", {R"({"addon_code":"s"})", R"("k-20")"}, "POST",
     "/subjects/user/7/addons/purchase", R"({"addon_code":"s"})", "k-20"},
    {"BillingSetAddonAutoRenew", {R"(" ad_1 ")", "true", R"("k-21")"}, "PATCH",
     "/subjects/user/7/addons/ad_1/auto-renew", R"({"auto_renew":true})", "k-21"},
    {"BillingCancelAddon", {R"("ad_1")", R"("k-22")"}, "POST", "/subjects/user/7/addons/ad_1/cancel", "{}", "k-22"},
    // Trials.
    {"BillingListAvailableTrials", {R"(" g 1 ")"}, "GET", "/trials?guild_id=g+1", "", ""},
    {"BillingListAvailableTrials", {R"("")"}, "GET", "/trials", "", ""},
    {"BillingListMyTrialClaims", {R"(" active ")"}, "GET", "/trials/me/claims?status=active", "", ""},
    {"BillingClaimTrial", {R"(" tr_1 ")", R"({"guild_id":"g1"})", R"("k-23")"}, "POST", "/trials/tr_1/claim",
     R"({"guild_id":"g1"})", "k-23"},
};

// Calls every row of kSent in table order and checks the headers of what arrived. It then checks
// that every row of billing::kCustomerRows was called at least once. Each row's method, target,
// body and key are handed to expectSent together with the row; this loop itself adds only the
// header rules and the coverage rule.
TEST(CustomerBillingRows, EachRowAsTheServiceReceivesIt) {
  // One fixture serves every row, so all of them share its signed-in session, its cached user 7
  // and its bearer token.
  BillingFlows f;
  // A set, because several names appear in more than one row (BillingCardCheckoutConfiguration,
  // BillingPaymentConfirmation, BillingLookupCreatedGift, BillingListAvailableTrials) to cover
  // their optional parts; each name still counts once.
  std::set<std::string> covered;
  for (const Sent& c : kSent) {
    // Failures below carry the bound name; rows that share a name are told apart only by their
    // place in the table.
    SCOPED_TRACE(c.op);
    covered.insert(c.op);
    // ASSERT_TRUE ends the whole test, the coverage check included, at the first row that yields
    // no recorded request, because the header checks below need one.
    std::optional<RecordedRequest> sent = f.expectSent(c);
    ASSERT_TRUE(sent);
    // The reference stays valid only for this pass of the loop, while sent holds the request.
    const RecordedRequest& r = *sent;
    // The plan list is public: no token, also while signed in.
    EXPECT_EQ(r.header("Authorization"), std::string_view(c.op) == "BillingListPlans"
                                             ? std::nullopt
                                             : std::optional<std::string>("Bearer " + f.bearer));
    // Every row, the public plan list included, carries these four fixed headers: the JSON Accept,
    // the desktop client type, billing contract 2 and the client name.
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-Tromvale-Client-Type"), "desktop");
    EXPECT_EQ(r.header("X-Tromvale-Billing-Contract"), "2");
    EXPECT_EQ(r.header("X-Tromvale-Client-Name"), "Tromvale Desktop");
  }
  // Every row of the list has its line above.
  for (const rows::OperationRow& row : billing::kCustomerRows) {
    // Only one direction is checked here: a row of the list with no entry in kSent fails under its
    // bound name, which is copied into a std::string for the lookup.
    EXPECT_TRUE(covered.count(std::string(row.boundName()))) << row.boundName();
  }
  // No profile was fetched: the cached user served.
  EXPECT_EQ(f.server.request_count(), 0u);
}

}  // namespace
}  // namespace tv::app::testsupport
