// The list and statement queries, the reason member and the source tagging
// of administration results.
#include "controllers/billing/builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/billing/admin_rows.h"
#include "controllers/billing/subscription_codec.h"

#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::billing {
namespace {

// The URL a row makes of its arguments, below "https://b".
std::string target(const rows::OperationRow& row, std::vector<rows::ArgValue> args) {
  // Only prepares the request, so no client is needed and nothing is sent.
  const Context ctx = Context::background();
  rows::RowCall call{ctx, nullptr, "https://b", "t", 7, args};
  rows::Prepared p = rows::prepare(row, call);
  EXPECT_FALSE(p.failed || p.refused) << p.failed.message() << p.refused.message();
  return p.request.url.substr(std::string_view("https://b").size());
}

// The filters the operations assemble, as their rows send them.
TEST(BillingBuilders, ListQueries) {
  // Each path is built when the array is initialized, before any comparison runs, so a preparation
  // failure shows up outside the case's trace.
  struct Case {
    const char* label;
    std::string path;
    const char* want;
  } cases[] = {
      {"only blanks and keys outside the list",
       target(admin::kAppleProduct, {Filters{{"interval", "  "}, {"evil", "x"}}}), "/admin/v1/catalog/apple/product"},
      {"trimmed, escaped, keys in byte order",
       target(admin::kAppleProducts, {Filters{{"product_id", " x y "}, {"cursor", "&="}, {"limit", "~ok"}}}),
       "/admin/v1/catalog/apple/products?cursor=%26%3D&limit=~ok&product_id=x+y"},
      {"statement: limit 0 keeps a limit filter",
       target(customer::kMyPayments, {statementFilters(0, "", {{"limit", "25"}})}), "/payments/me?limit=25"},
      {"statement: a limit replaces the filter",
       target(customer::kMyPayments, {statementFilters(10, "", {{"limit", "25"}})}), "/payments/me?limit=10"},
      {"statement: an empty cursor drops the filter, a negative limit adds none",
       target(customer::kMyPayments, {statementFilters(-3, "", {{"cursor", "old"}, {"status", "paid"}})}),
       "/payments/me?status=paid"},
      {"statement: the trimmed cursor argument wins",
       target(customer::kMyPayments, {statementFilters(0, " c2 ", {{"cursor", "old"}})}), "/payments/me?cursor=c2"},
      {"as given: blanks kept, empty values and other keys left out, \"?\" always",
       target(admin::kReviews, {"approvals", allowedFilters({{"status", " a "}, {"queue", ""}, {"page", "2"}},
                                                             {"status", "queue", "limit"})}),
       "/admin/v1/approvals?status=+a+"},
      {"as given: none", target(admin::kFinancialControlHistory, {allowedFilters({{"q", "x"}}, {"limit"})}),
       "/admin/v1/financial-control/history?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.path, c.want);
  }
  // The caller's filters are left as they were.
  Filters mine{{"limit", "25"}, {"cursor", "old"}};
  // The result is dropped; only the argument is checked, which shows the map is copied before the
  // limit and cursor change.
  statementFilters(5, "new", mine);
  EXPECT_EQ(mine, (Filters{{"limit", "25"}, {"cursor", "old"}}));
}

TEST(BillingBuilders, PayloadWithReason) {
  // The payload already holds a reason, so the copy's reason is replaced by the trimmed text while
  // the original keeps "old".
  json::Value payload = json::Value::object({{"amount", json::Value(5)}, {"reason", json::Value("old")}});
  EXPECT_EQ(json::to_json(billingPayloadWithReason(&payload, "  fraud ")).value_or(""),
            R"({"amount":5,"reason":"fraud"})");
  EXPECT_EQ(json::to_json(payload).value_or(""), R"({"amount":5,"reason":"old"})");
  // With no payload and an empty reason, the member is still written as an empty text.
  EXPECT_EQ(json::to_json(billingPayloadWithReason(nullptr, "")).value_or(""), R"({"reason":""})");
}

// Three cases: an answered 200 is only tagged, while a 403 and an error are both logged with the
// envelope's code and request ID.
TEST(BillingBuilders, AdministrationSource) {
  struct Case {
    const char* label;
    std::int64_t status;
    const char* error;
    const char* base;
    const char* origin;
    const char* line;  // "" when nothing is logged
  } cases[] = {
      {"answered: tagged, not logged", 200, "", "https://user:pw@subs.example:8443/api/", "https://subs.example:8443",
       ""},
      {"refused status is logged", 403, "", "https://auth.example/v1", "https://auth.example",
       R"([administration] source="subscription" origin="https://auth.example" status=403 code="DENIED\n" request_id="r-1")"},
      {"an error is logged, an unparsable URL leaves the origin", 0, "dial failed", "http://[::1", "before",
       R"([administration] source="subscription" origin="before" status=0 code="DENIED\n" request_id="r-1")"},
  };
  // The code carries a newline to show that %q escapes it in the log line. The origin starts as
  // "before" so the unparsable URL case can show it left as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rows::Outcome r;
    r.answered = true;
    r.status = c.status;
    // An error text is logged even with status 0, as in the third case.
    r.error = c.error;
    setEnvelopeText(r, "code", "DENIED\n");
    setEnvelopeText(r, "request_id", "r-1");
    setEnvelopeText(r, "service_origin", "before");
    // Created per case, so each case checks only the lines its own call logged.
    text::LogCapture log;
    setAdministrationResponseSource(r, "subscription", c.base);
    EXPECT_EQ(envelopeText(r, "source"), "subscription");
    // The first case shows that the origin keeps the port but drops the user info and the path.
    EXPECT_EQ(envelopeText(r, "service_origin"), c.origin);
    std::vector<std::string> want;
    if (*c.line != '\0') want.push_back(c.line);
    EXPECT_EQ(log.lines(), want);
  }
}

}  // namespace
}  // namespace tv::billing
