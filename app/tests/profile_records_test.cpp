// How profile replies are read and written back to the page: a connected
// account's "user_id" in every form the service sends it, and the records'
// strict kinds.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/profile_fixture.h"

namespace tv::app {
namespace {

using namespace testsupport;

// One connected account holding `members`, as the service sends it.
std::string account(std::string_view members) { return "[{\"id\":7" + std::string(members) + "}]"; }

// The written list of that account with `userID` and otherwise empty texts.
std::string written(std::string_view userID) {
  // The expected page output for one account: "user_id" is always written as decimal text, so
  // written("42") yields [{"id":7,"user_id":"42","provider":"",...}], with every text member that
  // was absent coming back as "".
  return R"([{"id":7,"user_id":")" + std::string(userID) +
         R"(","provider":"","uid":"","email":"","created_at":"","updated_at":""}])";
}

// Each case is one GetProfileOAuthAccounts reply. Number, text and "user_id_str" forms all come
// back as the same text. Missing, zero and null give "0". Values past 2^63-1, such as
// 9223372036854775808, fail, whether sent as a number or as text, as do signs, fractions,
// exponents, leading zeros and booleans.
TEST(ProfileRecords, AConnectedAccountsUserIDInEveryForm) {
  const struct {
    const char* name;
    const char* members;
    // A non-null userID is the text expected in the written record, and `error` stays empty.
    const char* userID;  // nullptr: the reply fails with `error`
    const char* error;
  } cases[] = {
      {"number", R"(,"user_id":42)", "42", ""},
      {"text", R"(,"user_id":"42")", "42", ""},
      {"twin alone", R"(,"user_id_str":"42")", "42", ""},
      {"both agreeing", R"(,"user_id":42,"user_id_str":"42")", "42", ""},
      {"text beside its twin", R"(,"user_id":"42","user_id_str":"42")", "42", ""},
      {"largest ID", R"(,"user_id":9223372036854775807)", "9223372036854775807", ""},
      {"neither", "", "0", ""},
      {"zero", R"(,"user_id":0)", "0", ""},
      {"null", R"(,"user_id":null)", "0", ""},
      {"zero text", R"(,"user_id":"0")", "0", ""},
      {"conflict", R"(,"user_id":42,"user_id_str":"43")", nullptr, "conflicting user ID representations"},
      {"zero beside a twin", R"(,"user_id":0,"user_id_str":"42")", nullptr, "invalid user ID"},
      {"2^63", R"(,"user_id":9223372036854775808)", nullptr, "invalid user ID"},
      {"2^63 as text", R"(,"user_id":"9223372036854775808")", nullptr, "invalid user ID"},
      {"negative", R"(,"user_id":-42)", nullptr, "invalid user ID"},
      {"fraction", R"(,"user_id":42.0)", nullptr, "invalid user ID"},
      {"exponent", R"(,"user_id":4.2e1)", nullptr, "invalid user ID"},
      {"empty text", R"(,"user_id":"")", nullptr, "invalid user ID"},
      {"leading zero", R"(,"user_id":"042")", nullptr, "invalid user ID"},
      {"boolean", R"(,"user_id":true)", nullptr, "invalid user ID"},
      {"twin as a number", R"(,"user_id_str":42)", nullptr, "invalid user ID"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    // Names the failing case in gtest's output, since one loop runs every row.
    SCOPED_TRACE(c.name);
    // The members are spliced after "id":7, so "" sends [{"id":7}] and the call takes no
    // arguments.
    auto out = f.exchange("GetProfileOAuthAccounts", {}, jsonAnswer(200, account(c.members)));
    if (c.userID != nullptr) {
      EXPECT_EQ(out.envelope, envelope(200, "", written(c.userID)));
      // A reply that is accepted writes nothing to the log.
      EXPECT_TRUE(out.log.empty());
    } else {
      // One bad element fails the whole list.
      EXPECT_EQ(out.envelope, envelope(200, c.error, "null"));
      // The error is both returned in the envelope and logged exactly once, beside a null result.
      EXPECT_EQ(out.log, std::vector<std::string>{c.error});
    }
  }
}

// A null list stays null and an empty list stays [], while a null element decodes as a record
// whose members all take their empty values: id 0, "user_id" "0" and "" texts.
TEST(ProfileRecords, ListsKeepNullAndEmptyApartAndANullElementIsEmpty) {
  ProfileFlows f;
  EXPECT_EQ(f.exchange("GetProfileOAuthAccounts", {}, jsonAnswer(200, "null")).envelope, envelope(200, "", "null"));
  EXPECT_EQ(f.exchange("GetProfileOAuthAccounts", {}, jsonAnswer(200, "[]")).envelope, envelope(200, "", "[]"));
  EXPECT_EQ(f.exchange("GetProfileOAuthAccounts", {}, jsonAnswer(200, "[null]")).envelope,
            envelope(200, "", R"([{"id":0,"user_id":"0","provider":"","uid":"","email":"","created_at":"","updated_at":""}])"));
}

// Members are matched by JSON kind with no conversion: quoted numbers, numbers for texts, text for
// booleans and 1.5 for a whole-number field each fail the entire reply with the field's name.
TEST(ProfileRecords, MembersOfTheWrongKindFailTheReply) {
  const struct {
    const char* op;
    const char* reply;
    const char* error;
  } cases[] = {
      {"GetProfileOAuthAccounts", R"([{"id":"7"}])", R"(invalid JSON value for field "id")"},
      {"GetProfileOAuthAccounts", R"([{"id":7,"provider":5}])", R"(invalid JSON value for field "provider")"},
      {"GetProfilePhones", R"([{"id":1,"verified":"true"}])", R"(invalid JSON value for field "verified")"},
      {"GetProfileAddresses", R"([{"id":1,"city":3}])", R"(invalid JSON value for field "city")"},
      {"GetProfileRoles", R"([{"id":1,"issue_level_review":1.5}])", R"(invalid JSON value for field "issue_level_review")"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    platform::CallArgs args;
    // GetProfileRoles takes an argument built by arg("u"). Setting it first means the next line,
    // which fills only empty arguments, leaves it alone.
    if (std::string_view(c.op) == "GetProfileRoles") args = {arg("u")};
    // The other record calls besides the OAuth-accounts list take an empty JSON object, while
    // GetProfileOAuthAccounts is sent with no arguments.
    if (std::string_view(c.op) != "GetProfileOAuthAccounts" && args.empty()) args = {"{}"};
    EXPECT_EQ(f.exchange(c.op, args, jsonAnswer(200, c.reply)).envelope, envelope(200, c.error, "null"));
  }
}

}  // namespace
}  // namespace tv::app
