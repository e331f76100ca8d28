// Two-factor settings and signed-in devices as the page calls them, against
// a loopback account service: each row's request, its one accepted status,
// the device headers where they belong, strict decoding, the device list's
// clamped query and preset page, and the device identifier's one segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/profile_fixture.h"
#include "controllers/Auth/device.h"

namespace tv::app {
namespace {

using namespace testsupport;

constexpr const char* kPresetPage =
    R"({"items":[],"page":1,"per_page":50,"total":0,"total_pages":0,"has_next":false})";

struct Row {
  const char* op;
  platform::CallArgs args;
  const char* method;
  const char* target;
  const char* body;  // nullptr: none sent
  bool device;       // the device headers go with it
  int success;
  std::string reply;
  const char* response;  // as written on success
  int wrong;             // a 2xx that is not the row's
  const char* failure;   // the log line for `wrong`
  const char* empty;     // `response` for `wrong`
};

TEST(AccountSecurity, EachRowSendsItsRequestAndAcceptsOnlyItsStatus) {
  const Row rows[] = {
      {"GetTFAMethods", {}, "GET", "/v1/tfa/methods", nullptr, true, 200,
       R"([{"method_type":"email","meta_data":"a***@x.test","extra":1}])",
       R"([{"method_type":"email","meta_data":"a***@x.test"}])", 201, "get tfa methods failed: status 201", "null"},
      {"EnableTFA", {arg("email"), arg("pw 1")}, "POST", "/v1/tfa/enable", R"({"method":"email","password":"pw 1"})",
       false, 201, R"({"method":"email","method_sent_to":"a***@x.test"})",
       R"({"method":"email","method_sent_to":"a***@x.test"})", 200, "enable tfa failed: status 200",
       R"({"method":"","method_sent_to":""})"},
      {"DisableTFA", {arg("pw")}, "POST", "/v1/tfa/disable", R"({"password":"pw"})", false, 204, "", "true", 200,
       "disable tfa failed: status 200", "false"},
      {"VerifyTFAEmail", {arg("123456")}, "POST", "/v1/tfa/verify_email/", R"({"code":"123456"})", false, 204, "",
       "true", 200, "verify tfa email failed: status 200", "false"},
      {"GetAuthDevices", {"2", "50"}, "GET", "/v1/auth/devices?page=2&limit=50", nullptr, true, 200,
       R"({"items":[{"id":9,"device_public_id":"d-9","current":true,"last_seen_at":"2026-12-01T10:00:00Z"}],)"
       R"("page":2,"per_page":50,"total":51,"total_pages":2,"has_next":false})",
       R"({"items":[{"id":9,"device_public_id":"d-9","device_name":"","device_type":"","browser":"","os":"",)"
       R"("platform":"","app_name":"","app_version":"","ip_address":"","last_ip_address":"","country_code":"",)"
       R"("country_name":"","region_name":"","city_name":"","timezone":"","location_source":"",)"
       R"("location_label":"","user_agent":"","saved":false,"current":true,"active":false,)"
       R"("first_seen_at":"","last_seen_at":"2026-12-01T10:00:00Z","trusted_at":"","expires_at":"",)"
       R"("revoked_at":"","last_tfa_at":"","last_login_at":"","location_updated_at":""}],)"
       R"("page":2,"per_page":50,"total":51,"total_pages":2,"has_next":false})",
       204, "get auth devices failed: status 204", kPresetPage},
      {"RemoveAuthDevice", {arg("d-9")}, "DELETE", "/v1/auth/devices/d-9", nullptr, true, 204, "", "true", 200,
       "remove auth device failed: status 200", "false"},
      {"LogoutOtherAuthDevices", {}, "POST", "/v1/auth/devices/logout-others", nullptr, true, 200,
       R"({"revoked_devices":3})", R"({"revoked_devices":3})", 204, "logout other auth devices failed: status 204",
       R"({"revoked_devices":0})"},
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
    if (row.device) {
      EXPECT_EQ(r.header("X-Tromvale-Device-ID"), auth::deviceID(auth::deviceName()));
      EXPECT_EQ(r.header("X-Tromvale-Client-Type"), "desktop");
    } else {
      EXPECT_FALSE(r.header("X-Tromvale-Device-ID").has_value());
      EXPECT_FALSE(r.header("X-Tromvale-Client-Type").has_value());
    }

    // Another 2xx is a failure known by its status alone; the body is not read.
    auto wrong = f.exchange(row.op, row.args, jsonAnswer(row.wrong, row.wrong == 204 ? "" : R"({"details":"x"})"));
    EXPECT_EQ(wrong.envelope, envelope(row.wrong, "", row.empty));
    EXPECT_EQ(wrong.log, std::vector<std::string>{row.failure});
  }
}

TEST(AccountSecurity, ASuccessReplyIsDecodedStrictly) {
  const struct {
    const char* op;
    const char* reply;
    const char* error;
    const char* response;
  } cases[] = {
      // A null list stays null; a list must be a list of the record's kinds.
      {"GetTFAMethods", "null", "", "null"},
      {"GetTFAMethods", R"({"x":1})", "JSON value is not a list", "null"},
      {"GetTFAMethods", R"([{"method_type":"email","meta_data":{"to":"a"}}])",
       R"(invalid JSON value for field "meta_data")", "null"},
      {"GetTFAMethods", "[] []", "invalid trailing JSON data", "null"},
      {"EnableTFA", "", "unexpected end of JSON input", R"({"method":"","method_sent_to":""})"},
      {"LogoutOtherAuthDevices", R"({"revoked_devices":"3"})", R"(invalid JSON value for field "revoked_devices")",
       R"({"revoked_devices":0})"},
      // The device list over its preset page: what the reply leaves out keeps
      // the preset, an `items` of null is null.
      {"GetAuthDevices", R"({"items":[],"page":2})", "",
       R"({"items":[],"page":2,"per_page":50,"total":0,"total_pages":0,"has_next":false})"},
      {"GetAuthDevices", R"({"items":null,"total":0})", "",
       R"({"items":null,"page":1,"per_page":50,"total":0,"total_pages":0,"has_next":false})"},
      {"GetAuthDevices", "null", "", kPresetPage},
      {"GetAuthDevices", R"({"items":{}})", R"(invalid JSON value for field "items")", kPresetPage},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.reply);
    const int status = std::string(c.op) == "EnableTFA" ? 201 : 200;
    platform::CallArgs args;
    if (std::string(c.op) == "EnableTFA") args = {arg("email"), arg("pw")};
    if (std::string(c.op) == "GetAuthDevices") args = {"1", "50"};
    auto out = f.exchange(c.op, args, jsonAnswer(status, c.reply));
    EXPECT_EQ(out.envelope, envelope(status, c.error, c.response));
    if (*c.error) {
      EXPECT_EQ(out.log, std::vector<std::string>{c.error});
    }
  }
}

TEST(AccountSecurity, TheDeviceListAsksForAClampedPage) {
  const struct {
    const char* page;
    const char* limit;
    const char* target;
  } cases[] = {
      {"0", "0", "/v1/auth/devices?page=1&limit=50"},   {"3", "51", "/v1/auth/devices?page=3&limit=50"},
      {"2", "50", "/v1/auth/devices?page=2&limit=50"},  {"-4", "-1", "/v1/auth/devices?page=1&limit=50"},
      {"1", "1", "/v1/auth/devices?page=1&limit=1"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto out = f.exchange("GetAuthDevices", {c.page, c.limit}, jsonAnswer(500, R"({"details":"down"})"));
    ASSERT_TRUE(out.request);
    EXPECT_EQ(out.request->target, c.target);
    // A refused list still answers the preset page.
    EXPECT_EQ(out.envelope, envelope(500, "", kPresetPage));
  }
}

TEST(AccountSecurity, ADeviceIdentifierFillsOneSegmentAndDotsAreRefused) {
  ProfileFlows f;
  auto out = f.exchange("RemoveAuthDevice", {arg("a/b?c#d %")}, jsonAnswer(204, ""));
  ASSERT_TRUE(out.request);
  EXPECT_EQ(out.request->target, "/v1/auth/devices/a%2Fb%3Fc%23d%20%25");
  EXPECT_EQ(out.envelope, envelope(204, "", "true"));

  // These would name the collection or its parent: nothing is sent.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    auto refused = f.exchange("RemoveAuthDevice", {arg(id)}, std::nullopt);
    json::Value env = json::Value();
    ASSERT_FALSE(json::decode(refused.envelope, env));
    EXPECT_EQ(statusOf(env), 400);
    EXPECT_NE(member(env, "error"), "");
    EXPECT_EQ(member(env, "response"), "false");
    EXPECT_EQ(refused.log, std::vector<std::string>{member(env, "error")});
  }
}

TEST(AccountSecurity, SignedOutCallsGoWithAnEmptyBearerAndNoReplyIsNull) {
  ProfileFlows f;
  f.signIn("");
  auto out = f.exchange("VerifyTFAEmail", {arg("1")}, jsonAnswer(401, R"({"details":"no session"})"));
  EXPECT_EQ(out.envelope, envelope(401, "", "false"));
  EXPECT_EQ(out.log, std::vector<std::string>{"verify tfa email failed: status 401"});
  ASSERT_TRUE(out.request);
  // "Bearer " with nothing after it; HTTP parsers drop the trailing blank.
  EXPECT_EQ(out.request->header("Authorization"), "Bearer");

  // A fresh connection for each: a GET whose reused connection drops is sent
  // again by the transport, which is not what is tested here.
  ProfileFlows g;
  const std::pair<const char*, platform::CallArgs> calls[] = {
      {"GetTFAMethods", {}},
      {"EnableTFA", {arg("email"), arg("pw")}},
      {"GetAuthDevices", {"1", "10"}},
      {"LogoutOtherAuthDevices", {}},
  };
  for (const auto& [op, args] : calls) {
    SCOPED_TRACE(op);
    auto none = g.exchange(op, args, noAnswer());
    EXPECT_EQ(none.envelope, "null");
    ASSERT_EQ(none.log.size(), 1u);
    EXPECT_EQ(none.log[0].find("pw"), std::string::npos) << none.log[0];
  }
}

}  // namespace
}  // namespace tv::app
