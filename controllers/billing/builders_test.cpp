// The list and statement paths, the reason member and the source tagging of
// administration results.
#include "controllers/billing/builders.h"

#include <gtest/gtest.h>

#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::billing {
namespace {

TEST(BillingBuilders, ListPaths) {
  struct Case {
    const char* label;
    std::string path;
    const char* want;
  } cases[] = {
      {"only blanks and keys outside the list", adminBillingListPath("/a", {{"status", "  "}, {"evil", "x"}}, {"status"}),
       "/a"},
      {"trimmed, escaped, keys in byte order",
       adminBillingListPath("/a", {{"z", " x y "}, {"b", "&="}, {"m", "~ok"}}, {"z", "b", "m"}), "/a?b=%26%3D&m=~ok&z=x+y"},
      {"statement: limit 0 keeps a limit filter", statementPath("/s", 0, "", {{"limit", "25"}}, {}), "/s?limit=25"},
      {"statement: a limit replaces the filter", statementPath("/s", 10, "", {{"limit", "25"}}, {}), "/s?limit=10"},
      {"statement: an empty cursor drops the filter, a negative limit adds none",
       statementPath("/s", -3, "", {{"cursor", "old"}, {"status", "paid"}}, {"status"}), "/s?status=paid"},
      {"statement: the trimmed cursor argument wins", statementPath("/s", 0, " c2 ", {{"cursor", "old"}}, {}), "/s?cursor=c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.path, c.want);
  }
  // The caller's filters are left as they were.
  Filters mine{{"limit", "25"}, {"cursor", "old"}};
  statementPath("/s", 5, "new", mine, {});
  EXPECT_EQ(mine, (Filters{{"limit", "25"}, {"cursor", "old"}}));
}

TEST(BillingBuilders, PayloadWithReason) {
  json::Value payload = json::Value::object({{"amount", json::Value(5)}, {"reason", json::Value("old")}});
  EXPECT_EQ(json::to_json(billingPayloadWithReason(&payload, "  fraud ")).value_or(""),
            R"({"amount":5,"reason":"fraud"})");
  EXPECT_EQ(json::to_json(payload).value_or(""), R"({"amount":5,"reason":"old"})");
  EXPECT_EQ(json::to_json(billingPayloadWithReason(nullptr, "")).value_or(""), R"({"reason":""})");
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Response r;
    r.StatusCode = c.status;
    r.Error = c.error;
    r.Code = "DENIED\n";
    r.RequestID = "r-1";
    r.ServiceOrigin = "before";
    text::LogCapture log;
    setAdministrationResponseSource(r, "subscription", c.base);
    EXPECT_EQ(r.Source, "subscription");
    EXPECT_EQ(r.ServiceOrigin, c.origin);
    std::vector<std::string> want;
    if (*c.line != '\0') want.push_back(c.line);
    EXPECT_EQ(log.lines(), want);
  }
}

}  // namespace
}  // namespace tv::billing
