// The account service cannot be reached (nobody listens on its port): each
// sign-in call's log line carries why, the transport's error with the address
// it went to, while the front end gets what it always gets without a reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/tests/account_flows_fixture.h"
#include "internal/text/log.h"
#include "tests/support/eventually.h"
#include "tests/support/refusing_port.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

TEST(UnreachableAccountService, LogLinesCarryTheConnectionError) {
  enum class Start { signedOut, accessExpired, signedIn };
  struct Case {
    const char* name;
    Start start;
    // Makes the call as the front end or the desktop does; gives what reaches
    // the front end, as written.
    std::function<std::string(AccountFlows&)> call;
    const char* lineStart;  // before the transport's error on the line
    const char* path;       // of the address the error names
    const char* frontEnd;
  };
  const Case cases[] = {
      {"token refresh", Start::accessExpired, [](AccountFlows& f) { return written(f.call("IsLoggedIn", {})); },
       "access token refresh failed: ", "/v1/auth/refresh", R"("")"},
      {"sign-out", Start::signedIn, [](AccountFlows& f) { return written(f.call("Logout", {})); },
       "logout request failed: ", "/v1/auth/logout", "true"},
      {"second factor", Start::signedOut,
       [](AccountFlows& f) { return written(f.call("CompleteTFA", {arg("tfa-token"), arg("123456"), "false"})); },
       "TFA completion failed: ", "/v1/auth/tfa_check", "null"},
      {"sign-up code", Start::signedOut,
       [](AccountFlows& f) { return written(f.call("VerifySignupEmail", {arg("st-1"), arg("246810")})); }, "",
       "/v1/signup/verify_email/", "null"},
      {"sign-up code sent again", Start::signedOut,
       [](AccountFlows& f) { return written(f.call("ResendSignupVerificationEmail", {arg("st-1")})); }, "",
       "/v1/signup/resend_verification_email/", "null"},
      // The exchange logs its error's type, then the error on a line of its own.
      {"outside-provider exchange", Start::signedOut,
       [](AccountFlows& f) {
         f.app->handleDeepLink("tromvale://oauthredirect/google?token=code-1");
         std::string payload;
         EXPECT_TRUE(tv::testing::eventually([&] {
           for (const auto& e : f.events()) {
             if (e.name == "oauth:error") payload = e.payload.value_or("");
           }
           return !payload.empty();
         }));
         return payload;
       },
       "", "/oauth/google/auth_token", R"({"error":"We could not complete the sign in. Please try again."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tv::testing::RefusingPort nobody;
    AccountFlows f([&](App::Options& o) { o.authServiceURL = nobody.url("https", ""); });
    if (c.start == Start::accessExpired) {
      ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1", -5s), f.token("refresh", 24h)).err);
    } else if (c.start == Start::signedIn) {
      ASSERT_FALSE(f.app->session().setAuthenticatedSession(f.token("u1"), f.token("refresh", 24h)).err);
    }
    text::LogCapture log;

    EXPECT_EQ(c.call(f), c.frontEnd);

    const std::string wanted = std::string(c.lineStart) + "POST " + nobody.url("https", c.path) + ": ";
    bool found = false;
    for (const std::string& line : log.lines()) {
      const std::size_t at = line.find(wanted);
      found = found || (at != std::string::npos && line.find("connection refused", at) != std::string::npos);
    }
    EXPECT_TRUE(found) << wanted << "\n" << ::testing::PrintToString(log.lines());
  }
}

}  // namespace
}  // namespace tv::app
