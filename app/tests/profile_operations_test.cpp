// The profile operations as the page calls them, against a loopback account
// service: every row's request and success, the one accepted status, the
// query map, strict decoding and the text path segments.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/profile_fixture.h"

namespace tv::app {
namespace {

using namespace testsupport;

// The service sends user_id as a number; the written form below gives it as text.
constexpr const char* kConnected =
    R"([{"id":7,"user_id":42,"provider":"google","uid":"g-1","email":"a@x.test","created_at":"t1","updated_at":"t2"}])";
constexpr const char* kConnectedWritten =
    R"([{"id":7,"user_id":"42","provider":"google","uid":"g-1","email":"a@x.test","created_at":"t1","updated_at":"t2"}])";
// The unknown x key is not part of the written record.
constexpr const char* kEmails =
    R"([{"id":1,"email":"a@x.test","tromvale_email":true,"primary":true,"verified":false,"created_at":"t","x":[1]}])";
constexpr const char* kEmailsWritten =
    R"([{"id":1,"email":"a@x.test","tromvale_email":true,"primary":true,"verified":false,"created_at":"t"}])";
// A partial address. Its written form fills every other text with "", drops city_id (which the
// written record lacks) and keeps primary.
constexpr const char* kAddress =
    R"({"id":4,"name":"Home","city":"Oslo","state":"Viken","city_id":3,"primary":true})";
constexpr const char* kAddressWritten =
    R"({"id":4,"name":"Home","address":"","address_label":"","building":"","city":"Oslo","state":"Viken",)"
    R"("map":"","additional_directions":"","primary":true,"created_at":"","updated_at":""})";
// The address record at zero, which the single-address operations answer on any failure.
constexpr const char* kNoAddress =
    R"({"id":0,"name":"","address":"","address_label":"","building":"","city":"","state":"","map":"",)"
    R"("additional_directions":"","primary":false,"created_at":"","updated_at":""})";
// Every permission of the role written out, the unsent ones as false, with issue_level_review kept
// at the sent 3.
constexpr const char* kRolesWritten =
    R"([{"id":1,"name":"Admin","description":"","role_code":"adm","created_at":"","updated_at":"","add_role":false,)"
    R"("add_admin_role":false,"add_user_role":false,"remove_user_role":false,"assign_tasks":false,"ban_user":true,)"
    R"("edit_user_details":false,"issue_level_review":3,"remove_issue":false,"reply_to_issues":false,)"
    R"("see_the_issues":false}])";

// One operation's whole contract: what it sends, the one status it accepts, and what it answers
// both then and for a different 2xx.
struct Row {
  const char* op;
  platform::CallArgs args;
  const char* method;
  const char* target;  // path and query as sent
  const char* body;    // nullptr: none sent
  // The only accepted status; any other, 2xx included, is a failure.
  int success;
  std::string reply;   // the success reply's body
  const char* response;  // as written on success
  int wrong;             // a 2xx that is not the row's
  const char* failure;   // the log line for `wrong`
  const char* empty;     // `response` for `wrong`
};

// Each row runs twice on the same fixture: once with its success status, checking the request and
// headers, and once with its wrong 2xx. Bodyless operations answer true or false, list operations
// the list or null, and record operations the record or its zero form.
TEST(ProfileOperations, EachRowSendsItsRequestAndAcceptsOnlyItsStatus) {
  // The address body sent for both the create and the update rows: keys in alphabetical order,
  // with state_id filled in as 0 though the page never gave it.
  const std::string addressBody =
      R"({"additional_directions":"","address":"Main St 1","address_label":"","building":"B","city_id":3,"map":"",)"
      R"("name":"Home","state_id":0})";
  // Numeric path arguments such as "5", "-3" or "0" go bare into the path, while texts go through
  // arg. VerifyProfilePhone shows that an empty code is still sent.
  const Row rows[] = {
      {"GetProfileOAuthAccounts", {}, "GET", "/v1/profile/oauth", nullptr, 200, kConnected, kConnectedWritten, 201,
       "get oauth accounts failed: status 201", "null"},
      {"LinkProfileOAuth", {arg("google")}, "POST", "/v1/profile/oauth/google", nullptr, 204, "", "true", 200,
       "link oauth provider failed: status 200", "false"},
      {"UnlinkProfileOAuth", {arg("15")}, "DELETE", "/v1/profile/oauth/15", nullptr, 204, "", "true", 200,
       "unlink oauth provider failed: status 200", "false"},
      {"GetProfileEmails", {"{}"}, "GET", "/v1/profile/email", nullptr, 200, kEmails, kEmailsWritten, 204,
       "get profile emails failed: status 204", "null"},
      {"AddProfileEmail", {arg("b@x.test")}, "POST", "/v1/profile/email", R"({"email":"b@x.test"})", 200,
       R"({"signup_token":"st-9"})", R"({"signup_token":"st-9"})", 201, "add profile email failed: status 201",
       R"({"signup_token":""})"},
      {"DeleteProfileEmail", {"5"}, "DELETE", "/v1/profile/email/5", nullptr, 204, "", "true", 200,
       "delete profile email failed: status 200", "false"},
      {"VerifyProfileEmail", {"5", arg("123456")}, "POST", "/v1/profile/email/5", R"({"code":"123456"})", 204, "",
       "true", 200, "verify profile email failed: status 200", "false"},
      {"SetPrimaryProfileEmail", {"5"}, "POST", "/v1/profile/email/5/primary", nullptr, 204, "", "true", 200,
       "set primary email failed: status 200", "false"},
      {"ResendProfileEmailVerification", {"5"}, "POST", "/v1/profile/email/5/resend_verification_email", nullptr,
       204, "", "true", 200, "resend email verification failed: status 200", "false"},
      {"GetProfilePhones", {"{}"}, "GET", "/v1/profile/phone_number", nullptr, 200, "[]", "[]", 201,
       "get profile phones failed: status 201", "null"},
      {"AddProfilePhone", {arg("+47 123")}, "POST", "/v1/profile/phone_number", R"({"phone_number":"+47 123"})", 204,
       "", "true", 200, "add profile phone failed: status 200", "false"},
      {"DeleteProfilePhone", {"-3"}, "DELETE", "/v1/profile/phone_number/-3", nullptr, 204, "", "true", 200,
       "delete profile phone failed: status 200", "false"},
      {"VerifyProfilePhone", {"0", arg("")}, "POST", "/v1/profile/phone_number/0", R"({"code":""})", 204, "", "true",
       200, "verify profile phone failed: status 200", "false"},
      {"SetPrimaryProfilePhone", {"9"}, "POST", "/v1/profile/phone_number/9/primary", nullptr, 204, "", "true", 200,
       "set primary phone failed: status 200", "false"},
      {"ResendProfilePhoneVerification", {"9"}, "POST", "/v1/profile/phone_number/9/resend_verification_sms",
       nullptr, 204, "", "true", 200, "resend phone verification failed: status 200", "false"},
      {"GetProfileAddresses", {"{}"}, "GET", "/v1/profile/address", nullptr, 200, "null", "null", 204,
       "get profile addresses failed: status 204", "null"},
      {"GetProfileAddress", {"4"}, "GET", "/v1/profile/address/4", nullptr, 200, kAddress, kAddressWritten, 201,
       "get profile address failed: status 201", kNoAddress},
      // The page's keys in any order and case, an unknown one dropped, every
      // key of the record sent in its order.
      {"CreateProfileAddress",
       {R"({"NAME":"Home","building":"B","city_id":3,"address":"Main St 1","extra":true})"}, "POST",
       "/v1/profile/address", addressBody.c_str(), 201, kAddress, kAddressWritten, 200,
       "create profile address failed: status 200", kNoAddress},
      {"UpdateProfileAddress", {"4", R"({"name":"Home","building":"B","city_id":3,"address":"Main St 1"})"}, "PATCH",
       "/v1/profile/address/4", addressBody.c_str(), 200, kAddress, kAddressWritten, 204,
       "update profile address failed: status 204", kNoAddress},
      {"DeleteProfileAddress", {"4"}, "DELETE", "/v1/profile/address/4", nullptr, 204, "", "true", 200,
       "delete profile address failed: status 200", "false"},
      {"SetPrimaryProfileAddress", {"4"}, "POST", "/v1/profile/address/4/primary", nullptr, 204, "", "true", 200,
       "set primary address failed: status 200", "false"},
      {"GetProfileRoles", {arg("u-7")}, "GET", "/v1/profile/u-7/roles", nullptr, 200,
       R"([{"id":1,"name":"Admin","role_code":"adm","ban_user":true,"issue_level_review":3}])", kRolesWritten, 201,
       "get profile roles failed: status 201", "null"},
      {"DeleteProfileImage", {}, "DELETE", "/v1/profile/user_image", nullptr, 204, "", "true", 200,
       "delete profile image failed: status 200", "false"},
  };
  ProfileFlows f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    auto ok = f.exchange(row.op, row.args, jsonAnswer(row.success, row.reply));
    EXPECT_EQ(ok.envelope, envelope(row.success, "", row.response));
    EXPECT_TRUE(ok.log.empty()) << ok.log.front();
    ASSERT_TRUE(ok.request);
    const RecordedRequest& r = *ok.request;
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.target, row.target);
    EXPECT_EQ(r.body, row.body ? row.body : "");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + f.bearer);
    // Every profile request carries identity version 2 and no device identifier.
    EXPECT_EQ(r.header("X-Tromvale-Identity-Version"), "2");
    EXPECT_FALSE(r.header("X-Tromvale-Device-ID").has_value());

