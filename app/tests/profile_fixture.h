#pragma once
// A signed-in App whose profile operations go to the loopback account
// service, called by name as the page calls them; each call is one exchange
// whose envelope, request and log lines a test reads.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tests/account_flows_fixture.h"
#include "internal/text/log.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app::testsupport {

struct ProfileFlows : AccountFlows {
  std::string bearer = token("user-1");

  ProfileFlows() { signIn(bearer); }

  // Sets the session's access token; empty signs out.
  void signIn(std::string accessToken) {
    SessionTestAccess::setAccessToken(app->session(), std::move(accessToken));
  }

  struct Outcome {
    std::string envelope;                   // the result as written; "null" without one
    std::optional<RecordedRequest> request;  // what reached the service, if anything
    std::vector<std::string> log;
  };

  // Calls `op` with `answer` queued (none: nothing may be sent).
  Outcome exchange(std::string_view op, platform::CallArgs args, std::optional<ScriptedResponse> answer) {
    const std::size_t before = server.request_count();
    if (answer) server.enqueue(*answer);
    Outcome out;
    {
      text::LogCapture log;
      platform::CallResult r = raw(op, std::move(args));
      EXPECT_TRUE(r.ok) << op << ": " << r.value;
      out.envelope = r.value;
      out.log = log.lines();
    }
    const auto reqs = server.requests();
    EXPECT_LE(reqs.size(), before + 1);
    if (reqs.size() > before) out.request = reqs.back();
    EXPECT_EQ(out.request.has_value(), answer.has_value()) << op;
    return out;
  }
};

// {"status_code":N,"error":E,"response":R}: the only keys a profile
// envelope ever has, in this order.
inline std::string envelope(int status, std::string_view error, std::string_view response) {
  return "{\"status_code\":" + std::to_string(status) + ",\"error\":" + arg(error) + ",\"response\":" +
         std::string(response) + "}";
}

}  // namespace tv::app::testsupport
