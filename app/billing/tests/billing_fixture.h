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
  // The envelope of a call that must not be rejected.
  json::Value envelopeOf(const Exchange& x) {
    EXPECT_TRUE(x.result.ok) << x.result.value;
    json::Value v;
    EXPECT_FALSE(json::decode(x.result.value, v)) << x.result.value;
    return v;
  }
};

}  // namespace tv::app::testsupport