    // Another 2xx is a failure reported by its status alone; the body is not read.
    auto wrong = f.exchange(row.op, row.args, jsonAnswer(row.wrong, row.wrong == 204 ? "" : R"({"details":"x"})"));
    EXPECT_EQ(wrong.envelope, envelope(row.wrong, "", row.empty));
    EXPECT_EQ(wrong.log, std::vector<std::string>{row.failure});
  }
}

// A reply that never comes turns the whole answer into null with one log line, whichever row is
// called.
TEST(ProfileOperations, WithNoReplyEveryRowAnswersNullAndLogsOnce) {
  const std::pair<const char*, platform::CallArgs> calls[] = {
      {"GetProfileOAuthAccounts", {}},       {"LinkProfileOAuth", {arg("google")}},
      {"GetProfileEmails", {"{}"}},          {"AddProfileEmail", {arg("b@x.test")}},
      {"VerifyProfileEmail", {"5", arg("1")}}, {"GetProfileAddress", {"4"}},
      {"CreateProfileAddress", {"{}"}},      {"UpdateProfileAddress", {"4", "{}"}},
      {"GetProfileRoles", {arg("u-7")}},     {"DeleteProfileImage", {}},
  };
  ProfileFlows f;
  for (const auto& [op, args] : calls) {
    SCOPED_TRACE(op);
    auto out = f.exchange(op, args, noAnswer());
    EXPECT_EQ(out.envelope, "null");
    ASSERT_EQ(out.log.size(), 1u);
    // The transport's own text: no body and no header value.
    EXPECT_EQ(out.log[0].find("b@x.test"), std::string::npos) << out.log[0];
    EXPECT_EQ(out.log[0].find(f.bearer), std::string::npos) << out.log[0];
  }
}

