// Customer billing calls with rules of their own, the local refusals, the
// signed-in user as the session finds it, the envelope's edges, the
// payment-method text and the replay of a refused GET.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/billing/tests/billing_fixture.h"

namespace tv::app::testsupport {
namespace {

enum class Start {
  kSignedIn,   // token and cached user 7
  kSignedOut,  // neither
  kTokenOnly,  // a token without a cached user, as after a restart
};

struct Case {
  const char* label;
  Start start;
  const char* op;
  platform::CallArgs args;
  int status;             // the envelope's status_code
  const char* error;      // the envelope's error
  const char* target;     // below the service's path; nullptr: nothing is sent
  const char* body = "";  // what is sent, "" for none
  // Start::kTokenOnly: the profile's answer (0: none may be asked for).
  int profileStatus = 0;
};

constexpr const char* kRetired = "hosted checkout is disabled; update the client to embedded Stripe billing";
constexpr const char* kSignedOutText = "authentication required";

const Case kCases[] = {
    // Signed out: refused before anything is sent, except the public plan list.
    {"signed out, plain row", Start::kSignedOut, "BillingGetMe", {}, 401, kSignedOutText, nullptr},
    {"signed out, user-bound row", Start::kSignedOut, "BillingListMyAddons", {}, 401, kSignedOutText, nullptr},
    {"signed out, statement page", Start::kSignedOut, "BillingListMyPayments", {"0", R"("")", "{}"}, 401,
     kSignedOutText, nullptr},
    {"signed out, reviewed lifecycle", Start::kSignedOut, "BillingSubscriptionLifecycleReviewed",
     {R"("cancel")", R"("s")", R"("t")", R"("k")"}, 401, kSignedOutText, nullptr},
    {"signed out, public plan list", Start::kSignedOut, "BillingListPlans", {R"("guild")"}, 200, "",
     "/plans?subject_type=guild"},
    // A token without a cached user: the profile names the user.
    {"restart, profile found", Start::kTokenOnly, "BillingGetMyWalletTransactions", {}, 200, "",
     "/wallets/user/9/transactions", "", 200},
    {"restart, profile refused", Start::kTokenOnly, "BillingCancelMySubscription", {R"("k")"}, 401, kSignedOutText,
     nullptr, "", 401},
    {"restart, reviewed lifecycle", Start::kTokenOnly, "BillingSubscriptionLifecycleReviewed",
     {R"("resume")", R"(" s-1 ")", R"("2024-01-01T00:00:00Z")", R"("k")"}, 200, "", "/subjects/user/9/resume",
     R"({"expected_subscription_id":" s-1 ","expected_updated_at":"2024-01-01T00:00:00Z"})", 200},
    // The action is checked as given, before the user is looked for.
    {"lifecycle action in another case", Start::kTokenOnly, "BillingSubscriptionLifecycleReviewed",
     {R"("Cancel")", R"("s")", R"("t")", R"("k")"}, 400, "unsupported lifecycle action", nullptr},
    {"lifecycle action padded", Start::kSignedIn, "BillingSubscriptionLifecycleReviewed",
     {R"(" cancel")", R"("s")", R"("t")", R"("k")"}, 400, "unsupported lifecycle action", nullptr},
    {"lifecycle cancel", Start::kSignedIn, "BillingSubscriptionLifecycleReviewed",
     {R"("cancel")", R"("s")", R"("t")", R"("k")"}, 200, "", "/subjects/user/7/cancel",
     R"({"expected_subscription_id":"s","expected_updated_at":"t"})"},
    // The retired hosted checkouts answer 410 whatever the state.
    {"retired subscription checkout", Start::kSignedOut, "BillingCreateSubscriptionCheckout",
     {R"("pro")", R"("month")", R"("x")"}, 410, kRetired, nullptr},
    {"retired top-up", Start::kSignedIn, "BillingCreateWalletTopUp", {"500", R"("x")"}, 410, kRetired, nullptr},
    // Discount redemption takes a UUID in any accepted form, sent canonical.
    {"UUID in braces", Start::kSignedIn, "BillingRedeemSubscriptionDiscount",
     {R"(" {0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D} ")", R"(" SPRING ")", R"("k")"}, 200, "",
     "/discounts/subscriptions/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/redeem", R"({"promotion_code":"SPRING"})"},
    {"nil UUID", Start::kSignedIn, "BillingRedeemSubscriptionDiscount",
     {R"("00000000-0000-0000-0000-000000000000")", R"("P")", R"("k")"}, 400, "invalid subscription ID", nullptr},
    {"no UUID", Start::kSignedIn, "BillingRedeemSubscriptionDiscount", {R"("../x")", R"("P")", R"("k")"}, 400,
     "invalid subscription ID", nullptr},
    // Operation lookups: by ID, else by request key, also an empty one.
    {"operation by empty request key", Start::kSignedIn, "BillingReadCustomerOperation", {R"("")", R"("")"}, 200, "",
     "/billing/operations/by-request?request_key="},
    {"operation by request key", Start::kSignedIn, "BillingReadCustomerOperation", {R"("")", R"(" a b&c")"}, 200, "",
     "/billing/operations/by-request?request_key=+a+b%26c"},
    {"operation by ID", Start::kSignedIn, "BillingReadCustomerOperation", {R"("op/1")", R"("x")"}, 200, "",
     "/billing/operations/op%2F1"},
    {"operation ID ..", Start::kSignedIn, "BillingReadCustomerOperation", {R"("..")", R"("")"}, 400,
     "path segment \"..\" not allowed", nullptr},
    // Statement pages and the gift list.
    {"statement, unknown filter dropped", Start::kSignedIn, "BillingListMyPayments",
     {"0", R"("")", R"({"status":"paid","page":"2"})"}, 200, "", "/payments/me?status=paid"},
    {"statement, the limit wins over the filter", Start::kSignedIn, "BillingListMyPayments",
     {"10", R"(" c1 ")", R"({"limit":"25","cursor":"old","since":" 2024 "})"}, 200, "",
     "/payments/me?cursor=c1&limit=10&since=2024"},
    {"statement, a limit filter without a limit", Start::kSignedIn, "BillingListMyPayments",
     {"0", R"("")", R"({"limit":"25","cursor":"old"})"}, 200, "", "/payments/me?limit=25"},
    {"Tro statement keys", Start::kSignedIn, "BillingListMyTroEntries",
     {"0", R"("")", R"({"direction":"in","purpose":"x","entry_type":"fee"})"}, 200, "",
     "/payments/me/tro?direction=in&entry_type=fee"},
    {"gifts without parameters", Start::kSignedIn, "BillingListMyGifts", {R"(" ")", R"("")", "-1", R"("")"}, 200, "",
     "/gifts/me"},
    {"gifts with every parameter", Start::kSignedIn, "BillingListMyGifts",
     {R"(" sent ")", R"("open")", "5", R"(" c ")"}, 200, "", "/gifts/me?cursor=c&direction=sent&limit=5&status=open"},
    // Hostile IDs in a fixed segment, an optional prefix and an optional
    // last segment.
    {"fixed segment empty", Start::kSignedIn, "BillingDeletePaymentMethod", {R"("  ")", R"("k")"}, 400,
     "empty path segment", nullptr},
    {"fixed segment .", Start::kSignedIn, "BillingDeletePaymentMethod", {R"(".")", R"("k")"}, 400,
     "path segment \".\" not allowed", nullptr},
    {"fixed segment ..", Start::kSignedIn, "BillingCancelAddon", {R"("..")", R"("k")"}, 400,
     "path segment \"..\" not allowed", nullptr},
    {"fixed segment a/b", Start::kSignedIn, "BillingDeletePaymentMethod", {R"("a/b")", R"("k")"}, 200, "",
     "/payment-methods/a%2Fb"},
    {"prefix ..", Start::kSignedIn, "BillingCardCheckoutConfiguration", {R"("..")", R"("")"}, 400,
     "path segment \"..\" not allowed", nullptr},
    {"prefix .", Start::kSignedIn, "BillingCreatePaymentHandoff", {R"(".")", R"("pc")"}, 400,
     "path segment \".\" not allowed", nullptr},
    {"prefix a/b", Start::kSignedIn, "BillingCardCheckoutConfiguration", {R"("a/b")", R"("")"}, 200, "",
     "/guilds/a%2Fb/billing/payment-methods/checkout-config"},
    {"last segment ..", Start::kSignedIn, "BillingPaymentConfirmation", {R"("")", R"("..")"}, 400,
     "path segment \"..\" not allowed", nullptr},
    {"last segment .", Start::kSignedIn, "BillingPaymentConfirmation", {R"("g")", R"(".")"}, 400,
     "path segment \".\" not allowed", nullptr},
    {"last segment a/b", Start::kSignedIn, "BillingPaymentConfirmation", {R"("")", R"("a/b")"}, 200, "",
     "/payment-confirmations/a%2Fb"},
    {"a line break in the key", Start::kSignedIn, "BillingRedeemSubscriptionDiscount",
     {R"("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d")", R"("")", R"("k\r\nX-A: 1")"}, 400, "invalid idempotency key",
     nullptr},
};

TEST(CustomerBilling, RulesAndLocalRefusals) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    BillingFlows f;
    if (c.start == Start::kSignedOut) f.signOut();
    if (c.start == Start::kTokenOnly) f.signIn(0);
    if (c.profileStatus != 0) {
      f.server.enqueue(jsonAnswer(c.profileStatus, c.profileStatus == 200 ? R"({"id":"9"})" : R"({"error":"x"})"));
    }
    std::optional<ScriptedResponse> answer;
    if (c.target != nullptr) answer = jsonAnswer(200, "{}");
    auto x = f.exchange(c.op, c.args, answer);
    json::Value env = f.envelopeOf(x);
    EXPECT_EQ(statusOf(env), c.status);
    EXPECT_EQ(member(env, "error"), c.error);
    // A refusal carries no response.
    if (c.target == nullptr) {
      EXPECT_EQ(member(env, "response"), "<absent>");
    }
    if (x.request) {
      EXPECT_EQ(x.request->target, std::string(BillingFlows::kPrefix) + c.target);
      EXPECT_EQ(x.request->body, c.body);
    }
    EXPECT_EQ(f.requestsTo("/v1/profile/me"), c.profileStatus != 0 ? 1u : 0u);
  }
}

