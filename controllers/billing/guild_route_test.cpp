// The read filters a guild billing operation takes from its request object,
// and the row and path of one of the user's own transactions.
#include "controllers/billing/guild_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/json/parse.h"

namespace tv::billing {
namespace {

// Each case compares the whole map, so any extra key in the result fails that case.
TEST(GuildBillingReadQuery, TakesTextsAndALimitNumber) {
  struct Case {
    const char* label;
    const char* operation;
    const char* request;
    rows::QueryValues want;
  } cases[] = {
      {"texts unchanged, empty ones and other keys skipped", "payments",
       R"({"status":" paid ","cursor":"","page":"2","action":null})", {{"status", " paid "}}},
      {"a limit of 50", "payments", R"({"limit":50})", {{"limit", "50"}}},
      {"a million in exponent form", "tro_entries", R"({"limit":1000000})", {{"limit", "1e+06"}}},
      {"one and a half million", "tro_entries", R"({"limit":1.5e6})", {{"limit", "1.5e+06"}}},
      {"a limit as text", "payments", R"({"limit":"25"})", {{"limit", "25"}}},
      {"numbers under other keys skipped", "payments", R"({"since":5,"status":true,"action":["a"]})", {}},
      {"the request list takes only its status", "requests", R"({"status":"open","limit":5})", {{"status", "open"}}},
      {"operations without a filter list", "seats", R"({"status":"open"})", {}},
      {"a request that is no object", "payments", R"([1])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    json::Value request;
    // decode gives a falsy value on success, and ASSERT stops the test at any case whose JSON
    // fails to decode.
    ASSERT_FALSE(json::decode(c.request, request));
    EXPECT_EQ(guildBillingReadQuery(c.operation, &request), c.want);
  }
  // A null request gives an empty query whatever the operation is.
  EXPECT_TRUE(guildBillingReadQuery("payments", nullptr).empty());
}

// The expected URLs show the canonical lowercase hyphenated form replacing the brace and
// hyphenless input forms. The nil UUID is accepted, while a capitalized kind, a leading space and
// ".." are refused.
TEST(TransactionCall, KindsAndUuidForms) {
  struct Case {
    const char* kind;
    const char* id;
    bool invoice;
    const char* want;  // "" when refused
  } cases[] = {
      {"payment", "00000000-0000-0000-0000-000000000000", false,
       "https://b/payments/me/00000000-0000-0000-0000-000000000000"},
      {"tro", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}", false,
       "https://b/payments/me/tro/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
      {"tro", "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", true,
       "https://b/payments/me/tro/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/invoice"},
      {"payment", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", true,
       "https://b/payments/me/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/invoice"},
      {"Payment", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", false, ""},
      {"payment", " 0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", true, ""},
      {"tro", "..", false, ""},
  };
  const Context ctx = Context::background();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.id);
    TransactionCall call = transactionCall(c.kind, c.id, c.invoice);
    // A refused case expects the message "invalid transaction", and an accepted case expects an
    // empty message.
    EXPECT_EQ(call.err.message(), *c.want ? "" : "invalid transaction");
    if (call.err) continue;
    const std::vector<rows::ArgValue> args{call.id};
    rows::Prepared p = rows::prepare(*call.row, rows::RowCall{ctx, nullptr, "https://b", "t", 0, args});
    EXPECT_EQ(p.request.url, c.want);
  }
}

}  // namespace
}  // namespace tv::billing