// With an empty access token the request is still sent; the 401 is logged by its status alone, and
// its details do not become the error.
TEST(ProfileOperations, SignedOutCallsStillGoWithAnEmptyBearer) {
  ProfileFlows f;
  f.signIn("");
  auto out = f.exchange("VerifyProfileEmail", {"5", arg("1")}, jsonAnswer(401, R"({"details":"no session"})"));
  EXPECT_EQ(out.envelope, envelope(401, "", "false"));
  EXPECT_EQ(out.log, std::vector<std::string>{"verify profile email failed: status 401"});
  ASSERT_TRUE(out.request);
  // "Bearer " with nothing after it; HTTP parsers drop the trailing blank.
  EXPECT_EQ(out.request->header("Authorization"), "Bearer");
}

// No argument, null, {} and all-empty values give no query. Otherwise keys are sorted, empty
// values dropped, a space becomes + and reserved characters are percent-encoded. Example:
// {"z":"1","a":"x y","m":""} loses m and becomes ?a=x+y&z=1.
TEST(ProfileOperations, TheQueryMapIsSetInKeyOrderAndOnlyWithValues) {
  const std::pair<platform::CallArgs, const char*> cases[] = {
      {{}, "/v1/profile/email"},
      {{"null"}, "/v1/profile/email"},
      {{"{}"}, "/v1/profile/email"},
      {{R"({"a":"","b":""})"}, "/v1/profile/email"},
      {{R"({"z":"1","a":"x y","m":""})"}, "/v1/profile/email?a=x+y&z=1"},
      {{R"({"q":"a&b=c/d"})"}, "/v1/profile/email?q=a%26b%3Dc%2Fd"},
  };
  ProfileFlows f;
  for (const auto& [args, target] : cases) {
    SCOPED_TRACE(target);
    auto out = f.exchange("GetProfileEmails", args, jsonAnswer(200, "[]"));
    ASSERT_TRUE(out.request);
    EXPECT_EQ(out.request->target, target);
    // The reply is the same in every case, so only the target differs.
    EXPECT_EQ(out.envelope, envelope(200, "", "[]"));
  }
}