TEST(CustomerBilling, EnvelopeEdges) {
  BillingFlows f;
  struct Edge {
    const char* label;
    ScriptedResponse answer;
    const char* want;  // the envelope as written
  } edges[] = {
      {"members in their default text form: null skipped, an object as a map",
       jsonAnswer(422, R"({"details":null,"detail":{"b":[1,"x"],"a":true},"code":"BAD"})"),
       R"({"code":"BAD","error":"map[a:true b:[1 x]]","response":{"code":"BAD","detail":{"a":true,"b":[1,"x"]},"details":null},"status_code":422})"},
      {"an empty list is a message", jsonAnswer(409, R"({"details":[],"error":"later"})"),
       R"({"error":"[]","response":{"details":[],"error":"later"},"status_code":409})"},
      {"no member qualifies: the status line", jsonAnswer(404, R"({"details":" ","message":null})"),
       R"({"error":"404 Not Found","response":{"details":" ","message":null},"status_code":404})"},
      {"account IDs in the reply in their wire form", jsonAnswer(200, R"({"user_id":5,"n":0})"),
       R"({"error":"","response":{"n":0,"user_id":"5"},"status_code":200})"},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.label);
    auto x = f.exchange("BillingGetMe", {}, e.answer);
    EXPECT_EQ(written(f.envelopeOf(x)), e.want);
  }

  // Twins of one account ID that disagree: the envelope cannot be written,
  // so the call fails.
  auto twins = f.exchange("BillingGetMe", {}, jsonAnswer(200, R"({"user_id":12,"user_id_str":"13"})"));
  EXPECT_FALSE(twins.result.ok);

  // A JSON reply one byte over 4 MiB is cut and arrives as its text.
  const std::size_t limit = 4194304;
  std::string big = "\"" + std::string(limit, 'a') + "\"";
  auto cut = f.exchange("BillingGetMe", {}, jsonAnswer(200, big));
  json::Value env = f.envelopeOf(cut);
  EXPECT_EQ(statusOf(env), 200);
  const json::Value* response = env.get("response");
  ASSERT_NE(response, nullptr);
  ASSERT_TRUE(response->as_string());
  EXPECT_EQ(response->as_string()->size(), limit);
  EXPECT_EQ(response->as_string()->substr(0, 2), "\"a");
}

