#pragma once
// App signed in as account 7 with its meeting service on a loopback HTTPS
// service of its own (under "/mtg/"), apart from the account service that
// refreshes tokens; each call is one exchange whose result and requests a
// test reads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/calls/tests/calls_fixture.h"

namespace tv::app::testing {

class MeetingsFixture : public CallsFixture {
 protected:
  tv::testing::HttpsServer meetings;

  void configure(App::Options& options) override {
    CallsFixture::configure(options);
    options.meetingServiceURL = meetings.url("/mtg/");
  }

  // Calls `op` with `answers` queued in order at the meeting service.
  Exchange meetingCall(std::string_view op, const platform::CallArgs& args,
                       std::vector<ScriptedResponse> answers = {}) {
    return exchange(op, args, std::move(answers), &meetings);
  }
};

// The operation result without "response".
inline std::string bare(int status, std::string_view error) {
  return canonical("{\"status_code\":" + std::to_string(status) + ",\"error\":" + quoted(error) + "}");
}

}  // namespace tv::app::testing
