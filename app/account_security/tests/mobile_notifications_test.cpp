// The mobile notification switch against a loopback base API: the two
// indexes, every failure inside the envelope, and a log line that shows the
// status and the quoted error but never the switch's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/profile_fixture.h"

namespace tv::app {
namespace {

using namespace testsupport;

TEST(MobileNotifications, ReadAndFlipGoToTheirIndexAndLogOnlyTheRedactedEnvelope) {
  // Each case gives the operation, the target under /api it must reach, the reply, and the
  // envelope and log line expected.
  const struct {
    const char* op;
    const char* target;
    int status;
    const char* reply;
    const char* envelope;
    const char* log;
  } cases[] = {
      {"GetMobileNotificationsStatus", "/api/v1/me/notifications/0", 200, R"({"sms_notifications":true})",
       R"({"status_code":200,"error":"","response":{"sms_notifications":true}})",
       R"(getMobileNotificationsStatusResponse {status_code:200 error:"" response:<redacted>})"},
      // Flipping is a GET, read like the status.
      {"ToggleMobileNotifications", "/api/v1/me/notifications/1", 200, R"({"sms_notifications":false,"x":1})",
       R"({"status_code":200,"error":"","response":{"sms_notifications":false}})",
       R"(toggleMobileNotificationsResponse {status_code:200 error:"" response:<redacted>})"},
      {"ToggleMobileNotifications", "/api/v1/me/notifications/1", 403, R"({"sms_notifications":true})",
       R"({"status_code":403,"error":"mobile notifications request failed: status 403",)"
       R"("response":{"sms_notifications":false}})",
       R"(toggleMobileNotificationsResponse {status_code:403 error:"mobile notifications request failed: )"
       R"(status 403" response:<redacted>})"},
      {"GetMobileNotificationsStatus", "/api/v1/me/notifications/0", 200, "",
       R"({"status_code":200,"error":"unexpected end of JSON input","response":{"sms_notifications":false}})",
       R"(getMobileNotificationsStatusResponse {status_code:200 error:"unexpected end of JSON input" )"
       R"(response:<redacted>})"},
      // A quote in the error is escaped in the log line.
      {"GetMobileNotificationsStatus", "/api/v1/me/notifications/0", 200, R"({"sms_notifications":"on"})",
       R"({"status_code":200,"error":"invalid JSON value for field \"sms_notifications\"",)"
       R"("response":{"sms_notifications":false}})",
       R"(getMobileNotificationsStatusResponse {status_code:200 error:"invalid JSON value for field )"
       R"(\"sms_notifications\"" response:<redacted>})"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.status) + " " + c.reply);
    // The same fixture serves every case in turn, so each case sends its own request with the same
    // bearer token.
    auto out = f.exchange(c.op, {}, jsonAnswer(c.status, c.reply));
    EXPECT_EQ(out.envelope, c.envelope);
    EXPECT_EQ(out.log, std::vector<std::string>{c.log});
    ASSERT_TRUE(out.request);
    const RecordedRequest& r = *out.request;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    // Unlike the QR call, the request has no body, no Content-Type and no device ID header.
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Accept-Language"), "en");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + f.bearer);
    EXPECT_FALSE(r.header("Content-Type").has_value());
    EXPECT_FALSE(r.header("X-Tromvale-Device-ID").has_value());
  }
}

TEST(MobileNotifications, NoReplyIsStatusZeroWithTheTransportsText) {
  ProfileFlows f;
  // With no reply the status is 0, where the QR call answers 500. The failure still comes back
  // inside the envelope.
  auto out = f.exchange("GetMobileNotificationsStatus", {}, noAnswer());
  json::Value env;
  ASSERT_FALSE(json::decode(out.envelope, env)) << out.envelope;
  EXPECT_EQ(statusOf(env), 0);
  EXPECT_NE(member(env, "error"), "");
  // The response is the record's default, not something read from a reply.
  EXPECT_EQ(member(env, "response"), R"({"sms_notifications":false})");
  ASSERT_EQ(out.log.size(), 1u);
  // Only the start of the line is fixed, since the transport's text may vary.
  EXPECT_EQ(out.log[0].rfind("getMobileNotificationsStatusResponse {status_code:0 error:\"", 0), 0u) << out.log[0];
}

}  // namespace
}  // namespace tv::app
