// Over-long replies through each service's codec: a body past the client's
// bound is a failed outcome whose text says so, never a success made of the
// bytes read, except where the subscription service and the user operations
// cut a long reply to their own limit and pass the cut text on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/contact_rows.h"
#include "controllers/Auth/profile_rows.h"
#include "controllers/Auth/relay_rows.h"
#include "controllers/Auth/response.h"
#include "controllers/Auth/signin_rows.h"
#include "controllers/billing/subscription_codec.h"
#include "controllers/meetingsvc/meeting_rows.h"
#include "controllers/meetingsvc/meeting_service.h"
#include "controllers/rows/engine.h"
#include "controllers/tessik/operations.h"
#include "controllers/webrtc/webrtc_rows.h"
#include "internal/json/value.h"
#include "internal/net/http.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::rows {
namespace {

using tv::testing::HttpsServer;
using tv::testing::trustingClient;

constexpr OperationRow kChatGet{"ChatGet", "GET", "%s/api/v1/guilds/%s", {200}, {Arg::kPathID}, Shape::kObject,
                                tessik::kChatService};
constexpr OperationRow kAccountGet{"AccountGet", "GET", "%s/api/v1/items/%s", {200}, {Arg::kPathID}, Shape::kAny,
                                   auth::kAccountService};
constexpr OperationRow kSubscriptionGet{"SubscriptionGet", "GET", "%s/api/v1/billing/items/%s", {}, {Arg::kPathID},
                                        Shape::kAny, billing::kSubscriptionService};

struct Codec {
  const char* name;
  const OperationRow* row;
  std::vector<ArgValue> args;
  std::string reply;  // a body the codec takes as success
  std::string want;   // the envelope written when that body comes padded past the bound
};

std::string tooLarge(std::size_t limit) {
  return "http: response body too large (more than " + std::to_string(limit) + " bytes)";
}

Outcome runOnce(HttpsServer& server, const OperationRow& row, const std::vector<ArgValue>& args, std::string body) {
  server.enqueue(tv::testing::reply(200, std::move(body), {{"Content-Type", "application/json"}}));
  auto client = std::make_shared<net::Client>(trustingClient(server));
  return run(row, RowCall{Context::background(), client, server.url(""), "tok", 42, args});
}

// White space before the value: only the body's length can make it fail.
TEST(CodecBounds, ABodyPastTheBoundFailsInTheServicesForm) {
  const std::string bound = tooLarge(net::kMaxBodyBytes);
  const Codec codecs[] = {
      {"chat", &kChatGet, {"g"}, "{}", R"({"error":")" + bound + R"(","response":null,"status_code":200})"},
      // The account envelope never carries a reply's own text.
      {"account", &kAccountGet, {"i"}, "{}",
       R"({"code":"AUTH_INVALID_RESPONSE","status_code":502,"error":")" + std::string(auth::kTextInvalidResponse) +
           R"(","response":null})"},
      // The sign-in calls read a reply up to the account client's own bound.
      {"sign-in", &auth::signin::Refresh, {"rt"}, "{}",
       R"({"status_code":200,"error":")" + tooLarge(auth::kMaxReplyBodyBytes) +
           R"(","response":{"access_token":"","refresh_token":""}})"},
      {"plain account", &auth::profile::GetProfileOAuthAccounts, {}, "[]",
       R"({"status_code":200,"error":")" + bound + R"(","response":null})"},
      // Contact replies have a bound of their own.
      {"contact", &auth::kGetPendingContactRequests, {}, "[]",
       R"({"status_code":200,"error":")" + tooLarge(auth::kMaxContactReplyBytes) + R"(","response":[]})"},
      {"meeting", &named(meetingsvc::kMeetingRows, "MtgGetMeeting"), {"m"}, "{}",
       R"({"error":")" + bound + R"(","status_code":502})"},
      {"room", &webrtc::GetMyRooms, {}, "[]", R"({"error":")" + bound + R"(","response":null,"status_code":200})"},
      // The relays stop at bounds of their own and answer in their own texts.
      {"analytics", auth::findAnalyticsRow("capabilities", false), {}, "{}",
       R"({"status_code":200,"error":"Analytics unavailable","response":null})"},
      {"system health", &auth::kSystemHealthResource, {"summary"}, "{}",
       R"({"status_code":502,"error":"Invalid System Check response","response":null})"},
  };
  HttpsServer server;
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.name);
    Outcome within = runOnce(server, *c.row, c.args, std::string(1 << 20, ' ') + c.reply);
    EXPECT_TRUE(within.succeeded()) << within.err.message();
    Outcome past = runOnce(server, *c.row, c.args, std::string(net::kMaxBodyBytes, ' ') + c.reply);
    EXPECT_FALSE(past.succeeded());
    EXPECT_TRUE(past.err);
    EXPECT_EQ(write(past).json, c.want);
  }
}

// The subscription service and the user operations read a reply up to a
// limit of their own and pass a longer one on cut there, as text.
TEST(CodecBounds, ServicesThatCutALongReplyPassItOnAsText) {
  struct Cut {
    const char* name;
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::size_t limit;
  };
  const Cut cuts[] = {
      {"subscription", &kSubscriptionGet, {"i"}, billing::kMaxReplyBytes},
      {"user operations", &named(auth::kUserOperationRows, "UserOperationsCapabilities"), {}, 4u << 20},
  };
  HttpsServer server;
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"pad":")" + std::string(c.limit, 'x') + R"("})";
    Outcome out = runOnce(server, *c.row, c.args, body);
    EXPECT_FALSE(out.err) << out.err.message();
    ASSERT_TRUE(out.response.as_string());
    EXPECT_EQ(*out.response.as_string(), body.substr(0, c.limit));
  }
}

}  // namespace
}  // namespace tv::rows