TEST(CustomerBilling, PaymentMethodsAsText) {
  struct Want {
    const char* label;
    bool signedIn;
    std::optional<ScriptedResponse> answer;
    bool ok;
    const char* value;  // the text, or the call's error
  } cases[] = {
      // The reply's own JSON: account IDs are not rewritten here.
      {"a list", true, jsonAnswer(200, R"([{"id":"pm_1","user_id":5}])"), true, R"([{"id":"pm_1","user_id":5}])"},
      {"no body", true, jsonAnswer(200, ""), true, "null"},
      {"refused by the service", true, jsonAnswer(500, R"({"error":"store down"})"), false, "store down"},
      {"signed out", false, std::nullopt, false, kSignedOutText},
  };
  for (const Want& c : cases) {
    SCOPED_TRACE(c.label);
    BillingFlows f;
    if (!c.signedIn) f.signOut();
    auto x = f.exchange("GetPaymentMethods", {}, c.answer);
    EXPECT_EQ(x.result.ok, c.ok);
    // A text result arrives as a JSON string.
    EXPECT_EQ(x.result.value, c.ok ? arg(c.value) : std::string(c.value));
    if (x.request) {
      EXPECT_EQ(x.request->target, std::string(BillingFlows::kPrefix) + "/payment-methods");
    }
  }
}

