#pragma once
// A signed-in App whose customer billing calls go to a loopback
// subscription service (its own server, under a path with a trailing "/")
// while the account service answers on another; operations are called by
// name as the page calls them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/session/tests/session_test_access.h"
#include "app/tests/account_flows_fixture.h"

namespace tv::app::testsupport {

// Made before App, so that App can be given its URL.
struct SubscriptionServer {
  HttpsServer subscription;
};

struct BillingFlows : SubscriptionServer, AccountFlows {
  static constexpr std::string_view kPrefix = "/billing-api";
  std::string bearer = token("user-7");

  BillingFlows()
      : AccountFlows([this](App::Options& o) { o.subscriptionServiceURL = subscription.url("/billing-api/"); }) {
    signIn(7);
  }

  // A token with the user's ID cached (0: a token alone, as after a restart).
  void signIn(std::int64_t user) {
    SessionTestAccess::setAccessToken(app->session(), bearer);
    SessionTestAccess::setUserID(app->session(), user);
  }
  void signOut() {
    SessionTestAccess::setAccessToken(app->session(), "");
    SessionTestAccess::setUserID(app->session(), 0);
  }

  struct Exchange {
    platform::CallResult result;
    std::optional<RecordedRequest> request;  // what reached the subscription service
  };
  // Calls `op` with `answer` queued at the subscription service (none:
  // nothing may reach it).
  Exchange exchange(std::string_view op, const platform::CallArgs& args, std::optional<ScriptedResponse> answer) {
    const std::size_t before = subscription.request_count();
    if (answer) subscription.enqueue(*answer);
    Exchange out{raw(op, args), std::nullopt};
    const auto reqs = subscription.requests();
    EXPECT_LE(reqs.size(), before + 1) << op;
    if (reqs.size() > before) out.request = reqs.back();
    EXPECT_EQ(out.request.has_value(), answer.has_value()) << op;
    return out;
  }
  // One call and what the subscription service must receive of it.
  struct Sent {
    const char* op;
    platform::CallArgs args;
    const char* method;
    const char* target;  // below the service's path
    const char* body;    // "" when none is sent
    const char* key;     // the Idempotency-Key sent, "" for none
  };
  // Makes the call with a 200 queued and checks the envelope and the request
  // it sent (the body's Content-Type, the key); the request, for further
  // checks.
  std::optional<RecordedRequest> expectSent(const Sent& c) {
    auto x = exchange(c.op, c.args, jsonAnswer(200, R"({"ok":true})", {{"X-Request-ID", "r-1"}}));
    EXPECT_EQ(written(envelopeOf(x)), R"({"error":"","request_id":"r-1","response":{"ok":true},"status_code":200})");
    if (!x.request) return std::nullopt;
    const RecordedRequest& r = *x.request;
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, std::string(kPrefix) + c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"),
              std::string_view(c.body).empty() ? std::nullopt : std::optional<std::string>("application/json"));
    EXPECT_EQ(r.header("Idempotency-Key"),
              std::string_view(c.key).empty() ? std::nullopt : std::optional<std::string>(c.key));
    return x.request;
  }
  // The envelope of a call that must not be rejected.
  json::Value envelopeOf(const Exchange& x) {
    EXPECT_TRUE(x.result.ok) << x.result.value;
    json::Value v;
    EXPECT_FALSE(json::decode(x.result.value, v)) << x.result.value;
    return v;
  }
};

}  // namespace tv::app::testsupport