// A 200 body must be exactly one JSON value of the expected kind. Trailing blanks pass, but any
// further text or value is refused, an object where a list is due is refused, ids must be integers
// and each field must have its own type. The decoding error becomes both the envelope's error and
// the single log line, while a null address reply decodes to the zero record with no error.
TEST(ProfileOperations, ASuccessReplyMustBeOneValueOfTheRecordsKinds) {
  const struct {
    const char* op;
    platform::CallArgs args;
    const char* reply;
    const char* error;
    const char* response;
  } cases[] = {
      {"GetProfileEmails", {"{}"}, "[] x", "invalid trailing JSON data", "null"},
      {"GetProfileEmails", {"{}"}, "[] []", "invalid trailing JSON data", "null"},
      {"GetProfileEmails", {"{}"}, "[]\n\t ", "", "[]"},
      {"GetProfileEmails", {"{}"}, R"({"id":1})", "JSON value is not a list", "null"},
      {"GetProfileEmails", {"{}"}, R"([{"id":"1"}])", R"(invalid JSON value for field "id")", "null"},
      {"GetProfileEmails", {"{}"}, R"([{"id":1.5}])", R"(invalid JSON value for field "id")", "null"},
      {"GetProfileEmails", {"{}"}, R"([{"id":1,"email":5}])", R"(invalid JSON value for field "email")", "null"},
      {"GetProfileEmails", {"{}"}, R"([7])", "JSON value is not an object", "null"},
      {"GetProfileEmails", {"{}"}, "", "unexpected end of JSON input", "null"},
      {"GetProfileAddress", {"4"}, R"({"id":4,"primary":"yes"})", R"(invalid JSON value for field "primary")",
       kNoAddress},
      {"GetProfileAddress", {"4"}, "null", "", kNoAddress},
      {"AddProfileEmail", {arg("b@x.test")}, R"({"signup_token":7})", R"(invalid JSON value for field "signup_token")",
       R"({"signup_token":""})"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.reply);
    auto out = f.exchange(c.op, c.args, jsonAnswer(200, c.reply));
    EXPECT_EQ(out.envelope, envelope(200, c.error, c.response));
    // An empty expected error means a clean decode with nothing logged.
    if (*c.error == '\0') {
      EXPECT_TRUE(out.log.empty());
    } else {
      EXPECT_EQ(out.log, std::vector<std::string>{c.error});
    }
  }
}

// A text fills one segment with each reserved character percent-encoded, % as %25 and a space as
// %20 rather than the query's +. "..." passes because only exactly "." and ".." are refused.
// Refusals answer 400 without sending and log the bare error, with no operation name in front.
TEST(ProfileOperations, ATextFillsOneSegmentAndDotSegmentsAreRefusedUnsent) {
  ProfileFlows f;
  const std::pair<const char*, const char*> sent[] = {
      {"a/b?c#d", "/v1/profile/oauth/a%2Fb%3Fc%23d"},
      {"50% off", "/v1/profile/oauth/50%25%20off"},
      {"...", "/v1/profile/oauth/..."},
  };
  for (const auto& [text, target] : sent) {
    SCOPED_TRACE(text);
    // A 204 is the link's success, and its bodyless reply answers true.
    auto out = f.exchange("LinkProfileOAuth", {arg(text)}, jsonAnswer(204, ""));
    ASSERT_TRUE(out.request);
    EXPECT_EQ(out.request->target, target);
    EXPECT_EQ(out.envelope, envelope(204, "", "true"));
  }
  const struct {
    const char* op;
    const char* text;
    const char* error;
    const char* response;
  } refused[] = {
      {"UnlinkProfileOAuth", "..", R"(path segment ".." not allowed)", "false"},
      {"UnlinkProfileOAuth", ".", R"(path segment "." not allowed)", "false"},
      {"LinkProfileOAuth", "", "empty path segment", "false"},
      {"GetProfileRoles", "", "empty path segment", "null"},
      {"GetProfileRoles", "..", R"(path segment ".." not allowed)", "null"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.op) + " '" + c.text + "'");
    auto out = f.exchange(c.op, {arg(c.text)}, std::nullopt);
    EXPECT_EQ(out.envelope, envelope(400, c.error, c.response));
    EXPECT_EQ(out.log, std::vector<std::string>{c.error});
  }
}

// A record field of the wrong type, or a body that is not an object, makes the call itself fail
// rather than only its envelope, and nothing reaches the service.
TEST(ProfileOperations, AnAddressOfTheWrongShapeIsRejectedUnsent) {
  ProfileFlows f;
  for (const char* body : {R"({"city_id":"3"})", R"({"name":5})", R"(["Home"])", R"("Home")"}) {
    SCOPED_TRACE(body);
    // raw's ok is false here, unlike the failing statuses above, which come back ok carrying an
    // error envelope.
    EXPECT_FALSE(f.raw("CreateProfileAddress", {body}).ok);
    EXPECT_FALSE(f.raw("UpdateProfileAddress", {"4", body}).ok);
  }
  // The count is zero across all eight refused calls.
  EXPECT_EQ(f.server.request_count(), 0u);
  // null is the empty record: every key sent with its zero value.
  auto out = f.exchange("CreateProfileAddress", {"null"}, jsonAnswer(201, kAddress));
  ASSERT_TRUE(out.request);
  // The zero record's keys go out in alphabetical order, with city_id and state_id as 0.
  EXPECT_EQ(out.request->body,
            R"({"additional_directions":"","address":"","address_label":"","building":"","city_id":0,"map":"",)"
            R"("name":"","state_id":0})");
}

}  // namespace
}  // namespace tv::app
