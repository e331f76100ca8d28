// A guild's billing called by name: the router's refusals in their order,
// the accepted UUID forms, the read filters in the query beside the
// "before" cursor, the bodies by method and the idempotency key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/billing/tests/billing_fixture.h"
#include "internal/text/text.h"

namespace tv::app::testsupport {
namespace {

constexpr const char* kGuild = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kRes = "11111111-2222-3333-4444-555555555555";

struct Case {
  const char* label;
  const char* guild;
  const char* op;
  const char* resource;
  const char* request;  // the request object as the page passes it
  const char* key;
  const char* error;    // the local refusal; nullptr: sent
  const char* method = "";
  const char* target = "";  // below the service's path
  const char* body = "";    // "" for none
};

const Case kCases[] = {
    // Refusals, in the order they are checked.
    {"required resource before a bad guild", "nope", "payment_invoice", "", "null", "", "resource ID is required"},
    {"unknown name with a bad guild", "nope", "refund_all", "", "null", "", "invalid guild ID"},
    {"unknown name with a good guild", kGuild, "refund_all", "", "null", "", "unsupported guild billing operation"},
    {"names compare exactly", kGuild, "Payments", "", "null", "", "unsupported guild billing operation"},
    {"guild operation with an empty guild", "", "seats", "", "null", "", "invalid guild ID"},
    {"guild ID padded", " 0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", "seats", "", "null", "", "invalid guild ID"},
    {"guild ID ..", "..", "overview", "", "null", "", "invalid guild ID"},
    {"unused resource must still be a UUID", kGuild, "seats", "x", "null", "", "invalid resource ID"},
    {"resource ..", "", "switch", "..", "null", "", "invalid resource ID"},
    {"cursor not a UUID", kGuild, "requests", "abc", R"({"status":"open"})", "", "invalid resource ID"},
    {"bad resource before an unknown name", kGuild, "refund_all", "x", "null", "", "invalid resource ID"},
    // Operations without a guild ignore the guild ID.
    {"my seats without a guild", "", "my_seats", "", "null", "", nullptr, "GET", "/guild-seats/me"},
    {"admin request list without a cursor", "junk", "admin_requests", "", R"({"status":""})", "", nullptr, "GET",
     "/admin/v1/guild-subscription-requests"},
    // The accepted UUID forms travel as given, escaped.
    {"guild in braces, upper case", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}", "overview", "", "null", "", nullptr,
     "GET", "/guilds/%7B0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D%7D/billing/overview"},
    {"guild as a URN", "urn:uuid:0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", "addons", "", "null", "", nullptr, "GET",
     "/subjects/workspace/urn:uuid:0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/addons"},
    {"resource without hyphens", kGuild, "payment_detail", "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", "null", "", nullptr,
     "GET", "/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/billing/payments/0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d"},
    {"administration guild path", kGuild, "admin_individual_plans", "", "null", "", nullptr, "GET",
     "/admin/v1/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/individual-plans"},
    // The "before" cursor and the filters, keys in order; GET sends no body.
    {"before beside status", kGuild, "requests", kRes, R"({"status":"open","cursor":"c"})", "", nullptr, "GET",
     "/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/billing/requests?before=11111111-2222-3333-4444-555555555555&status=open"},
    {"payments: limit as a number, empty and unknown keys dropped", kGuild, "payments", "",
     R"({"limit":50,"cursor":"","page":"2","status":" paid "})", "", nullptr, "GET",
     "/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/billing/payments?limit=50&status=+paid+"},
    {"operation lookup by request key", kGuild, "operation_status", "", R"({"request_key":"k 1","status":"x"})", "",
     nullptr, "GET", "/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/billing/operations/by-request?request_key=k+1"},
    // Bodies: the object as given for every method but GET, null as null.
    {"DELETE with a null object", kGuild, "detach_method", kRes, "null", "k-1", nullptr, "DELETE",
     "/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/billing/payment-methods/11111111-2222-3333-4444-555555555555",
     "null"},
    {"POST with filters keeps them out of its query", kGuild, "contribute", "", R"({"status":"s","amount":5})", "k-2",
     nullptr, "POST", "/guilds/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/billing/contributions",
     R"({"amount":5,"status":"s"})"},
    {"PATCH on a workspace add-on", kGuild, "addon_renewal", kRes, R"({"auto_renew":false})", "", nullptr, "PATCH",
     "/subjects/workspace/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/addons/11111111-2222-3333-4444-555555555555/auto-renew",
     R"({"auto_renew":false})"},
    {"switch confirmation", "", "confirm_switch", kRes, "{}", "  ", nullptr, "POST",
     "/guild-plan-switches/11111111-2222-3333-4444-555555555555/confirm", "{}"},
};

TEST(GuildBilling, RoutesAndRefusals) {
  BillingFlows f;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const platform::CallArgs args{arg(c.guild), arg(c.op), arg(c.resource), c.request, arg(c.key)};
    if (c.error != nullptr) {
      json::Value env = f.envelopeOf(f.exchange("BillingGuildRequest", args, std::nullopt));
      EXPECT_EQ(written(env), R"({"error":")" + std::string(c.error) + R"(","status_code":400})");
      continue;
    }
    // The key goes out trimmed, none when blank.
    const std::string key(text::trim(c.key));
    std::optional<RecordedRequest> r =
        f.expectSent({"BillingGuildRequest", args, c.method, c.target, c.body, key.c_str()});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Authorization"), "Bearer " + f.bearer);
  }
}

// Routing comes first; a routed call while signed out is the service's 401.
TEST(GuildBilling, SignedOut) {
  BillingFlows f;
  f.signOut();
  auto refused = f.exchange("BillingGuildRequest", {arg(""), arg("seats"), arg(""), "null", arg("")}, std::nullopt);
  EXPECT_EQ(member(f.envelopeOf(refused), "error"), "invalid guild ID");
  auto out = f.exchange("BillingGuildRequest", {arg(""), arg("my_seats"), arg(""), "null", arg("")}, std::nullopt);
  json::Value env = f.envelopeOf(out);
  EXPECT_EQ(statusOf(env), 401);
  EXPECT_EQ(member(env, "error"), "authentication required");
}

}  // namespace
}  // namespace tv::app::testsupport