// A GET the configured subscription service refuses with 401 is sent again
// once with the refreshed token; a POST is not.
TEST(CustomerBilling, RefusedGetIsReplayedOnceWithTheNewToken) {
  BillingFlows f;
  const std::string stale = f.token("u7", std::chrono::hours(1));
  const std::string fresh = f.token("u7-fresh", std::chrono::hours(2));
  ASSERT_FALSE(f.app->session().setAuthenticatedSession(stale, f.token("refresh", std::chrono::hours(24))).err);
  SessionTestAccess::setUserID(f.app->session(), 7);
  f.server.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/v1/auth/refresh") return jsonAnswer(200, written(json::Value::record({{"access_token", fresh}})));
    return jsonAnswer(404, "{}");
  });
  f.subscription.set_handler([&](const RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer " + fresh) return jsonAnswer(200, R"({"wallet":1})");
    return jsonAnswer(401, R"({"error":"expired"})");
  });

  json::Value got = f.call("BillingGetMyWallet", {});
  EXPECT_EQ(written(got), R"({"error":"","response":{"wallet":1},"status_code":200})");
  auto sent = f.subscription.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + stale);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(f.requestsTo("/v1/auth/refresh"), 1u);

  // The session now holds the fresh token: a refused POST is answered as
  // refused, not sent again.
  f.subscription.set_handler([](const RecordedRequest&) { return jsonAnswer(401, R"({"error":"no"})"); });
  json::Value post = f.call("BillingProvision", {});
  EXPECT_EQ(statusOf(post), 401);
  EXPECT_EQ(member(post, "error"), "no");
  EXPECT_EQ(f.subscription.request_count(), 3u);
}

}  // namespace
}  // namespace tv::app::testsupport
